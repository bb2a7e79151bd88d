// Double-precision CPU splat renderer, the reference for the GPU renderer in
// the self-test and the tests. It follows the GPU's rules (culling, tile
// reach, compositing, early stop) without its rounding, and marks pixels whose
// result hangs on a threshold within rounding distance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gs/host_types.h"

namespace vexa::gs::testing {

struct RefSplat {
    double u = 0, v = 0, conic[3] = {0, 0, 0}, opacity = 0, depth = 0, rx = 0, ry = 0, color[3] = {0, 0, 0};
    bool valid = false;
    bool validBorderline = false;  // a culling test within rounding distance
};

struct RefImage {
    int32_t w = 0, h = 0;
    std::vector<double> rgb, alpha, transmittance;
    std::vector<int32_t> stopIndex;
    std::vector<uint8_t> borderline;             // per pixel: a threshold decided within rounding distance
    std::vector<int32_t> tileOffsets;            // tiles + 1 entries
    std::vector<std::vector<uint32_t>> tileIds;  // splat ids of each tile, front to back
};

// Projection, culling and colour of splat i.
RefSplat refProject(const HostSplats& s, size_t i, const Camera& cam, int32_t shDegree);

// Smallest value of the splat's quadratic form over a tile rectangle.
double refMinQuadratic(const RefSplat& s, double xlo, double xhi, double ylo, double yhi);

// The whole image over the background bg.
RefImage refRender(const HostSplats& splats, const Camera& cam, int32_t shDegree, const float bg[3]);

}  // namespace vexa::gs::testing

// The frame training holds a scene in, apart from the model's own units and
// origin.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "gs/host_types.h"

namespace vexa::gs {

// The frame a dataset's views and points are held in: a world point is
// origin + unit x its frame coordinates. The origin is the cameras' centre and
// the unit a power of two that gives the cameras an extent near kFrameExtent,
// so training meets the same numbers whatever the model's units or its offset
// from the world's origin.
struct WorldFrame {
    double origin[3] = {0, 0, 0};
    double unit = 1;
};
inline constexpr double kFrameExtent = 4;

// Where the cameras stand: the centre (mean) and extent (largest distance
// from it) of the camera centres without the strays, cameras over
// kStrayDistance times farther from the centres' median than the median
// camera; those are listed by index.
struct CameraSpread {
    double centre[3] = {0, 0, 0};
    double extent = 0;
    std::vector<size_t> strays;
};
inline constexpr double kStrayDistance = 20;
CameraSpread cameraSpread(const std::vector<std::array<double, 3>>& centres);
// The frame for a spread: its centre, and the power of two nearest (in ratio)
// to extent / kFrameExtent; unit 1 for an extent that is not positive.
WorldFrame frameFor(const CameraSpread& spread);
// A world camera seen in `frame`: the same view of the frame's coordinates.
Camera cameraInFrame(const Camera& world, const WorldFrame& frame);
// Moves splats held in frame `from` into frame `to`: positions and sizes, and
// the positions' Adam moments (when given) for the gradients of the new units.
void moveSplats(HostSplats& splats, AdamMoments* moments, const WorldFrame& from, const WorldFrame& to);

}  // namespace vexa::gs

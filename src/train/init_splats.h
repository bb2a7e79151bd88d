// The first splats of a run, built from the sparse point cloud.
#pragma once

#include <cstdint>

#include "gs/host_types.h"
#include "scene/colmap_model.h"

namespace vexa::gs {

struct InitOptions {
    uint64_t count = 1;           // splats wanted (0 counts as 1); more points give a random subset
    bool exactCount = false;      // pad with jittered copies up to count
    float initialOpacity = 0.1f;  // clamped to [1e-6, 0.999999], stored as a logit
    float scaleFactor = 1.0f;     // multiplies each neighbour distance
    float radius = 1.0f;          // half edge of the box of filler points (at least 0.001)
    float center[3] = {0, 0, 0};  // centre of that box
    bool randomIfSparse = true;   // add filler points to clouds of fewer than kSparseCloud points
    uint64_t seed = 0;
};

// A cloud of fewer points than this is filled with random points, at most
// kMaxFillerPoints of them (and no more than the splats wanted beyond the
// cloud's own).
inline constexpr uint64_t kSparseCloud = 100;
inline constexpr uint64_t kMaxFillerPoints = 10000;

// Splats a Vanilla run starts with: one per sparse point, and for a cloud of
// fewer than kSparseCloud points the filler points too; at most `cap`.
uint64_t vanillaStartCount(uint64_t points, uint64_t cap);

// One isotropic, unrotated splat per (chosen) point, sized by the mean
// distance to its three nearest neighbours; shDegree 3, higher SH zero.
HostSplats initializeFromPoints(const colmap::Points& points, const InitOptions& options);

}  // namespace vexa::gs

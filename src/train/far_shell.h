// Far content the sparse points miss: COLMAP triangulates nothing on the sky
// or on a smooth far horizon, so without these splats a run grows that
// content from near splats, between the cameras and the scene. They start it
// far away: on a sphere around the cameras, each splat coloured by the
// training pixels it shows in.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gs/host_types.h"
#include "scene/colmap_model.h"
#include "scene/dataset.h"

namespace vexa::gs {

// The largest size MCMC lets a far splat keep, as a share of the oversized
// limit: a thinned far shell grows to cover the sky up to it.
inline constexpr float kFarSizeShare = 0.95f;

struct FarShellOptions {
    uint64_t points = 4000;       // lattice points on the whole sphere, before any is left out
    float radius = 1.0f;          // of the sphere, in world units
    float center[3] = {0, 0, 0};  // of the sphere
    float initialOpacity = 0.1f;
    int level = 2;  // training-image level whose pixels colour the splats
};

// Splats on an even (Fibonacci) lattice over the sphere: isotropic, sized by
// the lattice spacing, unrotated, higher SH zero. A point is kept where the
// views show far content there:
// - sparse points lie in front of it (within its footprint) in at most half of
//   the views that see it; elsewhere it would only be hidden behind walls or
//   ground;
// - at least two views see it with nothing in front, and most of those show
//   it in one colour once each view's exposure is evened out. Far content
//   looks alike from every camera; a point behind a wall whose features the
//   sparse points missed lands on other parts of the wall in each view.
// Each point is judged on its own, so a room keeps far content where its
// window or door shows the outside. Its colour is the mean of the pixels
// around its projection in the views where nothing lies in front of it.
struct FarShell {
    HostSplats splats;
    uint64_t seen = 0;  // lattice points some training view sees
};
FarShell farShellSplats(const std::vector<std::unique_ptr<TrainingView>>& views, const colmap::Points& points,
                        const FarShellOptions& options);

// Shrinks every splat beyond `from` of `center` whose largest standard
// deviation exceeds `largest` times its distance to that size; returns how
// many it shrank.
uint64_t limitFarSizes(HostSplats& splats, const float center[3], float from, float largest);

// Keeps `keep` of the splats, evenly over the sphere (the lattice runs from
// pole to pole), each grown to cover the share of those left out, but to no
// more than `largest` times its distance from `center`.
void thinFarShell(HostSplats& far, size_t keep, const float center[3], float largest);

// Leaves out the splats beyond `scale` from `center` whose summed blending
// weight over the training views (weights, in pixels, one per splat) is
// below `minWeight`: far content that no view shows, such as far
// splats behind walls, has nothing to draw. Returns how many it left out.
uint64_t leaveOutUnseenFar(HostSplats& splats, const std::vector<float>& weights, const float center[3], float scale,
                           float minWeight);

}  // namespace vexa::gs

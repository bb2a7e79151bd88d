// Vanilla densification: clone and split splats with large screen-space
// gradients, prune transparent (and oversized) ones, reset opacities.
#pragma once

#include <cstdint>
#include <vector>

#include "gs/host_types.h"

namespace vexa::gs {

struct DensifyParams {
    float gradThreshold = 0.0002f;
    float percentDense = 0.01f;
    float largeSplatFraction = 0.1f;
    float minOpacity = 0.1f;
    float sceneScale = 1.0f;
    bool pruneLarge = false;
    // On-screen rules, against each splat's largest radius since the last
    // refinement as a fraction of the image's longer side (0 = off).
    float largeScreenFraction = 0.0f;  // prune above this (with pruneLarge)
    float splitScreenFraction = 0.0f;  // split rather than clone above this
    uint64_t cap = 0;                  // 0 = no limit
    // Far content is judged by its distance: a splat d > sceneScale from the
    // centre has its world-size limits (clone or split, oversized) scaled by
    // d / sceneScale, so that its size on screen decides, as it does near.
    bool byDistance = false;
    float center[3] = {0, 0, 0};
};

struct DensifyResult {
    uint64_t cloned = 0;
    uint64_t split = 0;
    uint64_t pruned = 0;
};

// Replaces splats and moments by the densified and pruned set. gradSum and
// gradHits hold one value per splat, maxScreen too or nothing (no on-screen
// rules); rng advances by twelve draws per split.
DensifyResult densifyVanilla(HostSplats& splats, AdamMoments& moments, const std::vector<float>& gradSum,
                             const std::vector<float>& gradHits, const std::vector<float>& maxScreen,
                             const DensifyParams& params, uint64_t& rng);
// Splits every splat whose score (one per splat) is above `above` into two
// halves along its longest axis, which draw much as it did, the highest
// first while the count stays within `cap` (0 = no limit). The halves come
// after the splats kept, with fresh moments. Returns how many it split.
uint64_t splitInHalves(HostSplats& splats, AdamMoments& moments, const std::vector<float>& score, float above,
                       uint64_t cap, uint64_t& rng);
// True when splat i's largest standard deviation is above largeSplatFraction
// of sceneScale (scaled by distance when the rules go by it).
bool oversizedSplat(const HostSplats& splats, size_t i, const DensifyParams& params);
// Shrinks every axis above `share` times the oversized limit to it; returns
// how many splats it shrank.
uint64_t shrinkOversized(HostSplats& splats, const DensifyParams& params, float share);
// Clamps every opacity to at most x and clears the opacity moments.
void resetOpacity(HostSplats& splats, AdamMoments& moments, float x);

}  // namespace vexa::gs

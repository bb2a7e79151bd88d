// MCMC refinement: relocation of dead splats onto live ones and growth
// towards the budget, both drawing sources in proportion to a weight.
#pragma once

#include <cstdint>
#include <vector>

#include "gs/host_types.h"
#include "train/densify.h"

namespace vexa::gs {

// Opacity × mean gradient relative to the largest mean gradient, per splat.
std::vector<float> samplingWeights(const HostSplats& splats, const std::vector<float>& gradSum,
                                   const std::vector<float>& gradHits);
// k indices drawn with replacement in proportion to the (non-negative part
// of the) weights; empty when nothing can be drawn (rng then untouched).
std::vector<uint64_t> sampleByWeight(const std::vector<float>& weights, size_t k, uint64_t& rng);
// Moves every splat of opacity below 0.005 onto a drawn live splat; returns
// how many moved. weights may be null (the opacities serve instead).
uint64_t mcmcRelocate(HostSplats& splats, AdamMoments& moments, const std::vector<float>* weights, uint64_t& rng);
// Marks dead every splat larger than a Vanilla run would keep (see
// oversizedSplat), so that the next relocation moves it onto a live one:
// large splats in the open between the cameras are seen edge-on or in few
// training views and stand as floaters before others. Returns how many.
uint64_t retireOversized(HostSplats& splats, const DensifyParams& params);
// Marks dead every splat whose summed blending weight over the training
// views (weights, in pixels, one per splat) is below minWeight: no view
// shows it, so it neither trains nor pays for itself. Returns how many.
uint64_t retireUnseen(HostSplats& splats, const std::vector<float>& weights, float minWeight);
// Marks splat i dead, and whether it was (by the rules above or others).
void retireSplat(HostSplats& splats, size_t i);
bool retiredSplat(const HostSplats& splats, size_t i);
// Makes room within `budget` for a halving of every splat scoring above
// `above` (see splitInHalves): the splats that draw least into the training
// views (weights, in pixels) among those not halved go, with their scores.
// Returns how many went.
size_t makeRoomForHalves(HostSplats& splats, AdamMoments& moments, std::vector<float>& score, float above,
                         const std::vector<float>& weights, uint64_t budget);
// Adds copies of drawn splats until the count reaches target; returns the
// count afterwards.
uint64_t mcmcAdd(HostSplats& splats, AdamMoments& moments, uint64_t target, const std::vector<float>* weights,
                 uint64_t& rng);

// The opacity logit and log-scale shift a source of opacity `sigma` and its
// copies share when it stands `copies` times.
struct SplitRule {
    float logit = 0;
    float logScaleShift = 0;
};
SplitRule splitRule(float sigma, int copies);

}  // namespace vexa::gs

// When refinement runs and how far it grows, as functions of the step and
// the normalised options; and the repair of diverged splats.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "gs/host_types.h"
#include "train/trainer_options.h"

namespace vexa::gs {

// A splat that draws less than this much of one pixel over the views counts
// as unseen.
inline constexpr float kSeenWeight = 0.5f;
// Whether the refinement of `step` (a multiple of refineEvery) also retires
// the splats no training view shows, so that a run does not carry splats
// that draw nothing: every 500 steps once Vanilla densifies, to the run's
// end (splats go transparent or hidden after densifying too), and while
// MCMC relocates, its last relocation too, so that the splats it trains on
// after are all seen.
bool sightCheckDue(const TrainerOptions& options, int32_t step);

// Whether the refinement of `step` retires the splats on the camera path
// (see retireOnPath): every 500 steps to the run's end, both techniques, so
// that none stays long enough to veil a view from the path.
bool pathCheckDue(const TrainerOptions& options, int32_t step);

// Whether the refinement of `step` splits the splats that draw into a
// training view from a centre outside it (see splitInHalves): the last
// refinement before the run's end, once MCMC's relocation and growth or
// Vanilla's densifying have ended, so that the halves train a little before
// the scene is written. Splitting earlier multiplies the splats for nothing:
// halves left to train grow back wide.
bool outsideSplitDue(const TrainerOptions& options, int32_t step);

// Once Vanilla stops densifying, its refinements hold every splat under this
// many times the oversized limit densifying pruned at.
inline constexpr float kLateSizeShare = 2.0f;

// MCMC: growth runs on steps up to this one, relocation on steps before the other.
int32_t mcmcGrowStep(const TrainerOptions& options);
int32_t mcmcRelocateStep(const TrainerOptions& options);
// What the Vanilla refinement of `step` (a multiple of refineEvery) does.
struct VanillaRefinement {
    bool densify = false;       // clone, split and prune transparent splats
    bool pruneLarge = false;    // also prune oversized splats: after pruneLargeAfter
    bool resetOpacity = false;  // after densifying
};
VanillaRefinement vanillaRefinement(const TrainerOptions& options, int32_t step);
// The screen-space gradient a splat needs to be cloned or split on downscale
// `level`. A splat's gradient on a coarser level is larger, its pixels being
// larger: a run that densifies long on coarse levels measures it in
// full-resolution pixels (the threshold doubles a level); a short one, whose
// detail comes from those few coarse steps, less so.
float densifyGradThreshold(const TrainerOptions& options, int level);
// Whether the refinement of `step` (a multiple of refineEvery) does anything.
bool refinementDue(const TrainerOptions& options, int32_t step);
// Whether it changes the set of splats (densifies, resets opacities,
// relocates or grows) rather than only holding sizes, as the refinements
// after MCMC's last relocation and after Vanilla's densifying do.
bool refinementReshapes(const TrainerOptions& options, int32_t step);
// MCMC splat count scheduled for `step` (at most budget).
uint64_t mcmcGrowthTarget(uint64_t start, uint64_t budget, int32_t step, int32_t growStep);
// Vanilla capacity after densification outgrew `capacity` with `count` splats.
uint64_t grownCapacity(uint64_t capacity, uint64_t count, uint64_t cap);

// Grows the GPU capacity through `reserve`. When that fails the run goes on
// at the old capacity: it is reserved again and the host set is cut to it
// (the newest splats go). Returns the failure's text, empty on success.
std::string growCapacityOrKeep(HostSplats& splats, AdamMoments& moments, uint64_t oldCapacity, uint64_t newCapacity,
                               const std::function<void(uint64_t)>& reserve);

// Makes every splat holding a non-finite value tiny and transparent, with
// zero moments; returns how many it repaired.
uint64_t resetDivergedSplats(HostSplats& splats, AdamMoments& moments);

}  // namespace vexa::gs

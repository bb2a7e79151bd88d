// The time a training run has left. Its steps slow down as its splats grow,
// so the estimate follows the splat count its options lay out for the rest
// of the run rather than the pace of the current step alone.
#pragma once

#include <cstdint>
#include <optional>

#include "train/trainer_options.h"

namespace vexa {

// How a run's splat count develops: it grows from step growFrom to step
// growUntil, then stays.
struct GrowthPlan {
    int32_t growFrom = 0;
    int32_t growUntil = 0;
    uint64_t startSplats = 0;  // the count as the growth begins
    uint64_t grownSplats = 0;  // what it grows to; 0 when not known ahead (Vanilla)
    uint64_t cap = 0;          // the most it may grow to; 0 for no limit
};

// The plan of a run with normalised `options` that starts (or resumes) at
// `startStep` with `startSplats` splats; `budget` is the MCMC budget or the
// Vanilla cap, `mcmcStart` the MCMC start count.
GrowthPlan growthPlan(const gs::TrainerOptions& options, int32_t startStep, uint64_t startSplats, uint64_t budget,
                      uint64_t mcmcStart);

// A Vanilla run is taken to grow at least this many times over its start
// count (its growth speeds up before it slows down); a faster growth so far
// is carried on, slowing as the square root of the window's progress.
inline constexpr double kVanillaGrowthGuess = 10;

// The seconds left of a run at `step` of `totalSteps` holding `splats` splats
// whose steps take `msPerStep` now: every further step takes time in
// proportion to the splats it will hold. Nothing before the first step or
// without a step time.
std::optional<double> estimateSecondsLeft(const GrowthPlan& plan, int32_t step, int32_t totalSteps, uint64_t splats,
                                          double msPerStep);

}  // namespace vexa

#include "train/trainer_options.h"

#include <algorithm>

namespace vexa::gs {

namespace {

// Vanilla's longest automatic densify window and its opacity reset period.
// Splats grown later, on the full-resolution level, fit what single training
// views show rather than the scene, and multiply: a longer run refines the
// splats of this window.
constexpr int32_t kLongestDensifyWindow = 1000;
constexpr int32_t kOpacityResetPeriod = 3000;
// The longest coarse-to-fine level of an automatic Vanilla schedule: a third
// of a 2000-step run.
constexpr int32_t kCoarseLevelSteps = 666;

// The reset period for a window ending at `until`: the full period when two
// fit. Else one reset, at the refinement step nearest below the middle of the
// densifying steps, kept past the window's middle (so that it is the only one)
// and before its last step (so that densifying and pruning follow it). A
// window with no room for that keeps the full period.
int32_t automaticResetInterval(const TrainerOptions& options, int32_t until) {
    const int32_t every = options.refineEvery;
    const int32_t fullPeriod = std::max(every, kOpacityResetPeriod / every * every);
    const int32_t first = (std::max(0, options.densifyFrom) / every + 1) * every;  // first densifying step
    const int32_t last = (until - 1) / every * every;                              // last step of the window
    const int32_t lowest = ((until + 1) / 2 + every - 1) / every * every;
    const int32_t highest = last - every;
    if (until >= 2 * kOpacityResetPeriod || first > last || lowest > highest) return fullPeriod;
    const int32_t middle = (options.densifyFrom + (until - options.densifyFrom) / 2) / every * every;
    return std::clamp(middle, lowest, highest);
}

// Ends the window before its last reset when less than a quarter period of
// refinement would follow that reset and an earlier one remains.
int32_t windowAfterLastReset(int32_t until, int32_t resetInterval) {
    const int32_t tail = until % resetInterval;
    const bool shortTail = tail > 0 && tail < resetInterval / 4;
    return shortTail && until - tail >= 2 * resetInterval ? until - tail : until;
}

// Vanilla's levels: a third of the run, at most kCoarseLevelSteps. The coarse
// levels place the splats on blurred images, which takes as many steps in a
// long run as in a short one: the steps a long run adds go to the full
// resolution, where the detail is.
int32_t vanillaDownscaleInterval(const TrainerOptions& options) {
    return std::min(options.downscaleInterval, kCoarseLevelSteps);
}

}  // namespace

uint64_t defaultSplatBudget(int iterations) {
    if (iterations < 1000) return 30000;
    if (iterations <= 15000) return 100000;
    if (iterations <= 25000) return 100000 + 40ull * static_cast<uint64_t>(iterations - 15000);
    return 500000;
}

uint64_t estimateTrainingBytes(uint64_t splats, uint64_t pixels) {
    return splats * (kTrainableBytesPerSplat + kRendererBytesPerSplat) + pixels * kTrainingBytesPerPixel +
           kTrainingFixedBytes;
}

void normalizeOptions(TrainerOptions& options) {
    options.iterations = std::max(1, options.iterations);
    options.shDegree = std::clamp(options.shDegree, 0, 3);
    options.refineEvery = std::max(1, options.refineEvery);
    const int32_t iterations = options.iterations;
    const bool automaticWindow = options.densifyUntil <= 0;
    if (automaticWindow) options.densifyUntil = iterations > 3 ? std::min(iterations / 2, kLongestDensifyWindow) : 1;
    if (options.pruneLargeAfter <= 0)
        options.pruneLargeAfter = options.opacityResetInterval > 0 ? options.opacityResetInterval : kOpacityResetPeriod;
    if (options.opacityResetInterval <= 0)
        options.opacityResetInterval = automaticResetInterval(options, options.densifyUntil);
    if (automaticWindow)
        options.densifyUntil = windowAfterLastReset(options.densifyUntil, options.opacityResetInterval);
    if (options.downscaleInterval <= 0) {
        options.downscaleInterval = iterations <= 5 ? 1 : iterations / 3;
        if (options.technique == Technique::Vanilla) options.downscaleInterval = vanillaDownscaleInterval(options);
    }
}

int downscaleLevelAt(const TrainerOptions& options, int step) {
    if (options.numDownscales < 1) return 0;
    return std::max(0, options.numDownscales - step / options.downscaleInterval);
}

}  // namespace vexa::gs

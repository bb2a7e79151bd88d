#include "pipeline/time_left.h"

#include <algorithm>
#include <cmath>

#include "train/refinement.h"

namespace vexa {

namespace {

// The share of a Vanilla growth window after which its count so far tells
// how it grows.
constexpr double kGrowthShown = 0.1;

// The count the run will hold once it has grown, as seen at `step` with `splats`.
double grownCount(const GrowthPlan& plan, int32_t step, double splats) {
    double grown = 0;
    if (plan.grownSplats > 0) {
        grown = static_cast<double>(plan.grownSplats);
    } else {
        const double start = plan.startSplats > 0 ? static_cast<double>(plan.startSplats) : splats;
        const double window = std::max(1, plan.growUntil - plan.growFrom);
        const double progress = static_cast<double>(step - plan.growFrom) / window;
        grown = start * kVanillaGrowthGuess;
        if (progress >= kGrowthShown) grown = std::max(grown, start + (splats - start) / std::sqrt(progress));
    }
    grown = std::max(grown, splats);
    return plan.cap > 0 ? std::min(grown, static_cast<double>(plan.cap)) : grown;
}

}  // namespace

GrowthPlan growthPlan(const gs::TrainerOptions& options, int32_t startStep, uint64_t startSplats, uint64_t budget,
                      uint64_t mcmcStart) {
    GrowthPlan plan;
    if (options.technique == gs::Technique::Vanilla) {
        plan.growFrom = options.densifyFrom;
        plan.growUntil = options.densifyUntil;
        plan.startSplats = startSplats;
        plan.cap = budget;
    } else {
        plan.growUntil = gs::mcmcGrowStep(options);
        plan.startSplats = mcmcStart;
        plan.grownSplats = budget;
    }
    // A resumed run grows on from where it stands.
    if (startStep > plan.growFrom) {
        plan.growFrom = startStep;
        plan.startSplats = startSplats;
    }
    return plan;
}

std::optional<double> estimateSecondsLeft(const GrowthPlan& plan, int32_t step, int32_t totalSteps, uint64_t splats,
                                          double msPerStep) {
    if (step <= 0 || !(msPerStep > 0)) return std::nullopt;
    const double now = static_cast<double>(step), end = static_cast<double>(std::max(step, totalSteps));
    if (splats == 0 || step >= plan.growUntil || plan.growFrom >= plan.growUntil)
        return (end - now) * msPerStep / 1000.0;

    // The count stays until the growth begins, rises in a line to what it
    // grows to, and stays again; the sum of the counts over the steps left
    // is the area under that line.
    const double count = static_cast<double>(splats);
    const double grown = grownCount(plan, step, count);
    const double rise = std::max(now, static_cast<double>(plan.growFrom));
    const double top = static_cast<double>(plan.growUntil);
    const auto countAt = [&](double s) {
        return s <= rise ? count : count + (grown - count) * (s - rise) / (top - rise);
    };
    const auto area = [&](double from, double to) {
        return to > from ? (countAt(from) + countAt(to)) * 0.5 * (to - from) : 0.0;
    };
    double sum = area(now, std::min(end, rise)) + area(std::max(now, rise), std::min(end, top));
    if (end > top) sum += grown * (end - std::max(now, top));
    return sum / count * msPerStep / 1000.0;
}

}  // namespace vexa

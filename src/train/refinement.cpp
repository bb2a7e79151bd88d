/*
 * Decides from the step and options which refinement work is due, and repairs the host splats when
 * a reservation fails or values diverge. The schedule functions keep no state, so they can be
 * asked in any order. MCMC's schedule rests on two end steps: growth includes its last step,
 * relocation stops before its own. Vanilla's clone, split and reset decisions come from
 * vanillaRefinement.
 */
#include "train/refinement.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "train/splat_edit.h"

namespace vexa::gs {

int32_t mcmcGrowStep(const TrainerOptions& options) {
    return static_cast<int32_t>(options.mcmcGrowUntil * static_cast<float>(options.iterations));
}

int32_t mcmcRelocateStep(const TrainerOptions& options) {
    return static_cast<int32_t>(static_cast<float>(options.iterations) * options.mcmcRelocateUntil);
}

namespace {
constexpr int32_t kSightEvery = 500;
}  // namespace

bool sightCheckDue(const TrainerOptions& options, int32_t step) {
    if (options.technique != Technique::Vanilla) {
        const int32_t relocateStep = mcmcRelocateStep(options);
        // Relocation stops before relocateStep, so one is subtracted before rounding down to a
        // multiple: 25000 with refineEvery 100 gives 24900.
        const int32_t lastRelocation = (relocateStep - 1) / options.refineEvery * options.refineEvery;
        return step < relocateStep && (step % kSightEvery == 0 || step == lastRelocation);
    }
    if (step % kSightEvery != 0) return false;
    return step > options.densifyFrom && step < options.iterations;
}

bool pathCheckDue(const TrainerOptions& options, int32_t step) {
    // Both multiples must hold: with refineEvery at 200 the check falls on every 1000th step.
    return step > 0 && step % kSightEvery == 0 && step % options.refineEvery == 0 && step < options.iterations;
}

bool outsideSplitDue(const TrainerOptions& options, int32_t step) {
    const int32_t settled = options.technique == Technique::Vanilla
                                ? options.densifyUntil
                                : std::max(mcmcRelocateStep(options), mcmcGrowStep(options) + 1);
    // The last condition singles out the final refinement: with 30000 iterations and refineEvery
    // 100, step 29900 passes and 29800 does not.
    return step >= settled && step < options.iterations && step + options.refineEvery >= options.iterations;
}

// At a full share the threshold doubles per level, so level 2 asks four times as much; at half a
// share it asks twice.
float densifyGradThreshold(const TrainerOptions& options, int level) {
    const float share = std::clamp(static_cast<float>(options.downscaleInterval) / kLongLevelSteps, 0.0f, 1.0f);
    return options.gradThreshold * std::exp2(share * static_cast<float>(level));
}

VanillaRefinement vanillaRefinement(const TrainerOptions& options, int32_t step) {
    if (step >= options.densifyUntil) return {};
    VanillaRefinement r;
    r.densify = step > options.densifyFrom;
    r.pruneLarge = r.densify && step > options.pruneLargeAfter;
    r.resetOpacity = options.opacityResetInterval > 0 && step % options.opacityResetInterval == 0;
    return r;
}

bool refinementDue(const TrainerOptions& options, int32_t step) {
    // Both techniques keep sizes in check to the run's end.
    return options.technique != Technique::Vanilla || step >= options.densifyUntil || refinementReshapes(options, step);
}

bool refinementReshapes(const TrainerOptions& options, int32_t step) {
    if (options.technique != Technique::Vanilla)
        return step < mcmcRelocateStep(options) || step <= mcmcGrowStep(options);
    const VanillaRefinement r = vanillaRefinement(options, step);
    return r.densify || r.resetOpacity;
}

// Grows linearly: from 1000 to a budget of 5000 with growStep 100, step 50 gives 3000. start must
// not exceed budget, or the unsigned difference wraps.
uint64_t mcmcGrowthTarget(uint64_t start, uint64_t budget, int32_t step, int32_t growStep) {
    const double f = std::min(1.0, static_cast<double>(step) / static_cast<double>(std::max(1, growStep)));
    const uint64_t target = start + static_cast<uint64_t>(static_cast<double>(budget - start) * f);
    return std::min(budget, target);
}

uint64_t grownCapacity(uint64_t capacity, uint64_t count, uint64_t cap) {
    // A capacity of 1000 outgrown by 1400 splats becomes 2100, since half again the count beats
    // 1500; cap overrides both.
    return std::min(cap, std::max(3 * capacity / 2, count + count / 2));
}

std::string growCapacityOrKeep(HostSplats& splats, AdamMoments& moments, uint64_t oldCapacity, uint64_t newCapacity,
                               const std::function<void(uint64_t)>& reserve) {
    try {
        reserve(newCapacity);
        return {};
    } catch (const std::exception& e) {
        const std::string reason = e.what();
        // A second failure here is not caught and leaves before the host set is cut.
        reserve(oldCapacity);
        if (splats.count > oldCapacity) {
            resizeSplats(splats, static_cast<size_t>(oldCapacity));
            resizeMoments(moments, static_cast<size_t>(oldCapacity));
        }
        // Empty text would read as success, so a failure without a message gets one.
        return reason.empty() ? std::string("unknown error") : reason;
    }
}

uint64_t resetDivergedSplats(HostSplats& splats, AdamMoments& moments) {
    constexpr float kLargest = 3.4028235e38f;
    uint64_t repaired = 0;
    for (size_t i = 0; i < splats.count; ++i) {
        bool finite = true;
        for (size_t g = 0; g < 6 && finite; ++g) {
            const size_t k = kGroupFloats[g];
            // The negated comparison also catches NaN, which fails every ordering test.
            for (size_t f = 0; f < k; ++f)
                if (!(std::abs(splats.group(g)[i * k + f]) <= kLargest)) {
                    finite = false;
                    break;
                }
        }
        if (finite) continue;
        for (size_t g = 0; g < 6; ++g) {
            const size_t k = kGroupFloats[g];
            for (size_t f = 0; f < k; ++f) {
                float& value = splats.group(g)[i * k + f];
                if (!(std::abs(value) <= kLargest)) value = 0.0f;
            }
        }
        clearMoments(moments, i);
        // Zeroing may have emptied the quaternion; a first component of 1 gives it a length again.
        splats.quats[4 * i] = 1.0f;
        for (int c = 0; c < 3; ++c) splats.scales[3 * i + c] = -8.0f;
        // Equal to kRetiredLogit in mcmc.cpp, so retiredSplat holds for this splat and
        // mcmcRelocate counts it as dead.
        splats.opacity[i] = -20.0f;
        ++repaired;
    }
    return repaired;
}

}  // namespace vexa::gs

#include "train/trainer_options.h"

#include <algorithm>

namespace vexa::gs {

namespace {

// GPU bytes of one splat of a trainable model: 59 floats in four buffer sets
// (parameters, gradients, two Adam moments) plus the two gradient counters.
constexpr uint64_t kTrainableBytesPerSplat = 59 * 4 * 4 + 4 + 4;
// Per-splat renderer buffers on top of the model.
constexpr uint64_t kRendererBytesPerSplat = 313;
constexpr uint64_t kBytesPerPixel = 276;
constexpr uint64_t kFixedBytes = 384ull << 20;

}  // namespace

uint64_t defaultSplatBudget(int iterations) {
    if (iterations < 1000) return 30000;
    if (iterations <= 15000) return 100000;
    if (iterations <= 25000) return 100000 + 40ull * static_cast<uint64_t>(iterations - 15000);
    return 500000;
}

uint64_t estimateTrainingBytes(uint64_t splats, uint64_t pixels) {
    return splats * (kTrainableBytesPerSplat + kRendererBytesPerSplat) + pixels * kBytesPerPixel + kFixedBytes;
}

void normalizeOptions(TrainerOptions& options) {
    options.iterations = std::max(1, options.iterations);
    options.shDegree = std::clamp(options.shDegree, 0, 3);
    options.refineEvery = std::max(1, options.refineEvery);
    const int32_t iterations = options.iterations;
    if (options.densifyUntil <= 0) {
        options.densifyUntil = iterations > 3 ? std::min(iterations / 2, 15000) : 1;
    }
    if (options.downscaleInterval <= 0) {
        if (options.technique == Technique::Vanilla && iterations >= 9000) {
            options.downscaleInterval = 3000;
        } else {
            options.downscaleInterval = iterations <= 5 ? 1 : iterations / 3;
        }
    }
}

}  // namespace vexa::gs

// The options of one training run.
#pragma once

#include <cstdint>

#include "train/technique.h"

namespace vexa::gs {

// A plain record holding the trainer's defaults; the trainer normalises its
// own copy with normalizeOptions.
struct TrainerOptions {
    Technique technique = kUnnamedTechnique;
    int32_t iterations = 7000;
    int32_t shDegree = 3;
    int32_t shInterval = 1000;      // steps per SH degree; below 1 = full degree at once
    int32_t numDownscales = 2;      // coarse-to-fine halvings; below 1 = none
    int32_t downscaleInterval = 0;  // steps per level; 0 or less = automatic
    float ssimWeight = 0.2f;
    int32_t refineEvery = 100;
    float background[3] = {0.0f, 0.0f, 0.0f};
    uint64_t seed = 0;
    uint64_t splatBudget = 0;  // MCMC budget or Vanilla cap; 0 = automatic
    uint64_t mcmcStartCap = 150000;
    float mcmcGrowUntil = 0.7f;
    float mcmcRelocateUntil = 0.85f;
    float noiseFactor = 40000.0f;
    float opacityReg = 0.01f;
    float scaleReg = 0.01f;
    float mcmcMeansLr = 0.0002f;
    float mcmcMeansLrFinal = 0.000002f;
    float mcmcOpacityLr = 0.01f;
    int32_t densifyFrom = 500;
    int32_t densifyUntil = 0;          // 0 or less = automatic
    int32_t opacityResetInterval = 0;  // 0 or less = automatic
    int32_t pruneLargeAfter = 0;       // oversized splats go on refinements after this step; 0 or less = automatic
    float gradThreshold = 0.0002f;
    float percentDense = 0.01f;
    float largeSplatFraction = 0.1f;
    float largeScreenFraction = 0.15f;  // on-screen radius (of the longer side) pruned with the oversized splats
    float splitScreenFraction = 0.05f;  // on-screen radius above which a growing splat splits
    int32_t screenRulesUntil = 4000;    // the on-screen rules apply before this step
    float minOpacity = 0.1f;            // Vanilla prunes splats less opaque; twice this is the opacity reset value
    float initialOpacity = 0.1f;
    uint64_t farShellPoints = 4000;  // lattice points of the far content's sphere (0 = none)
    float farShellRadius = 10.0f;    // its radius, in camera extents (the cameras' largest distance from their centre)
    float meansLr = 0.00016f;
    float meansLrFinal = 0.0000016f;
    float opacityLr = 0.05f;
    float scalesLr = 0.005f;
    float quatsLr = 0.001f;
    float shDcLr = 0.0025f;
    float shRestLrDivisor = 20.0f;
};

inline constexpr TrainerOptions kTrainerDefaults{};

// A coarse-to-fine level of this many steps or more measures the densify
// gradient in full-resolution pixels (see densifyGradThreshold).
inline constexpr int32_t kLongLevelSteps = 3000;

// The automatic MCMC splat budget for a run of `iterations` steps.
uint64_t defaultSplatBudget(int iterations);

// GPU bytes of a training run: one splat of a trainable model (59 floats in
// four buffer sets: parameters, gradients, two Adam moments; and the three
// refinement statistics), the renderer's buffers per splat on top, the
// renderer's and loss's buffers per pixel of the largest training image, and
// what it needs whatever its size.
inline constexpr uint64_t kTrainableBytesPerSplat = 59 * 4 * 4 + 3 * 4;
inline constexpr uint64_t kRendererBytesPerSplat = 313;
inline constexpr uint64_t kTrainingBytesPerPixel = 228;
inline constexpr uint64_t kTrainingFixedBytes = 384ull << 20;

// GPU bytes a training run needs for `splats` splats and a largest training
// image of `pixels` pixels.
uint64_t estimateTrainingBytes(uint64_t splats, uint64_t pixels);

// Applies the trainer's rules: at least one iteration, SH degree 0..3, refine
// interval at least 1, and the automatic densify window, opacity reset
// interval and downscale interval.
//
// The automatic Vanilla schedule: the window ends at half the run, at most at
// step 1000. A window of two reset periods (3000 steps) or more resets every
// period; a shorter one resets once, halfway through its densifying part, so
// that pruning follows the reset. When the window's last reset would be
// followed by less than a quarter period of refinement and an earlier reset
// exists, the window ends before that last reset. Oversized splats are pruned
// after the first reset of a set interval, else after step 3000, as with the
// full period (earlier pruning removes the large splats of open backgrounds).
// Vanilla's coarse-to-fine levels last a third of the run, at most 666 steps
// (a 2000-step run's): a longer run trains its added steps at full
// resolution. MCMC's last a third. Positive densifyUntil,
// opacityResetInterval, pruneLargeAfter and downscaleInterval values are kept
// as they are.
void normalizeOptions(TrainerOptions& options);

// The coarse-to-fine level (0 = full resolution, each level up halves the
// images' sides) that a run with normalised `options` trains `step` on.
int downscaleLevelAt(const TrainerOptions& options, int step);

}  // namespace vexa::gs

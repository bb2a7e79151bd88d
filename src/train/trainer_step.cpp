// One training iteration: render, loss, backward, statistics, Adam, noise.
#include <cmath>
#include <numeric>

#include "gs/kernel_registry.h"
#include "gs/kernels/push_blocks.h"
#include "gs/optimizer.h"
#include "gs/projection.h"
#include "gs/recorder.h"
#include "gs/renderer.h"
#include "gs/vk_context.h"
#include "train/random.h"
#include "train/trainer.h"

namespace vexa::gs {

namespace {

// Every other Vanilla step draws only the splats centred within the share of
// the view that viewers culling by centre keep. What a splat draws into a view
// from beyond that share then cannot matter to the picture, so the scene looks
// the same in those viewers as in ones that draw every splat. MCMC's splats,
// many and held small, already do.
float centreCullAt(Technique technique, int32_t step) {
    return technique == Technique::Vanilla && step % 2 == 0 ? kViewerCullShare : 0.0f;
}

}  // namespace

// Hands out the training views in shuffled passes: each index comes up once before the order is
// drawn again.
size_t Trainer::nextView() {
    if (viewCursor < viewOrder.size()) return viewOrder[viewCursor++];
    // Starting again from 0, 1, 2... makes the new order depend on the generator's state alone,
    // not on the previous pass.
    viewOrder.resize(dataset.train.size());
    std::iota(viewOrder.begin(), viewOrder.end(), size_t(0));
    // Fisher-Yates from the back: position i swaps with one of 0..i and is then settled. With i =
    // 4 and z = 13, 13 % 5 = 3, so positions 4 and 3 swap.
    for (size_t i = viewOrder.size() - 1; i >= 1; --i) {
        const uint64_t z = splitMix64(rng);
        std::swap(viewOrder[i], viewOrder[static_cast<size_t>(z % (i + 1))]);
    }
    // Entry 0 is returned right here, so the next call goes on with entry 1.
    viewCursor = 1;
    return viewOrder[0];
}

// Records projection, rasterizing, loss and backward pass, statistics, Adam and noise, then
// submits them together and waits. Readback and refinement follow only after that wait.
StepResult Trainer::step(bool withMetrics) {
    const auto now = std::chrono::steady_clock::now();
    // Measures from the start of one step to the start of the next, so work between calls counts
    // too. An unset time, as after resume(), yields no sample.
    if (lastStepStart != std::chrono::steady_clock::time_point{}) {
        stepMs.push_back(std::chrono::duration<double, std::milli>(now - lastStepStart).count());
        if (stepMs.size() > 50) stepMs.pop_front();
    }
    lastStepStart = now;

    // Steps count from 1. Adam's corrections in optimizerStep rely on this: at s = 0 both would be
    // zero.
    const int32_t s = currentStep + 1;
    currentStep = s;
    const TrainingView& view = *dataset.train[nextView()];
    const int level = downscaleLevelAt(s);
    const TrainingView::LevelRef at = view.atLevel(level);
    const Camera& camera = at.camera;
    const int d = shDegreeAt(s);
    const auto n = static_cast<uint32_t>(model.count);
    // Step 100 and each multiple of 500 compute loss and PSNR even when the caller didn't ask.
    const bool metrics = withMetrics || s == 100 || s % 500 == 0;
    const bool mcmc = options.technique != Technique::Vanilla;

    StepResult result;
    result.step = s;
    result.shDegree = d;
    result.level = level;

    renderer->setGroundTruth(*at.image);
    const uint32_t pairs = renderer->project(*recorder, model, n, camera, d, centreCullAt(options.technique, s));
    result.pairs = static_cast<int32_t>(pairs);
    renderer->rasterize(*recorder, model, n, camera, pairs, options.background);

    LossWeights weights;
    weights.ssimWeight = options.ssimWeight;
    if (mcmc) {
        // Both regularizers fade linearly to nothing at 90 % of the run. With 30000 iterations, f
        // is 0.5 at step 13500 and 0 from step 27000 on.
        double f = 1.0 - static_cast<double>(s) / (0.9 * options.iterations);
        if (!(f > 0)) f = 0;
        // Keeps the divisions below defined for an empty model.
        const uint32_t count = n == 0 ? 1u : n;
        weights.opacityRegGrad = static_cast<float>(options.opacityReg * f / count);
        weights.scaleRegGrad = static_cast<float>(options.scaleReg * f / (3.0 * count));
    }
    renderer->lossAndBackward(*recorder, model, n, camera, d, weights, options.background, metrics);

    // Vanilla stops gathering at step densifyUntil itself; MCMC gathers throughout.
    const bool statistics = mcmc || s < options.densifyUntil;
    if (statistics && n > 0) {
        recorder->stage(GpuStage::GradientStats);
        const GradStatsPush push{n, mcmc ? 0u : 1u, 0.5f * camera.width, 0.5f * camera.height};
        recorder->dispatch1D(
            KernelId::GradStats,
            {renderer->dUv, renderer->valid, model.grad_sum, model.grad_hits, renderer->rxy, model.max_screen}, push,
            n);
    }
    recorder->stage(GpuStage::Adam);
    optimizerStep(*recorder, s);
    if (mcmc && n > 0) {
        recorder->stage(GpuStage::Noise);
        // The noise scales with the same position rate that Adam has just used for the means, so
        // it shrinks as that rate decays.
        const float lr = static_cast<float>(positionLearningRate(s).first);
        const NoisePush push{n,
                             static_cast<uint32_t>(s),
                             static_cast<uint32_t>(options.seed),
                             static_cast<uint32_t>(options.seed >> 32),
                             lr * options.noiseFactor,
                             dataset.center[0],
                             dataset.center[1],
                             dataset.center[2],
                             sceneScale};
        const GpuBuffer* p = model.params;
        recorder->dispatch1D(addNoiseKernel(vectorLayout(recorder->ctx().info)),
                             {p[kMeans], p[kScales], p[kQuats], p[kOpacity]}, push, n);
    }
    recorder->submitAndWait();

    if (metrics) {
        const auto readStart = std::chrono::steady_clock::now();
        const LossMeans means = renderer->lossMeans(camera);
        if (StageProfiler* profiler = recorder->stageProfiler())
            profiler->addHost(
                HostTime::Readback,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - readStart).count());
        const double lambda = options.ssimWeight;
        // With ssimWeight 0.2, an L1 of 0.05 and an SSIM of 0.9, the loss is 0.8 * 0.05 + 0.1 *
        // 0.2 = 0.06.
        result.loss = static_cast<float>((1.0 - lambda) * means.l1 + (1.0 - means.ssim) * lambda);
        result.psnr = static_cast<float>(psnr(means));
        result.hasLoss = result.hasPsnr = true;
    }
    if (s % options.refineEvery == 0) refine(s, result);

    // Taken from the model rather than from n, which was read before refine() ran.
    result.splats = model.count;
    if (!stepMs.empty()) result.msPerStep = std::accumulate(stepMs.begin(), stepMs.end(), 0.0) / stepMs.size();
    return result;
}

void Trainer::setProfiler(StageProfiler* profiler) { recorder->setProfiler(profiler); }

// Records one Adam update with the rates for step s. It uses the same technique test and the same
// degree schedule as step(), so the two must stay in agreement.
void Trainer::optimizerStep(Recorder& rec, int s) {
    const bool mcmc = options.technique != Technique::Vanilla;
    AdamStep step;
    step.rates[kMeans] = static_cast<float>(positionLearningRate(s).first);
    step.rates[kScales] = options.scalesLr;
    step.rates[kQuats] = options.quatsLr;
    step.rates[kOpacity] = mcmc ? options.mcmcOpacityLr : options.opacityLr;
    step.rates[kShDc] = options.shDcLr;
    step.rates[kShRest] = options.shDcLr / options.shRestLrDivisor;
    // Corrects for moments that start at zero. At s = 1, bc1 is 0.1 and bc2 is sqrt(0.001), about
    // 0.032; both approach 1 as s grows.
    step.bc1 = static_cast<float>(1.0 - std::pow(0.9, s));
    step.bc2 = static_cast<float>(std::sqrt(1.0 - std::pow(0.999, s)));
    step.shRest = shDegreeAt(s) > 0;
    recordAdam(rec, model, step);
}

}  // namespace vexa::gs

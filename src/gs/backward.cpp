// The backward pass of one view: image-space loss gradient, rasteriser,
// projection and activation backward kernels.
#include <cmath>
#include <stdexcept>
#include <string>

#include "gs/gaussian_model.h"
#include "gs/kernel_registry.h"
#include "gs/projection.h"
#include "gs/push_blocks.h"
#include "gs/recorder.h"
#include "gs/renderer.h"

namespace vexa::gs {

namespace {

struct TailPush {
    uint32_t p;
    float scale;
};
struct LossGradPush {
    uint32_t p;
    float l1Scale, bgR, bgG, bgB;
    uint32_t hasBackground;
};
struct ActivationPush {
    uint32_t n;
    float opacityRegGrad, scaleRegGrad;
};

}  // namespace

void Renderer::recordLossGradient(Recorder& rec, const Camera& cam, float lambda, const float background[3]) {
    const uint32_t w = static_cast<uint32_t>(cam.width), h = static_cast<uint32_t>(cam.height);
    const uint32_t p = w * h;
    const uint32_t tx = (w + 15) / 16, ty = (h + 15) / 16;
    const float values = static_cast<float>(3ull * p);
    if (lambda > 0) {
        const TailPush tail{p, -lambda / values};
        rec.dispatch1D("ssim_tail_backward", {ssimStackB, ssimStackC}, &tail, sizeof tail, 3ull * p);
        const push::Blur alongY{w, h, 1, 15}, alongX{w, h, 0, 15};
        rec.dispatch("ssim_blur15", {ssimStackC, ssimStackA}, &alongY, sizeof alongY, tx, ty, 15);
        rec.dispatch("ssim_blur15", {ssimStackA, ssimStackC}, &alongX, sizeof alongX, tx, ty, 15);
        const push::Size size{w, h};
        rec.dispatch("ssim_chain_backward", {rgb, gt, ssimStackC, dSsim}, &size, sizeof size, tx, ty, 3);
    } else {
        rec.fill(dSsim, 0, 12ull * p);
    }
    const LossGradPush push{p, (1.0f - lambda) / values, background[0], background[1], background[2],
                            push::hasBackground(background) ? 1u : 0u};
    rec.dispatch1D("loss_grad", {rgb, gt, dSsim, alpha, gradRgb, gradAlpha}, &push, sizeof push, p);
}

void Renderer::recordRasterBackward(Recorder& rec, const Camera& cam, uint32_t count, const std::string& kernel) {
    const uint32_t w = static_cast<uint32_t>(cam.width), h = static_cast<uint32_t>(cam.height);
    rec.fill(dUv, 0, 8ull * count);
    rec.fill(dConic, 0, 12ull * count);
    rec.fill(dOpacity, 0, 4ull * count);
    rec.fill(dColor, 0, 12ull * count);
    const push::Tile push{w, h, 16, (w + 15) / 16};
    rec.dispatch(kernel,
                 {uv, conic, opacity, color, currentIds, tileOffsets, transmittance, stopIndex, gradRgb, gradAlpha,
                  dUv, dConic, dOpacity, dColor},
                 &push, sizeof push, (w + 15) / 16, (h + 15) / 16, 1);
}

void Renderer::lossAndBackward(Recorder& rec, GaussianModel& model, uint32_t count, const Camera& cam, int shDegree,
                               const LossWeights& weights, const float background[3], bool withMetrics) {
    if (!trainable) throw std::logic_error("lossAndBackward on a render-only Renderer");
    const float lambda = weights.ssimWeight;
    if (withMetrics) {
        loss(rec, cam);
    } else {
        recordGroundTruth(rec, cam);
        if (lambda > 0) recordSsimStatistics(rec, cam);
    }
    recordLossGradient(rec, cam, lambda, background);
    recordRasterBackward(rec, cam, count, rasterizeBackwardKernelName(*registry));

    const ProjectParams params = makeProjectParams(cam, count, shDegree);
    rec.dispatch1D("preprocess_backward",
                   {model.params[0], model.params[2], scales, model.params[4], model.params[5], dUv, dConic, dColor,
                    valid, model.grad[0], model.grad[2], dScales, model.grad[4], model.grad[5]},
                   &params, sizeof params, count);
    const ActivationPush act{count, weights.opacityRegGrad, weights.scaleRegGrad};
    rec.dispatch1D("activation_backward", {scales, opacity, dScales, dOpacity, model.grad[1], model.grad[3]}, &act,
                   sizeof act, count);
}

}  // namespace vexa::gs

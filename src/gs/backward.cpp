// The backward pass of one view: image-space loss gradient, rasteriser,
// projection and activation backward kernels.
#include <cmath>
#include <stdexcept>
#include <string>

#include "gs/gaussian_model.h"
#include "gs/kernel_registry.h"
#include "gs/projection.h"
#include "gs/kernels/push_blocks.h"
#include "gs/kernels/ssim_constants.h"
#include "gs/recorder.h"
#include "gs/renderer.h"
#include "gs/vk_context.h"

namespace vexa::gs {

// Folds the mean over all channel values into the two loss weights. For a 100 x 50 image and
// lambda 0.2 there are 15000 values, giving 0.8 / 15000 for the L1 part and -0.2 / 15000 for SSIM.
// The second is negative because the loss falls as the similarity rises.
void Renderer::recordLossGradient(Recorder& rec, const Camera& cam, float lambda, const float background[3]) {
    const uint32_t w = static_cast<uint32_t>(cam.width), h = static_cast<uint32_t>(cam.height);
    // The 3ull makes the product 64 bits wide before it is turned into a float.
    const float values = static_cast<float>(3ull * w * h);
    rec.stage(GpuStage::LossGradient);
    const SsimKernels kernels = ssimKernels(vectorLayout);
    const LossGradPush push{w,
                            h,
                            (1.0f - lambda) / values,
                            -lambda / values,
                            background[0],
                            background[1],
                            background[2],
                            hasBackground(background) ? 1u : 0u};
    // The division rounds up so that a last partial block of rows is still covered: a height of
    // 1080 gives 17 groups.
    rec.dispatch(kernels.lossGrad, {rgb, gt, ssimStackB, alpha, dRgb, dAlpha}, push, (h + 63) / 64, ssimRuns(w), 1);
}

void Renderer::recordRasterBackward(Recorder& rec, const Camera& cam, uint32_t count, KernelId kernel) {
    const uint32_t w = static_cast<uint32_t>(cam.width), h = static_cast<uint32_t>(cam.height);
    rec.stage(GpuStage::RasterBackward);
    // Clears the per-splat gradients of the previous view. Sizes are in bytes: two floats a splat
    // for dUv, three for dConic, one for dOpacity and three for dColor.
    rec.fill(dUv, 0, 8ull * count);
    rec.fill(dConic, 0, 12ull * count);
    rec.fill(dOpacity, 0, 4ull * count);
    rec.fill(dColor, 0, 12ull * count);
    const uint32_t tilesX = tilesAcross(w), tilesY = tilesAcross(h);
    const TilePush push{w, h, kTileSize, tilesX};
    const uint32_t groups = rasterGroups(rec, tilesX * tilesY);
    rec.dispatchGroups(kernel,
                       {splatRecords, gaussIds, tileOffsets, transmittance, stopIndex, dRgb, dAlpha, dUv, dConic,
                        dOpacity, dColor, tileCounter},
                       push, groups);
}

// Stops at the per-splat image-space gradients and leaves the model's own gradients alone. With
// lambda 0 the SSIM weight vanishes, which is why no SSIM statistics are recorded first.
void Renderer::l1RasterBackward(Recorder& rec, const Camera& cam, uint32_t count, const float background[3]) {
    if (!trainable) throw std::logic_error("l1RasterBackward on a render-only Renderer");
    rec.stage(GpuStage::Loss);
    recordGroundTruth(rec, cam);
    recordLossGradient(rec, cam, 0.0f, background);
    recordRasterBackward(rec, cam, count, rasterizeBackwardKernel(*registry));
}

// Records the chain rule from the image back to the raw parameters. Each step reads buffers the
// one before it wrote, so their order is fixed, and the forward pass of the same view has to come
// first.
void Renderer::lossAndBackward(Recorder& rec, GaussianModel& model, uint32_t count, const Camera& cam, int shDegree,
                               const LossWeights& weights, const float background[3], bool withMetrics) {
    if (!trainable) throw std::logic_error("lossAndBackward on a render-only Renderer");
    const float lambda = weights.ssimWeight;
    if (withMetrics) {
        loss(rec, cam);
    } else {
        rec.stage(GpuStage::Loss);
        recordGroundTruth(rec, cam);
        // A zero weight cancels the SSIM term, so its statistics can be left out.
        if (lambda > 0) recordSsimStatistics(rec, cam, false);
    }
    recordLossGradient(rec, cam, lambda, background);
    recordRasterBackward(rec, cam, count, rasterizeBackwardKernel(*registry));

    rec.stage(GpuStage::ProjectionBackward);
    const GpuBuffer* p = model.params;
    const GpuBuffer* d = model.grad;
    const ProjectParams params = makeProjectParams(cam, count, shDegree, depthRange);
    const ProjectionKernels kernels = projectionKernels(vectorLayout, ctx->info.int64);
    // Means, quaternions and colour coefficients get their final gradients here. Those of the
    // scales go to dScales first, since this kernel works on activated scales and not on the
    // stored logarithms.
    rec.dispatch1D(kernels.backward,
                   {p[kMeans], p[kQuats], scales, p[kShDc], p[kShRest], dUv, dConic, dColor, valid, d[kMeans],
                    d[kQuats], dScales, d[kShDc], d[kShRest]},
                   params, kernels.invocations(count));
    // Takes dScales and dOpacity through the activations to the stored log scales and opacity
    // logits, with the regularisation weights passed along. It must follow the projection kernel,
    // which writes dScales.
    const ActivationPush act{count, weights.opacityRegGrad, weights.scaleRegGrad};
    rec.dispatch1D(kernels.activationBackward, {scales, opacity, dScales, dOpacity, d[kScales], d[kOpacity]}, act,
                   count);
}

}  // namespace vexa::gs

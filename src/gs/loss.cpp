/*
 * Scores a rendered view against its ground truth, on the GPU first and then on the CPU. The
 * recording half unpacks the image bytes to floats, blurs for SSIM along rows and then columns,
 * and reduces the per-value results to partial sums copied to a mapped buffer. lossMeans adds
 * those sums up, so the recorded commands must have finished before it is called, with a camera of
 * the same size.
 */
#include "gs/loss.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "gs/kernels/push_blocks.h"
#include "gs/kernels/raster_constants.h"
#include "gs/kernels/ssim_constants.h"
#include "gs/recorder.h"
#include "gs/renderer.h"

namespace vexa::gs {

// The floor keeps the logarithm finite and caps the result at 100; an mse of 0.01 gives 20.
double psnr(const LossMeans& means) { return -10.0 * std::log10(std::max(means.mse, 1e-10)); }

void Renderer::recordGroundTruth(Recorder& rec, const Camera& cam) {
    checkView(cam);
    const uint32_t p = static_cast<uint32_t>(cam.width) * static_cast<uint32_t>(cam.height);
    // Bytes of another image size would be scored against the wrong pixels.
    if (groundTruthBytes != 3ull * p)
        throw std::logic_error("Renderer::loss: the ground truth holds " + std::to_string(groundTruthBytes) +
                               " bytes, not the 3 x " + std::to_string(cam.width) + " x " + std::to_string(cam.height) +
                               " bytes of this view");
    // Rounded up to whole 32-bit words: a 3 x 3 image has 27 bytes and copies 28, so both buffers
    // need room for the padding.
    rec.copy(gtStaging, gtBytes, (groundTruthBytes + 3) & ~size_t(3));
    const CountPush n3{3 * p};
    rec.dispatch1D(KernelId::U8ToF32, {gtBytes, gt}, n3, (3ull * p + 3) / 4);
}

void Renderer::recordSsimStatistics(Recorder& rec, const Camera& cam, bool writeMap) {
    const uint32_t w = static_cast<uint32_t>(cam.width), h = static_cast<uint32_t>(cam.height);
    const SsimKernels kernels = ssimKernels(vectorLayout);
    const SizePush size{w, h};
    // Runs go along the row here and along the column in the next pass, which reads ssimStackA; a
    // width of 100 takes three runs of 48.
    rec.dispatch(kernels.statsX, {rgb, gt, ssimStackA}, size, (h + 63) / 64, ssimRuns(w), kernels.channels);
    const SsimStatsPush stats{w, h, writeMap ? 1u : 0u};
    rec.dispatch(kernels.statsY, {ssimStackA, ssimStackB, ssimMap}, stats, (w + 63) / 64, ssimRuns(h),
                 kernels.channels);
}

void Renderer::loss(Recorder& rec, const Camera& cam) {
    rec.stage(GpuStage::Loss);
    recordGroundTruth(rec, cam);
    // The map is requested because LossPartials reads it.
    recordSsimStatistics(rec, cam, true);
    const uint32_t p = static_cast<uint32_t>(cam.width) * static_cast<uint32_t>(cam.height);
    const CountPush n3{3 * p};
    rec.dispatch1D(KernelId::LossPartials, {rgb, gt, ssimMap, partials}, n3, 3ull * p);
    // One record of three floats covers up to 256 values: 100 x 100 pixels make 30000 values, 118
    // records and 1416 bytes.
    rec.copy(partials, partialsReadback, 12ull * ((3ull * p + 255) / 256));
}

LossMeans Renderer::lossMeans(const Camera& cam) const {
    const uint32_t p = static_cast<uint32_t>(cam.width) * static_cast<uint32_t>(cam.height);
    // Must match the record count that loss() copies.
    const size_t records = (3ull * p + 255) >> 8;
    const float* f = static_cast<const float*>(partialsReadback.mapped);
    double sums[3] = {0, 0, 0};
    // An unmapped buffer leaves the sums, and so the means, at zero.
    for (size_t r = 0; r < records && f; ++r)
        for (int c = 0; c < 3; ++c) sums[c] += static_cast<double>(f[3 * r + c]);
    const double n = 3.0 * p;
    return {sums[0] / n, sums[1] / n, sums[2] / n};
}

}  // namespace vexa::gs

// Renderer timings on random scenes at 1280 × 720: projection (with its
// wait for the pair count), rasterisation, loss and loss with backward, each
// submitted alone, on the native kernel variants and the emulated ones.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "gs/gaussian_model.h"
#include "gs/kernel_registry.h"
#include "gs/recorder.h"
#include "gs/renderer.h"
#include "gs/transfer.h"
#include "gs/vk_context.h"
#include "selftest/test_data.h"

using namespace vexa::gs;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's samples keep their order. The list must not be empty; with
// the five kept runs it returns index 2, the middle one.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Times one context's kernels on both scene sizes; prints one row each.
void benchContext(bool forceFallbacks, const ImageRGB& truth, int W, int H) {
    VkContextOptions options;
    // The only setting that differs between the two calls, so differences between their rows come
    // from the kernel variants chosen.
    options.forceFallbacks = forceFallbacks;
    VkContext ctx{options};
    KernelRegistry registry(ctx);
    // Builds the pipelines up front, which keeps compilation out of the timed runs.
    registry.precompileAll();
    // Drops the first 19 characters of the kernel name to leave a short label for the table;
    // substr throws if the name is shorter than that.
    const std::string variant = rasterizeBackwardKernelName(registry).substr(19);
    for (size_t n : {100000u, 500000u}) {
        TestScene scene = makeRandomScene(n, W, H, 1);
        // The scales are logarithms, so adding log(0.1) makes each splat a tenth of its size: a
        // deviation of 0.05 becomes 0.005.
        for (float& s : scene.splats.scales) s += std::log(0.1f);
        const Camera& cam = scene.camera;
        GaussianModel model;
        model.allocate(ctx, n, true);
        Transfer xfer(ctx);
        model.upload(xfer, scene.splats, nullptr);
        Renderer renderer(ctx, registry, true);
        // Tile counts are rounded up to whole 16-pixel tiles: 1280 gives 80 and 720 gives 45.
        renderer.reserve(n, size_t(W) * H, (W + 15) / 16, (H + 15) / 16);
        renderer.setGroundTruth(truth);
        Recorder rec(ctx, registry);
        const float black[3] = {0, 0, 0};
        std::vector<double> tProject, tRaster, tLoss, tBackward;
        uint32_t pairs = 0;
        for (int run = 0; run < 6; ++run) {
            auto t0 = Clock::now();
            // The pair count comes back to the CPU as the return value and rasterize() needs it,
            // so this step finishes its own GPU work and has no submitAndWait() here.
            pairs = renderer.project(rec, model, uint32_t(n), cam, 3);
            const double p = msSince(t0);
            t0 = Clock::now();
            renderer.rasterize(rec, model, uint32_t(n), cam, pairs, black);
            rec.submitAndWait();
            const double r = msSince(t0);
            t0 = Clock::now();
            // Takes no image argument: it works on the rendered image and the ground truth that
            // the renderer holds, so it must follow rasterize().
            renderer.loss(rec, cam);
            rec.submitAndWait();
            const double l = msSince(t0);
            t0 = Clock::now();
            renderer.lossAndBackward(rec, model, uint32_t(n), cam, 3, LossWeights{0.2f, 0, 0}, black, false);
            rec.submitAndWait();
            const double b = msSince(t0);
            // Dropped only after all four stages have run, so each of them gets its warm-up and
            // five samples remain.
            if (run == 0) continue;
            tProject.push_back(p);
            tRaster.push_back(r);
            tLoss.push_back(l);
            tBackward.push_back(b);
        }
        // Read once after the loop, so the means belong to the last run. Both variants get the
        // same scene and truth, which lets their l1 and ssim values be compared as a check on the
        // emulated kernels.
        const LossMeans m = renderer.lossMeans(cam);
        std::printf("%-26s %8zu %10u %10.1f %12.1f %8.1f %14.1f %10.1f   (l1 %.3f, ssim %.3f)\n", variant.c_str(), n,
                    pairs, median(tProject), median(tRaster), median(tLoss), median(tBackward),
                    renderer.gpuBytes() / 1048576.0, m.l1, m.ssim);
    }
}

}  // namespace

int main() {
    try {
        disableImplicitLayers();
        {
            // This context exists only to name the device; the scope destroys it before
            // benchContext() creates its own.
            VkContext ctx{VkContextOptions{}};
            std::printf("device: %s\n", ctx.info.describe().c_str());
        }
        std::printf(
            "random scenes (self-test generator, standard deviations scaled to 5-29 mm), 1280 x 720, "
            "SH degree 3, trainable renderer; median of 5 runs after one warm-up\n");
        std::printf("%-26s %8s %10s %10s %12s %8s %14s %10s\n", "backward variant", "splats", "pairs", "project",
                    "rasterize", "loss", "lossAndBackward", "gpuBytes");
        const int W = 1280, H = 720;
        // Shared by both variants and sized like the render, as the loss compares the two pixel by
        // pixel.
        const ImageRGB truth = makeTestImage(W, H);
        benchContext(false, truth, W, H);
        benchContext(true, truth, W, H);
        std::printf("times in ms, gpuBytes in MB\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_render: %s\n", e.what());
        return 1;
    }
    return 0;
}

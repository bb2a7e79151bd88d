/*
 * Draws one random scene with the GPU renderer and with the CPU reference, then compares the two
 * images value by value. The GPU path uploads the splats, projects them, rasterizes with the pair
 * count that project returned, and reads the image back after the submitted work is done. Both
 * sides use the same camera, SH degree and black background, so differences come from the
 * renderers alone.
 */
#include "selftest/forward_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "gs/gaussian_model.h"
#include "gs/recorder.h"
#include "gs/renderer.h"
#include "gs/transfer.h"
#include "selftest/report.h"
#include "selftest/splat_reference.h"

namespace vexa::gs {

std::vector<float> cpuRender(const TestScene& scene, int32_t shDegree) {
    const float black[3] = {0, 0, 0};
    const testing::RefImage ref = testing::refRender(scene.splats, scene.camera, shDegree, black);
    return std::vector<float>(ref.rgb.begin(), ref.rgb.end());
}

void checkForwardRender(VkContext& ctx, KernelRegistry& registry, int32_t shDegree) {
    // The seed follows the degree, so each degree gets its own repeatable scene.
    const TestScene scene = makeRandomScene(3000, 200, 150, static_cast<uint32_t>(shDegree + 7));
    const Camera& cam = scene.camera;
    std::vector<float> gpu;
    {
        Renderer renderer(ctx, registry, true);
        Recorder rec(ctx, registry);
        Transfer xfer(ctx);
        GaussianModel model;
        model.allocate(ctx, 3000, true);
        // Tile counts round up to cover a partial tile: 200 x 150 pixels need 13 x 10 tiles of 16.
        renderer.reserve(3000, static_cast<size_t>(cam.width) * cam.height, (cam.width + 15) / 16,
                         (cam.height + 15) / 16);
        model.upload(xfer, scene.splats, nullptr);
        const uint32_t pairs = renderer.project(rec, model, 3000, cam, shDegree);
        const float black[3] = {0, 0, 0};
        renderer.rasterize(rec, model, 3000, cam, pairs, black);
        // The readback below needs the recorded passes to have finished.
        rec.submitAndWait();
        gpu = renderer.readbackRGB(xfer, cam);
    }
    const std::vector<float> cpu = cpuRender(scene, shDegree);

    const size_t N = cpu.size();
    double sumDiff = 0, maxDiff = 0, sumCpu = 0;
    size_t big = 0;
    for (size_t j = 0; j < N; ++j) {
        const double diff = std::fabs(static_cast<double>(gpu[j]) - static_cast<double>(cpu[j]));
        sumDiff += diff;
        maxDiff = std::max(maxDiff, diff);
        if (diff > 0.002) ++big;
        sumCpu += cpu[j];
    }
    const double meanDiff = N ? sumDiff / N : 0.0;
    const double imageMean = N ? sumCpu / N : 0.0;
    char text[200];
    std::snprintf(text, sizeof text,
                  "SH degree %d: mean |diff| %.2e, max %.2e, %zu of %zu values > 2e-3 (image mean %.3f)", shDegree,
                  meanDiff, maxDiff, big, N, imageMean);
    // A few values may differ more, for instance where a splat falls just on either side of a
    // cutoff: of 200 x 150 x 3 = 90000 values fewer than 450 may be off by over 0.002.
    report(meanDiff < 1e-4 && big < N / 200, text);
}

}  // namespace vexa::gs

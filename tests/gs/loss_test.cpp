// L1, squared error and SSIM on the GPU against a double-precision reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "gpu_fixture.h"
#include "gs/kernels/ssim_constants.h"
#include "gs/loss.h"
#include "gs/recorder.h"
#include "gs/renderer.h"
#include "gs/transfer.h"

using namespace vexa::gs;
using vexa::gs::testing::gpu;
using vexa::gs::testing::kernels;

namespace {

// The weights add up to 1 and mirror around index 5, so an offset d from -5 to 5 reads index d +
// 5.
const double kWindow[11] = {0.00102838, 0.00759876, 0.03600077, 0.10936069, 0.21300554, 0.26601172,
                            0.21300554, 0.10936069, 0.03600077, 0.00759876, 0.00102838};

struct RefLoss {
    LossMeans means;
    std::vector<double> ssimMap;  // interleaved like the image
};

// Separable 11 × 11 window, zero outside the image, not renormalised.
RefLoss refLoss(const std::vector<float>& x, const std::vector<uint8_t>& truth, int w, int h) {
    const size_t p = size_t(w) * h;
    std::vector<double> y(3 * p);
    // Uses the rounded float constant, not an exact 1/255, because the truth must be scaled just
    // as it is in the perfect-match test, where the GPU is expected to find a difference of
    // exactly zero.
    for (size_t i = 0; i < 3 * p; ++i) y[i] = truth[i] * static_cast<double>(0.003921569f);
    // Weighs one channel around a pixel; value receives an index into the interleaved image.
    // Skipped neighbours add nothing, so sums shrink near the edges: in a 1 x 1 image only the
    // centre weight, about 0.0708, remains.
    auto blur = [&](auto value, int c, int px, int py) {
        double sum = 0;
        for (int dy = -5; dy <= 5; ++dy)
            for (int dx = -5; dx <= 5; ++dx) {
                const int sx = px + dx, sy = py + dy;
                if (sx < 0 || sx >= w || sy < 0 || sy >= h) continue;
                sum += kWindow[dx + 5] * kWindow[dy + 5] * value((size_t(sy) * w + sx) * 3 + c);
            }
        return sum;
    };
    RefLoss out;
    out.ssimMap.resize(3 * p);
    double l1 = 0, mse = 0, ssim = 0;
    for (int py = 0; py < h; ++py)
        for (int px = 0; px < w; ++px)
            for (int c = 0; c < 3; ++c) {
                // Blurred values and blurred products are all SSIM needs: the variance is the
                // blurred square minus the squared mean, and the covariance follows the same way
                // from the product.
                const double mx = blur([&](size_t i) { return double(x[i]); }, c, px, py);
                const double my = blur([&](size_t i) { return y[i]; }, c, px, py);
                const double exx = blur([&](size_t i) { return double(x[i]) * x[i]; }, c, px, py);
                const double eyy = blur([&](size_t i) { return y[i] * y[i]; }, c, px, py);
                const double exy = blur([&](size_t i) { return double(x[i]) * y[i]; }, c, px, py);
                const double C1 = 0.0001, C2 = 0.0009;
                const double s = ((2 * mx * my + C1) * (2 * (exy - mx * my) + C2)) /
                                 ((mx * mx + my * my + C1) * ((exx - mx * mx) + (eyy - my * my) + C2));
                const size_t i = (size_t(py) * w + px) * 3 + c;
                out.ssimMap[i] = s;
                ssim += s;
                // The absolute error takes the rendered value as it is, while the squared error
                // clamps it to [0, 1] first. For x = 1.2 against y = 1, the first adds 0.2 and the
                // second nothing.
                l1 += std::fabs(x[i] - y[i]);
                const double e = std::clamp(double(x[i]), 0.0, 1.0) - y[i];
                mse += e * e;
            }
    out.means = {l1 / (3.0 * p), mse / (3.0 * p), ssim / (3.0 * p)};
    return out;
}

// Runs only the loss stage: the image goes straight into the renderer's colour buffer, with no
// splats drawn.
struct LossRig {
    Renderer renderer{gpu(), kernels(), false};
    Recorder rec{gpu(), kernels()};
    Transfer xfer{gpu()};

    LossMeans run(const std::vector<float>& rendered, const ImageRGB& truth, const Camera& cam) {
        // The buffers must be large enough before the upload. The last two arguments count
        // 16-pixel tiles, rounded up, so 23 x 19 gives 2 x 2.
        renderer.reserve(1, size_t(cam.width) * cam.height, (cam.width + 15) / 16, (cam.height + 15) / 16);
        xfer.upload(renderer.rgb, rendered.data(), rendered.size() * 4);
        renderer.setGroundTruth(truth);
        renderer.loss(rec, cam);
        // The means can be read only after the GPU has finished the recorded work.
        rec.submitAndWait();
        return renderer.lossMeans(cam);
    }
};

Camera sized(int w, int h) {
    Camera cam;
    cam.width = w;
    cam.height = h;
    return cam;
}

}  // namespace

TEST(Loss, MatchesTheDoubleReferenceAtAnOddSize) {
    // One rig serves each size in turn, so a small image also has to work after a different one
    // has used the renderer.
    LossRig rig;
    std::mt19937 rng(3);
    struct Case {
        int w, h;
    };
    // The last spans several runs of the blur kernels both ways.
    for (const Case& c : {Case{23, 19}, Case{1, 1}, Case{40, 7}, Case{2 * kSsimRun + 7, kSsimRun + 3}}) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        const Camera cam = sized(c.w, c.h);
        const size_t n = size_t(c.w) * c.h * 3;
        ImageRGB truth{c.w, c.h, std::vector<uint8_t>(n)};
        std::vector<float> rendered(n);
        // The offset runs from -0.4 to 0.4 in steps of 0.0004, and the fixed seed repeats the same
        // images in each run.
        for (size_t i = 0; i < n; ++i) {
            truth.pixels[i] = uint8_t(rng() % 256);
            // Near the truth, with values outside [0, 1] that the squared error clamps.
            rendered[i] = truth.pixels[i] / 255.0f + (int(rng() % 2001) - 1000) * 0.0004f;
        }
        const LossMeans gpuMeans = rig.run(rendered, truth, cam);
        const RefLoss ref = refLoss(rendered, truth.pixels, c.w, c.h);
        EXPECT_NEAR(gpuMeans.l1, ref.means.l1, 1e-6);
        EXPECT_NEAR(gpuMeans.mse, ref.means.mse, 1e-6);
        EXPECT_NEAR(gpuMeans.ssim, ref.means.ssim, 2e-5);
        EXPECT_NEAR(psnr(gpuMeans), -10 * std::log10(ref.means.mse), 1e-3);
        std::vector<float> map(n);
        rig.xfer.download(rig.renderer.ssimMap, map.data(), n * 4);
        // Comparing value by value catches results written to the wrong pixel or channel, which
        // the means alone would hide.
        for (size_t i = 0; i < n; ++i) ASSERT_NEAR(map[i], ref.ssimMap[i], 2e-4) << "value " << i;
    }
}

TEST(Loss, PerfectMatch) {
    LossRig rig;
    const Camera cam = sized(23, 19);
    ImageRGB truth{23, 19, std::vector<uint8_t>(23 * 19 * 3)};
    // 37 shares no factor with 256, so the pattern passes through all 256 byte values before it
    // repeats.
    for (size_t i = 0; i < truth.pixels.size(); ++i) truth.pixels[i] = uint8_t((i * 37) % 256);
    std::vector<float> rendered(truth.pixels.size());
    for (size_t i = 0; i < rendered.size(); ++i) rendered[i] = truth.pixels[i] * 0.003921569f;
    const LossMeans m = rig.run(rendered, truth, cam);
    // Equal inputs leave no error at all, so these are exact. SSIM passes through blurs and a
    // division and may be off by rounding.
    EXPECT_EQ(m.l1, 0.0);
    EXPECT_EQ(m.mse, 0.0);
    EXPECT_NEAR(m.ssim, 1.0, 1e-5);
    EXPECT_EQ(psnr(m), 100.0);
}

TEST(Loss, Psnr) {
    // The arguments are the L1, squared error and SSIM means, of which the second decides here. An
    // error of 0 has no finite logarithm and gives the cap of 100; 1e-12 would be 120 and is
    // capped too. An error of 0.01 gives 20.
    EXPECT_EQ(psnr({0, 0, 1}), 100.0);
    EXPECT_EQ(psnr({0, 1e-12, 1}), 100.0);
    EXPECT_EQ(psnr({0, 1, 1}), 0.0);
    EXPECT_NEAR(psnr({0, 0.01, 1}), 20.0, 1e-12);
}

// The image-space loss gradient against finite differences of a CPU double
// loss, and the four rasteriser backward variants against each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gpu_fixture.h"
#include "gs/gaussian_model.h"
#include "gs/kernels/raster_constants.h"
#include "gs/kernels/ssim_constants.h"
#include "gs/kernel_registry.h"
#include "gs/recorder.h"
#include "gs/renderer.h"
#include "gs/transfer.h"
#include "selftest/test_data.h"

using namespace vexa::gs;
using vexa::gs::testing::gpu;
using vexa::gs::testing::kernels;
using vexa::gs::testing::rasterLayouts;

namespace {

const double kWindow[11] = {0.00102838, 0.00759876, 0.03600077, 0.10936069, 0.21300554, 0.26601172,
                            0.21300554, 0.10936069, 0.03600077, 0.00759876, 0.00102838};

// (1 - λ)·mean|x - y| + λ·(1 - mean SSIM) in double precision; images are
// interleaved RGB of w × h.
double cpuLoss(const std::vector<double>& x, const std::vector<double>& y, int w, int h, double lambda) {
    const size_t p = size_t(w) * h;
    double l1 = 0;
    for (size_t i = 0; i < 3 * p; ++i) l1 += std::fabs(x[i] - y[i]);
    double ssim = 0;
    if (lambda != 0) {
        // Five statistics per channel, blurred along x then y, zero outside.
        std::vector<double> a(15 * p, 0), b(15 * p, 0);
        for (int c = 0; c < 3; ++c)
            for (int yy = 0; yy < h; ++yy)
                for (int xx = 0; xx < w; ++xx) {
                    double s[5] = {0, 0, 0, 0, 0};
                    for (int k = -5; k <= 5; ++k) {
                        int t = xx + k;
                        if (t < 0 || t >= w) continue;
                        double g = kWindow[k + 5], u = x[(yy * w + t) * 3 + c], v = y[(yy * w + t) * 3 + c];
                        s[0] += g * u, s[1] += g * v, s[2] += g * u * u, s[3] += g * v * v, s[4] += g * u * v;
                    }
                    for (int st = 0; st < 5; ++st) a[(3 * st + c) * p + yy * w + xx] = s[st];
                }
        for (int plane = 0; plane < 15; ++plane)
            for (int yy = 0; yy < h; ++yy)
                for (int xx = 0; xx < w; ++xx) {
                    double s = 0;
                    for (int k = -5; k <= 5; ++k) {
                        int t = yy + k;
                        if (t >= 0 && t < h) s += kWindow[k + 5] * a[plane * p + t * w + xx];
                    }
                    b[plane * p + yy * w + xx] = s;
                }
        const double C1 = 0.0001, C2 = 0.0009;
        for (int c = 0; c < 3; ++c)
            for (size_t j = 0; j < p; ++j) {
                double mx = b[c * p + j], my = b[(3 + c) * p + j], exx = b[(6 + c) * p + j], eyy = b[(9 + c) * p + j],
                       exy = b[(12 + c) * p + j];
                ssim += ((2 * mx * my + C1) * (2 * (exy - mx * my) + C2)) /
                        ((mx * mx + my * my + C1) * ((exx - mx * mx) + (eyy - my * my) + C2));
            }
    }
    return (1 - lambda) * l1 / (3.0 * p) + lambda * (1 - ssim / (3.0 * p));
}

Camera sceneCamera(int w, int h) { return makeRandomScene(1, w, h, 1).camera; }

}  // namespace

// Odd sizes: partial tiles, every pixel of the small one near a border; the
// larger spans several runs of the blur kernels both ways.
TEST(LossGradient, MatchesFiniteDifferencesOfTheCpuLoss) {
    struct Size {
        int w, h;
        bool seamsOnly;
    };
    for (const Size& size : {Size{23, 19, false}, Size{2 * kSsimRun + 7, kSsimRun + 3, true}}) {
        const int w = size.w, h = size.h;
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        const size_t p = size_t(w) * h;
        // Every value of the small size; of the larger, a sample of those
        // within a window of a seam between two runs.
        const auto nearSeam = [](int v) {
            return v >= kSsimRun - 6 && (v % kSsimRun < 6 || v % kSsimRun >= kSsimRun - 6);
        };
        const auto checked = [&](size_t i) {
            const int px = int(i / 3 % size_t(w)), py = int(i / 3 / size_t(w));
            return !size.seamsOnly || ((nearSeam(px) || nearSeam(py)) && i % 41 == 0);
        };
        Camera cam = sceneCamera(w, h);
        std::mt19937 rng(17);
        ImageRGB truth{w, h, std::vector<uint8_t>(3 * p)};
        for (auto& b : truth.pixels) b = uint8_t(rng() % 256);
        std::vector<float> x(3 * p), alpha(p);
        std::vector<double> y(3 * p);
        for (size_t i = 0; i < 3 * p; ++i) {
            y[i] = double(float(truth.pixels[i]) * 0.003921569f);
            // Keep every value away from its truth so |x - y| is differentiable.
            float v;
            do v = float(rng() % 1200) / 1000.0f;
            while (std::fabs(v - y[i]) < 2e-3);
            x[i] = v;
        }
        for (auto& a : alpha) a = float(rng() % 1000) / 999.0f;

        struct Case {
            float lambda;
            float bg[3];
        };
        const Case cases[] = {{0, {0, 0, 0}}, {0.2f, {0, 0, 0}}, {1, {0, 0, 0}}, {0.2f, {0.2f, 0.5f, 0.8f}}};
        Renderer renderer(gpu(), kernels(), true);
        renderer.reserve(1, p, (w + 15) / 16, (h + 15) / 16);
        Transfer xfer(gpu());
        Recorder rec(gpu(), kernels());
        for (const Case& c : cases) {
            SCOPED_TRACE("lambda " + std::to_string(c.lambda) + (c.bg[2] != 0 ? ", coloured background" : ""));
            renderer.setGroundTruth(truth);
            xfer.upload(renderer.rgb, x.data(), 12 * p);
            xfer.upload(renderer.alpha, alpha.data(), 4 * p);
            renderer.loss(rec, cam);  // ground truth and SSIM statistics
            renderer.recordLossGradient(rec, cam, c.lambda, c.bg);
            rec.submitAndWait();
            std::vector<float> gRgb(3 * p), gAlpha(p);
            xfer.download(renderer.dRgb, gRgb.data(), 12 * p);
            xfer.download(renderer.dAlpha, gAlpha.data(), 4 * p);

            std::vector<double> xd(x.begin(), x.end());
            const double eps = 1e-5;
            double worst = 0, scale = 0;
            for (size_t i = 0; i < 3 * p; ++i) {
                if (!checked(i)) continue;
                const double keep = xd[i];
                xd[i] = keep + eps;
                double plus = cpuLoss(xd, y, w, h, c.lambda);
                xd[i] = keep - eps;
                double minus = cpuLoss(xd, y, w, h, c.lambda);
                xd[i] = keep;
                double numeric = (plus - minus) / (2 * eps);
                worst = std::max(worst, std::fabs(numeric - gRgb[i]));
                scale = std::max(scale, std::fabs(numeric));
            }
            EXPECT_GT(scale, 1e-5);
            EXPECT_LT(worst, 2e-3 * scale) << "worst " << worst << " of " << scale;

            // The background path: the composite adds max(1 - A, 0)·background.
            for (size_t j = 0; j < p; j += 7) {
                double want = 0;
                if (c.bg[0] != 0 || c.bg[1] != 0 || c.bg[2] != 0)
                    for (int ch = 0; ch < 3; ++ch) want -= double(gRgb[3 * j + ch]) * c.bg[ch];
                EXPECT_NEAR(gAlpha[j], want, 1e-7 + 1e-5 * std::fabs(want)) << "pixel " << j;
            }
        }
    }
}

// Both layouts of the SSIM kernels give the same SSIM map, loss gradient and
// opacity gradient, at sizes smaller than the window, not a multiple of a run
// (kSsimRun) or of a workgroup (64), and larger than both.
TEST(LossGradient, VectorLayoutsAgree) {
    std::vector<VectorLayout> layouts = {VectorLayout::Floats};
    if (vectorLayout(gpu().info) == VectorLayout::Vec3) layouts.push_back(VectorLayout::Vec3);
    struct Case {
        int w, h;
    };
    const Case cases[] = {{1, 1}, {7, 5}, {23, 19}, {16, 64}, {70, 33}, {130, 67}};
    const float bg[3] = {0.2f, 0.5f, 0.8f};
    Renderer renderer(gpu(), kernels(), true);
    Transfer xfer(gpu());
    Recorder rec(gpu(), kernels());
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        const size_t p = size_t(c.w) * c.h;
        const Camera cam = sceneCamera(c.w, c.h);
        ImageRGB truth{c.w, c.h, std::vector<uint8_t>(3 * p)};
        for (auto& b : truth.pixels) b = uint8_t(rng() % 256);
        std::vector<float> x(3 * p), alpha(p);
        for (auto& v : x) v = float(rng() % 1200) / 1000.0f;
        for (auto& a : alpha) a = float(rng() % 1100) / 1000.0f;  // some above 1: no background there
        renderer.reserve(1, p, (c.w + 15) / 16, (c.h + 15) / 16);
        std::vector<float> reference;
        for (VectorLayout layout : layouts) {
            SCOPED_TRACE(embeddedShader(ssimKernels(layout).statsX).name);
            renderer.vectorLayout = layout;
            renderer.setGroundTruth(truth);
            xfer.upload(renderer.rgb, x.data(), 12 * p);
            xfer.upload(renderer.alpha, alpha.data(), 4 * p);
            renderer.loss(rec, cam);
            renderer.recordLossGradient(rec, cam, 0.2f, bg);
            rec.submitAndWait();
            std::vector<float> got(7 * p);  // SSIM map, dRgb, dAlpha
            xfer.download(renderer.ssimMap, got.data(), 12 * p);
            xfer.download(renderer.dRgb, got.data() + 3 * p, 12 * p);
            xfer.download(renderer.dAlpha, got.data() + 6 * p, 4 * p);
            if (reference.empty()) {
                reference = got;
                continue;
            }
            for (size_t k = 0; k < got.size(); ++k)
                ASSERT_NEAR(got[k], reference[k], 1e-6f * std::max(1.0f, std::fabs(reference[k]))) << "value " << k;
        }
    }
}

// A random scene projected and rendered, with its loss gradient recorded.
struct RasterRig {
    int w = 64, h = 48;
    uint32_t n = 60;
    TestScene scene = makeRandomScene(n, w, h, 99);
    const Camera& cam = scene.camera;
    Renderer renderer{gpu(), kernels(), true};
    Recorder rec{gpu(), kernels()};
    Transfer xfer{gpu()};
    GaussianModel model;

    RasterRig() : RasterRig(64, 48, 60) {}
    // opacityLogit, when finite, replaces every splat's.
    RasterRig(int width, int height, uint32_t count, float opacityLogit = NAN) : w(width), h(height), n(count) {
        if (std::isfinite(opacityLogit)) scene.splats.opacity.assign(n, opacityLogit);
        renderer.reserve(n, size_t(w) * h, (w + 15) / 16, (h + 15) / 16);
        model.allocate(gpu(), n, true);
        model.upload(xfer, scene.splats, nullptr);
        renderer.setGroundTruth(makeTestImage(w, h));
        const float bg[3] = {0.2f, 0.5f, 0.8f};
        const uint32_t pairs = renderer.project(rec, model, n, cam, 3);
        EXPECT_GT(pairs, 0u);
        renderer.rasterize(rec, model, n, cam, pairs, bg);
        renderer.loss(rec, cam);
        renderer.recordLossGradient(rec, cam, 0.2f, bg);
        rec.submitAndWait();
    }
};

// Every rasteriser layout composites the same pixels: a sparse scene in whole
// tiles, and a dense one in tiles cut by the image's edges whose pixels run
// out of transmittance (where compositing stops).
TEST(RasterForward, VariantsAgree) {
    struct Case {
        int w, h;
        uint32_t n;
        bool saturates;
    };
    for (const Case& c : {Case{64, 48, 60, false}, Case{70, 37, 1500, true}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        RasterRig rig(c.w, c.h, c.n);
        const size_t p = size_t(rig.w) * rig.h;
        std::vector<float> reference;
        for (const std::string& layout : rasterLayouts()) {
            SCOPED_TRACE(layout);
            rig.renderer.recordRasterForward(rig.rec, rig.cam, kernelId("rasterize_forward:" + layout));
            rig.rec.submitAndWait();
            std::vector<float> got(6 * p);
            rig.xfer.download(rig.renderer.rgb, got.data(), 12 * p);
            rig.xfer.download(rig.renderer.alpha, got.data() + 3 * p, 4 * p);
            rig.xfer.download(rig.renderer.transmittance, got.data() + 4 * p, 4 * p);
            rig.xfer.download(rig.renderer.stopIndex, got.data() + 5 * p, 4 * p);  // compared as bits
            if (reference.empty()) {
                reference = got;
                const auto spent = std::count_if(got.begin() + 4 * p, got.begin() + 5 * p,
                                                 [](float t) { return t < kMinTransmittance; });
                EXPECT_EQ(spent > 0, c.saturates) << spent << " pixels ran out of transmittance";
                continue;
            }
            for (size_t k = 0; k < got.size(); ++k) {
                if (k >= 5 * p)
                    EXPECT_EQ(std::memcmp(&got[k], &reference[k], 4), 0) << "stop index of pixel " << k - 5 * p;
                else
                    EXPECT_NEAR(got[k], reference[k], 1e-6f) << "value " << k;
            }
        }
    }
}

// The backward rasterisers this device can run.
std::vector<std::string> rasterBackwardVariants() {
    std::vector<std::string> variants;
    for (const std::string& layout : rasterLayouts())
        for (int na : {1, 0})
            if (!na || gpu().info.nativeFloatAtomics)
                variants.push_back("rasterize_backward:" + layout + ",NATIVE_ATOMIC=" + std::to_string(na));
    return variants;
}

// Runs every backward layout on the rig and expects the same gradients.
void expectBackwardVariantsAgree(RasterRig& rig) {
    Renderer& renderer = rig.renderer;
    Recorder& rec = rig.rec;
    Transfer& xfer = rig.xfer;
    const Camera& cam = rig.cam;
    const uint32_t n = rig.n;
    const std::vector<std::string> variants = rasterBackwardVariants();
    ASSERT_FALSE(variants.empty());

    const GpuBuffer* outputs[4] = {&renderer.dUv, &renderer.dConic, &renderer.dOpacity, &renderer.dColor};
    const size_t floats[4] = {2, 3, 1, 3};
    std::vector<std::vector<float>> reference;
    for (const std::string& name : variants) {
        SCOPED_TRACE(name);
        renderer.recordRasterBackward(rec, cam, n, kernelId(name));
        rec.submitAndWait();
        for (int o = 0; o < 4; ++o) {
            std::vector<float> got(n * floats[o]);
            xfer.download(*outputs[o], got.data(), got.size() * 4);
            if (reference.size() < 4) {
                size_t nonZero = 0;
                for (float v : got) nonZero += v != 0 && std::isfinite(v);
                EXPECT_GT(nonZero, got.size() / 4) << "output " << o << " is mostly zero";
                reference.push_back(got);
                continue;
            }
            float scale = 0;
            for (float v : reference[o]) scale = std::max(scale, std::fabs(v));
            for (size_t k = 0; k < got.size(); ++k) {
                const float a = got[k], b = reference[o][k];
                EXPECT_LE(std::fabs(a - b), 1e-5f * std::max(std::fabs(a), std::fabs(b)) + 1e-7f * scale)
                    << "output " << o << " element " << k;
            }
        }
    }
}

// Every backward layout gives the same gradients: a sparse scene in whole
// tiles; a dense one in tiles cut by the image's edges whose pixels run out
// of transmittance; and faint splats, whose alpha passes the least composited
// only near their centres (where the walk's reach tests are tightest).
TEST(RasterBackward, VariantsAgree) {
    struct Case {
        int w, h;
        uint32_t n;
        float opacityLogit;
    };
    for (const Case& c : {Case{64, 48, 60, NAN}, Case{70, 37, 1500, NAN}, Case{48, 32, 800, -5.0f}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        RasterRig rig(c.w, c.h, c.n, c.opacityLogit);
        expectBackwardVariantsAgree(rig);
    }
}

// A splat's colour gradient sums its weights times the image gradient over the
// pixels it composites, and a pixel's weights sum to its alpha: so the colour
// gradients of all splats sum to the image gradient weighted by alpha, whatever
// workgroup takes which tile. Over many tiles, handed out to the workgroups
// one at a time, with splats at the image's edges.
TEST(RasterBackward, ColourGradientsSumToTheAlphaWeightedImageGradient) {
    RasterRig rig(150, 100, 400);
    const size_t p = size_t(rig.w) * rig.h;
    std::vector<float> dRgb(3 * p), alpha(p), dColor(3 * size_t(rig.n));
    rig.xfer.download(rig.renderer.dRgb, dRgb.data(), 12 * p);
    rig.xfer.download(rig.renderer.alpha, alpha.data(), 4 * p);
    double expected[3] = {0, 0, 0}, magnitude = 0;
    for (size_t q = 0; q < p; ++q)
        for (int c = 0; c < 3; ++c) {
            expected[c] += double(dRgb[3 * q + c]) * alpha[q];
            magnitude += std::fabs(double(dRgb[3 * q + c]) * alpha[q]);
        }
    ASSERT_GT(magnitude, 0.0);
    for (const std::string& name : rasterBackwardVariants()) {
        SCOPED_TRACE(name);
        rig.renderer.recordRasterBackward(rig.rec, rig.cam, rig.n, kernelId(name));
        rig.rec.submitAndWait();
        rig.xfer.download(rig.renderer.dColor, dColor.data(), 4 * dColor.size());
        double sum[3] = {0, 0, 0};
        for (size_t k = 0; k < dColor.size(); ++k) sum[k % 3] += dColor[k];
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(sum[c], expected[c], 1e-5 * magnitude) << "channel " << c;
    }
}

TEST(RasterBackward, RenderOnlyRendererRefuses) {
    Renderer renderer(gpu(), kernels(), false);
    Recorder rec(gpu(), kernels());
    GaussianModel model;
    const float bg[3] = {0, 0, 0};
    try {
        renderer.lossAndBackward(rec, model, 0, sceneCamera(16, 16), 0, LossWeights{}, bg, false);
        ADD_FAILURE();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "lossAndBackward on a render-only Renderer");
    }
    EXPECT_FALSE(rec.isRecording());
}

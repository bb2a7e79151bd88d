/*
 * Compares the renderer's analytic gradients with central differences of the loss. For L1, the GPU
 * gradients are set against a double-precision CPU renderer that composites fixed per-pixel splat
 * lists, so that nudging a parameter can't change which splats count. For SSIM, the loss itself is
 * rerun on the GPU with nudged base colours. GradFixture holds the GPU objects both checks use,
 * and a probe changes one parameter of the scene and puts it back before the next.
 */
#include "selftest/gradient_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "gs/gaussian_model.h"
#include "gs/quaternion.h"
#include "gs/recorder.h"
#include "gs/renderer.h"
#include "gs/spherical_harmonics.h"
#include "gs/transfer.h"
#include "selftest/report.h"
#include "selftest/test_data.h"

namespace vexa::gs {

namespace {

// One trainable renderer, model and recorder for one scene size.
struct GradFixture {
    // `count` and the picture size fix the capacity, so scenes passed to the methods must fit
    // them.
    GradFixture(VkContext& context, KernelRegistry& kernels, size_t count, int32_t width, int32_t height)
        : ctx(context),
          registry(kernels),
          renderer(context, kernels, true),
          recorder(context, kernels),
          transfer(context) {
        model.allocate(ctx, count, true);
        renderer.reserve(count, size_t(width) * height, (width + 15) / 16, (height + 15) / 16);
    }
    ~GradFixture() { model.release(); }

    // Runs a full forward and backward pass and returns six vectors, one per parameter group, each
    // laid out like the group's own parameters. An `ssimWeight` of 0 is used for the pure L1 loss
    // and 1 for the pure SSIM loss.
    std::vector<std::vector<float>> analyticGradients(const TestScene& scene, const ImageRGB& truth, int shDegree,
                                                      const float background[3], float ssimWeight) {
        model.upload(transfer, scene.splats, nullptr);
        const uint32_t count = static_cast<uint32_t>(scene.splats.count);
        renderer.setGroundTruth(truth);
        const uint32_t pairs = renderer.project(recorder, model, count, scene.camera, shDegree);
        renderer.rasterize(recorder, model, count, scene.camera, pairs, background);
        renderer.lossAndBackward(recorder, model, count, scene.camera, shDegree, LossWeights{ssimWeight, 0, 0},
                                 background, false);
        // The gradient buffers are downloaded only after the recorded passes have finished.
        recorder.submitAndWait();
        std::vector<std::vector<float>> grads(6);
        for (size_t g = 0; g < 6; ++g) {
            grads[g].assign(count * kGroupFloats[g], 0.0f);
            if (!grads[g].empty()) transfer.download(model.grad[g], grads[g].data(), grads[g].size() * 4);
        }
        return grads;
    }

    // Forward pass and loss without gradients. It uploads the scene again on each call, which is
    // how a nudged parameter reaches the GPU. The SH degree is 1, as in the analytic pass it is
    // compared with.
    double ssimLoss(const TestScene& scene, const ImageRGB& truth, const float background[3]) {
        model.upload(transfer, scene.splats, nullptr);
        const uint32_t count = static_cast<uint32_t>(scene.splats.count);
        renderer.setGroundTruth(truth);
        const uint32_t pairs = renderer.project(recorder, model, count, scene.camera, 1);
        renderer.rasterize(recorder, model, count, scene.camera, pairs, background);
        renderer.loss(recorder, scene.camera);
        recorder.submitAndWait();
        const LossMeans m = renderer.lossMeans(scene.camera);
        // An SSIM of 0.9 gives a loss of 0.1; the L1 mean has weight zero.
        return 0.0 * m.l1 + (1.0 - m.ssim);
    }

    VkContext& ctx;
    KernelRegistry& registry;
    Renderer renderer;
    Recorder recorder;
    Transfer transfer;
    GaussianModel model;
};

// A splat after projection: centre in pixels, inverse 2D covariance (the conic), opacity after the
// sigmoid, camera-space depth and view-dependent colour. `valid` tells whether it can touch the
// picture.
struct CpuSplat {
    double u = 0, v = 0;
    double conicA = 0, conicB = 0, conicC = 0;
    double opacity = 0;
    double depth = 0;
    double color[3] = {0, 0, 0};
    bool valid = false;
};

// Projects the splats in double precision, one output per input at the same index, so the ids in
// the pixel lists remain usable after a parameter is nudged.
std::vector<CpuSplat> cpuPreprocess(const HostSplats& s, const Camera& cam) {
    const double W = cam.width, H = cam.height, fx = cam.fx, fy = cam.fy;
    double R[3][3], t[3] = {cam.t[0], cam.t[1], cam.t[2]};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) R[r][c] = cam.R[3 * r + c];
    double o[3];
    // The camera's centre in world space, -R^T t, needed for the view directions of the colours.
    for (int j = 0; j < 3; ++j) o[j] = -(R[0][j] * t[0] + R[1][j] * t[1] + R[2][j] * t[2]);

    std::vector<CpuSplat> out(s.count);
    for (size_t i = 0; i < s.count; ++i) {
        CpuSplat& cs = out[i];
        const double P[3] = {s.means[3 * i], s.means[3 * i + 1], s.means[3 * i + 2]};
        double cp[3];
        for (int r = 0; r < 3; ++r) cp[r] = R[r][0] * P[0] + R[r][1] * P[1] + R[r][2] * P[2] + t[r];
        // The floor keeps the divisions finite for splats at or behind the camera; the test on
        // cp[2] below marks those invalid.
        const double z = std::max(cp[2], 0.01);
        // Bounds x / z for the Jacobian only, as its linear approximation grows without limit far
        // off axis. The projected centre further down uses the unbounded position.
        const double txc = std::clamp(cp[0] / z, -0.65 * W / fx, 0.65 * W / fx) * z;
        const double tyc = std::clamp(cp[1] / z, -0.65 * H / fy, 0.65 * H / fy) * z;
        double T0[3], T1[3];
        for (int k = 0; k < 3; ++k) {
            // T0 and T1 are the gradients of the pixel coordinates u and v with respect to the
            // world position: the rows of the projection's Jacobian times R.
            T0[k] = R[0][k] * (fx / z) + R[2][k] * (-fx * txc / (z * z));
            T1[k] = R[1][k] * (fy / z) + R[2][k] * (-fy * tyc / (z * z));
        }
        double Rq[9];
        unitQuaternionRotation(&s.quats[4 * i], Rq);
        double sc[3];
        for (int k = 0; k < 3; ++k) sc[k] = std::exp(double(s.scales[3 * i + k]));
        double Sig[3][3];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                double v = 0;
                // World covariance Rq S^2 Rq^T, with S the exponentials of the stored log scales.
                for (int k = 0; k < 3; ++k) v += Rq[3 * r + k] * sc[k] * sc[k] * Rq[3 * c + k];
                Sig[r][c] = v;
            }
        auto quad = [&](const double* a, const double* b) {
            double v = 0;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) v += a[r] * Sig[r][c] * b[c];
            return v;
        };
        // The 2D covariance {a, b; b, c}. The 0.3 added to both variances keeps even a tiny splat
        // about half a pixel wide in standard deviation.
        const double a = quad(T0, T0) + 0.3, b = quad(T0, T1), c = quad(T1, T1) + 0.3;
        const double det = a * c - b * b;
        const double detF = std::max(det, 1e-12);
        const double mid = (a + c) / 2;
        // Larger eigenvalue of the 2D covariance. For a = 4.3, b = 0, c = 1.3: mid is 2.8, the
        // determinant 5.59, the root of 7.84 - 5.59 is 1.5, and lmax is 4.3.
        const double lmax = mid + std::sqrt(std::max(mid * mid - detF, 0.0));
        const double extent = lmax < 1e-12 ? 3e-6 : 3 * std::sqrt(lmax);
        cs.u = fx * cp[0] / z + cam.cx;
        cs.v = fy * cp[1] / z + cam.cy;
        cs.opacity = 1 / (1 + std::exp(-double(s.opacity[i])));
        // The distance, in standard deviations, at which the splat's alpha falls to 1/255: about
        // 3.33 for opacity 1. A splat fainter than 1/255 gets 0, so its radii are 0 and it is
        // invalid.
        const double k = 255 * cs.opacity < 1 ? 0 : std::sqrt(2 * std::log(255 * cs.opacity));
        const double rx = std::min(std::sqrt(std::max(a, 0.0)) * k, extent);
        const double ry = std::min(std::sqrt(std::max(c, 0.0)) * k, extent);
        // Beyond depth and a usable determinant, the box of half-size rx, ry around the centre
        // must overlap the picture.
        cs.valid = cp[2] > 0.01 && det > 1e-12 && rx > 0 && ry > 0 && cs.u + rx > 0 && cs.u - rx < W && cs.v + ry > 0 &&
                   cs.v - ry < H;
        // Inverse of a symmetric 2 x 2 matrix: swap the diagonal, negate b, divide by the
        // determinant.
        cs.conicA = c / detF;
        cs.conicB = -b / detF;
        cs.conicC = a / detF;
        cs.depth = cp[2];

        double d[3] = {P[0] - o[0], P[1] - o[1], P[2] - o[2]};
        const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        const double X = d[0] / len, Y = d[1] / len, Z = d[2] / len;
        double B[16];
        shBasis(X, Y, Z, B);
        for (int ch = 0; ch < 3; ++ch) {
            double sum = B[0] * s.shDc[3 * i + ch];
            // Evaluates degree 2 whatever the caller wants: the base term and 8 more, from
            // shRest's 15 RGB triples per splat. The L1 check must therefore take its analytic
            // gradients at degree 2.
            for (int kk = 1; kk < 9; ++kk) sum += B[kk] * s.shRest[45 * i + 3 * (kk - 1) + ch];
            cs.color[ch] = std::max(sum + 0.5, 0.0);
        }
    }
    return out;
}

using PixelLists = std::vector<std::vector<uint32_t>>;

// Mean absolute error of the picture composited front to back from `lists`. The lists come from
// the unperturbed scene and are not rebuilt here, since a splat entering or leaving a pixel would
// make the loss jump and spoil the finite difference.
double cpuL1Loss(const HostSplats& splats, const Camera& cam, const ImageRGB& truth, const float bg[3],
                 const PixelLists& lists) {
    const std::vector<CpuSplat> rec = cpuPreprocess(splats, cam);
    const int W = cam.width, H = cam.height;
    double sum = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double T = 1, A = 0, C[3] = {0, 0, 0};
            for (uint32_t id : lists[size_t(y) * W + x]) {
                const CpuSplat& s = rec[id];
                const double dx = x + 0.5 - s.u, dy = y + 0.5 - s.v;
                const double power = -0.5 * (2 * s.conicB * dx * dy + s.conicA * dx * dx + s.conicC * dy * dy);
                const double h = std::exp(std::min(power, 0.0));
                double alpha, next;
                // Alpha is capped at 0.999, so some light still passes; in the capped branch small
                // changes of opacity or shape have no effect on the loss.
                if (h * s.opacity < 0.999) {
                    alpha = h * s.opacity;
                    next = T * (1 - alpha);
                } else {
                    alpha = 0.999;
                    next = T * 0.0010000000000000009;
                }
                for (int c = 0; c < 3; ++c) C[c] += s.color[c] * alpha * T;
                A += alpha * T;
                T = next;
            }
            // What the splats leave uncovered shows the background; the floor absorbs rounding
            // that takes A above 1.
            const double weight = std::max(1 - A, 0.0);
            for (int c = 0; c < 3; ++c)
                sum += std::fabs(bg[c] * weight + C[c] - truth.pixels[(size_t(y) * W + x) * 3 + c] / 255.0);
        }
    return sum / (double(W) * 3 * H);
}

// Records, for each pixel, the ids of the splats that contribute to it, nearest first. The cutoffs
// applied here are the ones cpuL1Loss leaves out.
PixelLists freezePixelLists(const TestScene& scene) {
    const std::vector<CpuSplat> rec = cpuPreprocess(scene.splats, scene.camera);
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < rec.size(); ++i)
        if (rec[i].valid) order.push_back(i);
    // Splats of equal depth keep their index order, which makes the lists repeatable.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return rec[a].depth < rec[b].depth; });
    const int W = scene.camera.width, H = scene.camera.height;
    PixelLists lists(size_t(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double T = 1;
            for (uint32_t id : order) {
                const CpuSplat& s = rec[id];
                const double dx = x + 0.5 - s.u, dy = y + 0.5 - s.v;
                const double power = -0.5 * (2 * s.conicB * dx * dy + s.conicA * dx * dx + s.conicC * dy * dy);
                if (power > 0) continue;
                const double a = s.opacity * std::exp(power);
                double factor;
                if (a < 0.999) {
                    // A contribution under 1/255 is dropped and does not dim the splats behind it.
                    if (a < 0.00392156862745098) continue;
                    factor = 1 - a;
                } else {
                    factor = 0.0010000000000000009;
                }
                T *= factor;
                lists[size_t(y) * W + x].push_back(id);
                // Tested after the splat is listed, so the one that crosses the limit still
                // counts. Two capped splats take T from 1 to 0.001 to 0.000001, and the walk ends
                // with both in the list.
                if (T < 1e-4) break;
            }
        }
    return lists;
}

// Flat indices of a group ordered by |gradient|, largest first.
std::vector<size_t> byMagnitude(const std::vector<float>& g) {
    std::vector<size_t> order(g.size());
    std::iota(order.begin(), order.end(), size_t(0));
    // Probing the largest gradients keeps the relative error meaningful, as tiny ones drown in
    // rounding.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return std::fabs(g[a]) > std::fabs(g[b]); });
    return order;
}

}  // namespace

void checkL1Gradients(VkContext& ctx, KernelRegistry& registry, const float background[3], const char* label) {
    std::printf("gradient check (L1, frozen cutoff, CPU double reference): %s\n", label);
    TestScene scene = makeRandomScene(60, 64, 48, 99);
    const ImageRGB truth = makeTestImage(scene.camera.width, scene.camera.height);
    std::vector<std::vector<float>> analytic;
    {
        // The scope frees the GPU objects before the CPU part starts.
        GradFixture fixture(ctx, registry, scene.splats.count, scene.camera.width, scene.camera.height);
        analytic = fixture.analyticGradients(scene, truth, 2, background, 0.0f);
    }
    // Must be built before any parameter is nudged.
    const PixelLists lists = freezePixelLists(scene);

    int passedTotal = 0;
    for (size_t g = 0; g < 6; ++g) {
        const std::vector<float>& grad = analytic[g];
        if (g == 5) {
            // At degree 2, 8 coefficients x 3 channels = 24 floats per splat are active; floats 24
            // to 44 belong to the third band and must be exactly zero.
            bool zero = true;
            for (size_t i = 0; i < scene.splats.count; ++i)
                for (size_t k = 24; k < 45; ++k)
                    if (!(grad[45 * i + k] == 0.0f)) zero = false;
            report(zero, "inactive SH bands have zero gradient");
        }
        const std::vector<size_t> order = byMagnitude(grad);
        // A reference into the scene, so the nudges below reach cpuL1Loss.
        std::vector<float>& params = scene.splats.group(g);
        int within = 0;
        double worst = 0;
        // Takes ranks 0, 2, up to 18: ten probes from the twenty largest gradients.
        for (size_t e = 0; e < 20 && e < order.size(); e += 2) {
            const size_t k = order[e];
            const float p = params[k];
            params[k] = p + 0.001f;
            const double plus = cpuL1Loss(scene.splats, scene.camera, truth, background, lists);
            params[k] = p - 0.001f;
            const double minus = cpuL1Loss(scene.splats, scene.camera, truth, background, lists);
            params[k] = p;
            // Twice the float value of 0.001 written in double, since the step is added as a
            // float.
            const double numeric = (plus - minus) / 0.0020000000949949026;
            // The floor stops a numeric gradient near zero from blowing up the ratio.
            const double rel = std::fabs(numeric - double(grad[k])) / std::max(1e-6, std::fabs(numeric));
            worst = std::max(worst, rel);
            if (rel < 0.02) {
                ++within;
            } else {
                std::printf("      %s[%zu]: analytic %.6e numeric %.6e\n", kGroupNames[g], k, double(grad[k]), numeric);
            }
        }
        char text[128];
        std::snprintf(text, sizeof text, "%-8s %d/%d within 2%% (worst %.2f%%)", kGroupNames[g], within, 10,
                      worst * 100);
        // One probe of ten may miss: the absolute value and the clamps have kinks, where a central
        // difference straddles two slopes.
        report(within >= 9, text);
        passedTotal += within;
    }
    std::printf("    %d/%d checks passed\n", passedTotal, 60);
}

// Perturbs only base colours. They don't move a splat or alter its opacity, so the GPU's own
// cutoffs and depth order stay put and no frozen lists are needed.
void checkSsimGradient(VkContext& ctx, KernelRegistry& registry) {
    std::printf("gradient check: SSIM chain through colour (GPU finite differences)\n");
    TestScene scene = makeRandomScene(60, 64, 48, 99);
    const ImageRGB truth = makeTestImage(scene.camera.width, scene.camera.height);
    // Stays alive for the whole check, as each probe renders twice more with it.
    GradFixture fixture(ctx, registry, scene.splats.count, scene.camera.width, scene.camera.height);
    const float black[3] = {0, 0, 0};
    const std::vector<float> dc = fixture.analyticGradients(scene, truth, 1, black, 1.0f)[4];
    const std::vector<size_t> order = byMagnitude(dc);
    int within = 0;
    for (size_t e = 0; e < 10 && e < order.size(); ++e) {
        const size_t k = order[e];
        const float p = scene.splats.shDc[k];
        scene.splats.shDc[k] = p + 0.002f;
        const double plus = fixture.ssimLoss(scene, truth, black);
        scene.splats.shDc[k] = p - 0.002f;
        const double minus = fixture.ssimLoss(scene, truth, black);
        scene.splats.shDc[k] = p;
        const double numeric = (plus - minus) / 0.004000000189989805;
        // The absolute part allows for float noise in the GPU loss: a numeric gradient of 1e-4 may
        // be off by 5e-6 + 2e-6 = 7e-6.
        if (std::fabs(numeric - double(dc[k])) <= 0.05 * std::fabs(numeric) + 2e-6) {
            ++within;
        } else {
            std::printf("      sh_dc[%zu]: analytic %.6e numeric %.6e\n", k, double(dc[k]), numeric);
        }
    }
    const std::string text = "sh_dc under SSIM: " + std::to_string(within) + "/10 within 5%";
    report(within >= 9, text.c_str());
}

}  // namespace vexa::gs

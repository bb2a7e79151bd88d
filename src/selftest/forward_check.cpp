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

namespace vexa::gs {

namespace {

struct CpuSplat {
    float u = 0, v = 0;
    float conic[3] = {0, 0, 0};
    float opacity = 0;
    float depth = 0;
    float color[3] = {0, 0, 0};
    bool valid = false;
};

// The 16 real SH basis functions of a unit direction, single precision.
void shBasis(float X, float Y, float Z, float B[16]) {
    const float xx = X * X, yy = Y * Y, zz = Z * Z;
    B[0] = 0.282094806f;
    B[1] = -0.488602519f * Y;
    B[2] = 0.488602519f * Z;
    B[3] = -0.488602519f * X;
    B[4] = 1.09254849f * X * Y;
    B[5] = -1.09254849f * Y * Z;
    B[6] = 0.31539157f * (2 * zz - xx - yy);
    B[7] = -1.09254849f * X * Z;
    B[8] = 0.546274245f * (xx - yy);
    B[9] = -0.590043604f * Y * (3 * xx - yy);
    B[10] = 2.89061141f * X * Y * Z;
    B[11] = -0.457045794f * Y * (4 * zz - xx - yy);
    B[12] = 0.373176336f * Z * (2 * zz - 3 * xx - 3 * yy);
    B[13] = -0.457045794f * X * (4 * zz - xx - yy);
    B[14] = 1.44530571f * Z * (xx - yy);
    B[15] = -0.590043604f * X * (xx - 3 * yy);
}

float dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

CpuSplat preprocess(const HostSplats& s, size_t i, const Camera& cam, int32_t degree) {
    const float W = static_cast<float>(cam.width), H = static_cast<float>(cam.height);
    const float* r0 = cam.R;
    const float* r1 = cam.R + 3;
    const float* r2 = cam.R + 6;
    const float* P = &s.means[3 * i];
    CpuSplat out;
    const float x = dot3(r0, P) + cam.t[0], y = dot3(r1, P) + cam.t[1], z = dot3(r2, P) + cam.t[2];
    const float zc = std::max(z, 0.01f);
    out.u = cam.fx * x / zc + cam.cx;
    out.v = cam.fy * y / zc + cam.cy;
    const float limX = 0.65f * W / cam.fx, limY = 0.65f * H / cam.fy;
    const float xc = std::clamp(x / zc, -limX, limX) * zc;
    const float yc = std::clamp(y / zc, -limY, limY) * zc;

    double q[4] = {s.quats[4 * i], s.quats[4 * i + 1], s.quats[4 * i + 2], s.quats[4 * i + 3]};
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (n > 0)
        for (double& c : q) c /= n;
    const double qw = q[0], qx = q[1], qy = q[2], qz = q[3];
    const double Rq[9] = {1 - 2 * (qy * qy + qz * qz), 2 * (qx * qy - qw * qz),     2 * (qx * qz + qw * qy),
                          2 * (qx * qy + qw * qz),     1 - 2 * (qx * qx + qz * qz), 2 * (qy * qz - qw * qx),
                          2 * (qx * qz - qw * qy),     2 * (qy * qz + qw * qx),     1 - 2 * (qx * qx + qy * qy)};
    float M[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) M[3 * r + c] = static_cast<float>(Rq[3 * r + c]) * std::exp(s.scales[3 * i + c]);
    float Sigma[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) Sigma[3 * r + c] = dot3(&M[3 * r], &M[3 * c]);

    float J0[3], J1[3];
    for (int k = 0; k < 3; ++k) {
        J0[k] = (cam.fx / zc) * r0[k] - (cam.fx * xc / (zc * zc)) * r2[k];
        J1[k] = (cam.fy / zc) * r1[k] - (cam.fy * yc / (zc * zc)) * r2[k];
    }
    float SJ0[3], SJ1[3];
    for (int r = 0; r < 3; ++r) {
        SJ0[r] = dot3(&Sigma[3 * r], J0);
        SJ1[r] = dot3(&Sigma[3 * r], J1);
    }
    const float a = dot3(J0, SJ0) + 0.3f, b = dot3(J0, SJ1), c = dot3(J1, SJ1) + 0.3f;
    const float det = a * c - b * b;
    const float d = std::max(det, 1e-12f);
    out.conic[0] = c / d;
    out.conic[1] = -b / d;
    out.conic[2] = a / d;
    const float m = (a + c) * 0.5f;
    const float disc = m * m - d;
    const float lambda = m + (disc < 0 ? 0.0f : std::sqrt(disc));
    const float r3 = lambda < 1e-12f ? 3e-6f : 3.0f * std::sqrt(lambda);
    const float o = 1.0f / (std::exp(-s.opacity[i]) + 1.0f);
    const float k = 255.0f * o < 1.0f ? 0.0f : std::sqrt(2.0f * std::log(255.0f * o));
    const float rx = std::min(r3, k * (a > 0 ? std::sqrt(a) : 0.0f));
    const float ry = std::min(r3, k * (c > 0 ? std::sqrt(c) : 0.0f));
    out.opacity = o;
    out.depth = z;
    out.valid = z > 0.01f && z < 10000.0f && det > 1e-12f && r3 < 2.0f * std::max(W, H) && rx > 0 && ry > 0 &&
                out.u + rx > 0 && out.u - rx < W && out.v + ry > 0 && out.v - ry < H;

    float D[3];
    for (int j = 0; j < 3; ++j) D[j] = P[j] + (cam.R[j] * cam.t[0] + cam.R[3 + j] * cam.t[1] + cam.R[6 + j] * cam.t[2]);
    const float len = std::sqrt(dot3(D, D));
    for (float& e : D) e = len > 1e-20f ? e / len : 0.0f;
    float B[16];
    shBasis(D[0], D[1], D[2], B);
    const int K = (degree + 1) * (degree + 1);
    for (int ch = 0; ch < 3; ++ch) {
        float sum = s.shDc[3 * i + ch] * B[0];
        for (int kk = 1; kk < K; ++kk) sum += s.shRest[45 * i + 3 * (kk - 1) + ch] * B[kk];
        out.color[ch] = std::max(sum + 0.5f, 0.0f);
    }
    return out;
}

}  // namespace

std::vector<float> cpuRender(const TestScene& scene, int32_t shDegree) {
    const HostSplats& s = scene.splats;
    const Camera& cam = scene.camera;
    const int32_t degree = std::clamp(shDegree, 0, 3);
    std::vector<CpuSplat> splats(s.count);
    std::vector<size_t> order;
    for (size_t i = 0; i < s.count; ++i) {
        splats[i] = preprocess(s, i, cam, degree);
        if (splats[i].valid) order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return splats[a].depth < splats[b].depth; });

    std::vector<float> image(static_cast<size_t>(cam.width) * cam.height * 3, 0.0f);
    for (int32_t y = 0; y < cam.height; ++y)
        for (int32_t x = 0; x < cam.width; ++x) {
            const float qx = x + 0.5f, qy = y + 0.5f;
            float T = 1.0f;
            float C[3] = {0, 0, 0};
            for (size_t id : order) {
                const CpuSplat& sp = splats[id];
                const float dx = qx - sp.u, dy = qy - sp.v;
                const float power =
                    -0.5f * (2 * sp.conic[1] * dx * dy + sp.conic[0] * dx * dx + sp.conic[2] * dy * dy);
                if (power > 0) continue;
                float a = sp.opacity * std::exp(power);
                float oneMinus;
                if (a >= 0.999f) {
                    a = 0.999f;
                    oneMinus = 0.0009999871f;
                } else {
                    if (a < 0.003921569f) continue;
                    oneMinus = 1.0f - a;
                }
                for (int ch = 0; ch < 3; ++ch) C[ch] += sp.color[ch] * (a * T);
                T *= oneMinus;
                if (T < 0.0001f) break;
            }
            float* px = &image[(static_cast<size_t>(y) * cam.width + x) * 3];
            for (int ch = 0; ch < 3; ++ch) px[ch] = C[ch];
        }
    return image;
}

void checkForwardRender(VkContext& ctx, KernelRegistry& registry, int32_t shDegree) {
    const TestScene scene = makeRandomScene(3000, 200, 150, static_cast<uint32_t>(shDegree + 7));
    const Camera& cam = scene.camera;
    std::vector<float> gpu;
    {
        Renderer renderer(ctx, registry, true);
        Recorder rec(ctx, registry);
        Transfer xfer(ctx);
        GaussianModel model;
        model.allocate(ctx, 3000, true);
        renderer.reserve(3000, static_cast<size_t>(cam.width) * cam.height, (cam.width + 15) / 16,
                         (cam.height + 15) / 16);
        model.upload(xfer, scene.splats, nullptr);
        const uint32_t pairs = renderer.project(rec, model, 3000, cam, shDegree);
        const float black[3] = {0, 0, 0};
        renderer.rasterize(rec, model, 3000, cam, pairs, black);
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
    std::snprintf(text, sizeof text, "SH degree %d: mean |diff| %.2e, max %.2e, %zu of %zu values > 2e-3 (image mean %.3f)",
                  shDegree, meanDiff, maxDiff, big, N, imageMean);
    report(meanDiff < 1e-4 && big < N / 200, text);
}

}  // namespace vexa::gs

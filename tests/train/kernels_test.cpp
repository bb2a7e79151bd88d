// The trainer's own kernels against CPU references: adam, grad_stats, add_noise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "gpu_fixture.h"
#include "gs/gpu_buffer.h"
#include "gs/kernels/push_blocks.h"
#include "gs/recorder.h"
#include "gs/transfer.h"

namespace vexa::gs {
namespace {

using testing::gpu;
using testing::kernels;

// Copies the vector into a new device-local buffer, sized from T so that the int32 `valid` flags
// go through the same path as the floats. The kernels change their buffers in place, so the CPU
// vectors stay as the "before" state, and a test that runs several variants uploads again for
// each.
template <typename T>
GpuBuffer upload(const std::vector<T>& values, const char* name) {
    GpuBuffer b(gpu(), values.size() * sizeof(T), MemoryKind::DeviceLocal, name);
    Transfer(gpu()).upload(b, values.data(), values.size() * sizeof(T));
    return b;
}

// Here n counts floats, not bytes or splats: a buffer with three values a splat needs 3 * n, and n
// must not exceed what the buffer holds.
std::vector<float> download(const GpuBuffer& b, size_t n) {
    std::vector<float> out(n);
    Transfer(gpu()).download(b, out.data(), n * 4);
    return out;
}

// Advances s in place and returns a value in [-1, 1). The upper 24 bits are used because they
// convert to float exactly and the low bits of such a generator repeat quickly. From seed 7 the
// state becomes 1025555898, the shift gives 4006077, and the result is about -0.5224.
float lcg(uint32_t& s) {
    s = s * 1664525u + 1013904223u;
    return static_cast<float>(s >> 8) / 16777216.0f * 2.0f - 1.0f;
}

TEST(TrainKernelsTest, AdamMatchesReferenceAndIgnoresNonFiniteGradients) {
    const size_t n = 1000;
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> p(n), g(n), m(n), v(n);
    uint32_t seed = 7;
    for (size_t i = 0; i < n; ++i) {
        p[i] = lcg(seed);
        g[i] = lcg(seed) * 0.1f;
        m[i] = lcg(seed) * 0.01f;
        v[i] = std::abs(lcg(seed)) * 1e-4f;
    }
    // Values 3, 4 and 5 get the three kinds of non-finite gradient and value 6 a plain zero.
    // Copying the moments and parameter of value 3 to the others leaves the gradient as their one
    // difference, which the exact comparison at the end relies on.
    g[3] = std::numeric_limits<float>::quiet_NaN();
    g[4] = inf;
    g[5] = -inf;
    g[6] = 0.0f;
    m[6] = m[3], m[4] = m[3], m[5] = m[3];
    v[6] = v[3], v[4] = v[3], v[5] = v[3];
    p[6] = p[3], p[4] = p[3], p[5] = p[3];

    // The last two fields are the bias corrections of step one: 1 - 0.9 = 0.1 for the first
    // moment, and sqrt(1 - 0.999) for the second. The second already holds the root, so it divides
    // sqrt(v), not v.
    const AdamPush push{static_cast<uint32_t>(n), 0.01f, 0.9f, 0.999f, 1e-15f, 0.1f, std::sqrt(0.001f)};
    GpuBuffer bp = upload(p, "params"), bg = upload(g, "grad"), bm = upload(m, "adam_m"), bv = upload(v, "adam_v");
    Recorder rec(gpu(), kernels());
    rec.dispatch1D("adam", {bp, bg, bm, bv}, &push, sizeof push, n);
    rec.submitAndWait();
    const std::vector<float> gp = download(bp, n), gm = download(bm, n), gv = download(bv, n);

    for (size_t i = 0; i < n; ++i) {
        // A non-finite gradient counts as zero, which does not skip the value: its moments still
        // decay and its parameter still moves by the old momentum.
        float gi = std::isfinite(g[i]) ? g[i] : 0.0f;
        const float mi = std::fma(push.beta1, m[i], (1.0f - push.beta1) * gi);
        const float vi = std::fma(push.beta2, v[i], ((1.0f - push.beta2) * gi) * gi);
        const float pi = p[i] - (push.lr / push.bc1) * mi / (std::sqrt(vi) / push.bc2 + push.epsilon);
        // Each tolerance has an absolute part for values near zero and a relative part. The second
        // moment starts at 1e-4 or less, so its absolute part must be far smaller or the check
        // would accept nearly anything.
        ASSERT_NEAR(gm[i], mi, 1e-7f + 1e-6f * std::abs(mi)) << i;
        ASSERT_NEAR(gv[i], vi, 1e-10f + 1e-6f * vi) << i;
        ASSERT_NEAR(gp[i], pi, 1e-6f + 1e-5f * std::abs(pi)) << i;
    }
    // Both sides come from the GPU, so rounding is no excuse for a difference. A NaN that leaked
    // into the state would fail too, since NaN is unequal to itself.
    for (size_t i : {3, 4, 5}) {
        EXPECT_EQ(gp[i], gp[6]) << i;  // exactly as for a zero gradient
        EXPECT_EQ(gm[i], gm[6]);
        EXPECT_EQ(gv[i], gv[6]);
    }
}

// With zero moments the bias corrections cancel the betas, leaving a step of lr times the sign of
// the gradient. For 0.5: m = 0.05 and v = 0.00025, so m / 0.1 = 0.5 and sqrt(v) / sqrt(0.001) =
// 0.5, and the parameter goes from 1 to 0.99. For a zero gradient epsilon turns 0 / 0 into 0, so
// the parameter stays exactly 1.
TEST(TrainKernelsTest, AdamFirstStepMovesByTheLearningRate) {
    std::vector<float> p = {1.0f, 1.0f, 1.0f}, g = {0.5f, -2.0f, 0.0f}, zero(3, 0.0f);
    const AdamPush push{3, 0.01f, 0.9f, 0.999f, 1e-15f, 0.1f, std::sqrt(0.001f)};
    GpuBuffer bp = upload(p, "params"), bg = upload(g, "grad"), bm = upload(zero, "adam_m"),
              bv = upload(zero, "adam_v");
    Recorder rec(gpu(), kernels());
    rec.dispatch1D("adam", {bp, bg, bm, bv}, &push, sizeof push, 3);
    rec.submitAndWait();
    const std::vector<float> out = download(bp, 3);
    EXPECT_NEAR(out[0], 0.99f, 1e-5);
    EXPECT_NEAR(out[1], 1.01f, 1e-5);
    EXPECT_EQ(out[2], 1.0f);
}

// The row forms (four and eight values an invocation) against the one-value
// form on buffers of whole rows: the same bits for the first `count` values
// (non-finite gradients included), the values past the count untouched.
TEST(TrainKernelsTest, AdamRowFormsMatchOneValueForm) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The eight-value form runs only where the device reports int64; elsewhere its entry is
    // skipped and the four-value form is still tested.
    const struct {
        const char* kernel;
        uint32_t rowValues;
        bool runs;
    } forms[] = {{"adam:VEC4=1", 4, true}, {"adam:VEC8=1", 8, gpu().info.int64}};
    for (const auto& form : forms) {
        if (!form.runs) continue;
        // The counts fall below, on and just past the row sizes 4 and 8; the two large ones end in
        // a partial row of 2 and 3 values.
        for (uint32_t count : {1u, 3u, 4u, 5u, 7u, 8u, 9u, 1026u, 1027u}) {
            SCOPED_TRACE(std::string(form.kernel) + " " + std::to_string(count));
            // Rounds up to whole rows: 5 values in rows of 4 give 8, and 9 values in rows of 8
            // give 16.
            const size_t padded = (count + form.rowValues - 1) / form.rowValues * form.rowValues;
            std::vector<float> p(padded), g(padded), m(padded), v(padded);
            uint32_t seed = count;
            for (size_t i = 0; i < padded; ++i) {
                p[i] = lcg(seed);
                g[i] = lcg(seed) * 0.1f;
                m[i] = lcg(seed) * 0.01f;
                v[i] = std::abs(lcg(seed)) * 1e-4f;
            }
            g[0] = count % 2 ? nan : inf;
            // If a row form did update this value, the NaN would count as a zero gradient but the
            // moments would still decay, so the untouched check below would notice.
            if (padded > count) g[count] = nan;  // past the count: must not matter
            const AdamPush push{count, 0.01f, 0.9f, 0.999f, 1e-15f, 0.1f, std::sqrt(0.001f)};
            std::vector<float> out[2][3];
            for (int wide = 0; wide < 2; ++wide) {
                GpuBuffer bp = upload(p, "params"), bg = upload(g, "grad"), bm = upload(m, "adam_m"),
                          bv = upload(v, "adam_v");
                Recorder rec(gpu(), kernels());
                // A row form is dispatched once per row, while the push constant keeps the true
                // count, from which the kernel can tell where the last row ends. For 1027 values
                // in rows of 8 that is 1032 / 8 = 129 invocations.
                rec.dispatch1D(wide ? form.kernel : "adam", {bp, bg, bm, bv}, &push, sizeof push,
                               wide ? padded / form.rowValues : count);
                rec.submitAndWait();
                out[wide][0] = download(bp, padded);
                out[wide][1] = download(bm, padded);
                out[wide][2] = download(bv, padded);
            }
            // Same order as the downloads in `out`: parameters, first moment, second moment.
            const std::vector<float>* before[3] = {&p, &m, &v};
            for (int k = 0; k < 3; ++k) {
                for (size_t i = 0; i < count; ++i) ASSERT_EQ(out[1][k][i], out[0][k][i]) << k << " at " << i;
                for (size_t i = count; i < padded; ++i) ASSERT_EQ(out[1][k][i], (*before[k])[i]) << k << " at " << i;
            }
        }
    }
}

TEST(TrainKernelsTest, GradStatsBothModes) {
    const size_t n = 600;
    std::vector<float> duv(2 * n), sum(n), hits(n), rxy(2 * n), screen(n);
    std::vector<int32_t> valid(n);
    uint32_t seed = 3;
    for (size_t i = 0; i < n; ++i) {
        duv[2 * i] = lcg(seed);
        duv[2 * i + 1] = lcg(seed);
        // Every third splat is invalid, so both sides of the `valid` test are covered in each
        // mode.
        valid[i] = (i % 3 == 0) ? 0 : 1;
        sum[i] = std::abs(lcg(seed));
        hits[i] = static_cast<float>(i % 5);
        rxy[2 * i] = 40 * std::abs(lcg(seed));
        rxy[2 * i + 1] = 40 * std::abs(lcg(seed));
        screen[i] = 0.2f * std::abs(lcg(seed));
    }
    // The kernel accumulates into its buffers, so each mode starts from fresh uploads.
    for (uint32_t mode : {0u, 1u}) {
        SCOPED_TRACE(mode);
        GpuBuffer bd = upload(duv, "d_uv"), bvld = upload(valid, "valid"), bs = upload(sum, "grad_sum"),
                  bh = upload(hits, "grad_hits"), brxy = upload(rxy, "rxy"), bmax = upload(screen, "max_screen");
        const GradStatsPush push{static_cast<uint32_t>(n), mode, 64.0f, 48.0f};
        Recorder rec(gpu(), kernels());
        // Two steps accumulate.
        rec.dispatch1D("grad_stats", {bd, bvld, bs, bh, brxy, bmax}, &push, sizeof push, n);
        // The second dispatch must see what the first one wrote; if it read the old values, the
        // sums would show one step instead of two.
        rec.dispatch1D("grad_stats", {bd, bvld, bs, bh, brxy, bmax}, &push, sizeof push, n);
        rec.submitAndWait();
        const std::vector<float> gs = download(bs, n), gh = download(bh, n), gm = download(bmax, n);
        for (size_t i = 0; i < n; ++i) {
            const float x = duv[2 * i], y = duv[2 * i + 1];
            float expectSum = sum[i], expectHits = hits[i];
            for (int step = 0; step < 2; ++step) {
                if (mode == 0) {
                    // In mode 0 the gradient length is added for invalid splats as well, and only
                    // the hit depends on `valid`. Mode 1 skips invalid splats altogether and first
                    // scales the gradient by 64 and 48, the image size in the push constants.
                    expectSum += std::sqrt(x * x + y * y);
                    expectHits += valid[i] ? 1.0f : 0.0f;
                } else if (valid[i]) {
                    expectSum += std::sqrt((x * 64) * (x * 64) + (y * 48) * (y * 48));
                    expectHits += 1.0f;
                }
            }
            ASSERT_NEAR(gs[i], expectSum, 1e-5f * (1 + expectSum)) << i;
            // Hits are whole numbers of at most 6, which floats hold exactly, so no tolerance is
            // needed.
            ASSERT_EQ(gh[i], expectHits) << i;
            // The largest radius as a fraction of the longer side (128 px), seen only in mode 1.
            const float seen = std::max(rxy[2 * i], rxy[2 * i + 1]) / 128.0f;
            // Taking the maximum twice changes nothing, so the reference applies it once for both
            // steps. Radii reach 40 / 128 = 0.3125 against starting values up to 0.2, so either
            // side can win.
            ASSERT_FLOAT_EQ(gm[i], mode == 1 && valid[i] ? std::max(screen[i], seen) : screen[i]) << i;
        }
    }
}

// CPU reference of the noise offset of splat i.
void noiseReference(uint32_t i, uint32_t step, uint64_t seed, const float* mean, const float* scales, const float* q4,
                    float opacity, float scale, float near, float out[3]) {
    // The random state is built from the splat index, the step and both halves of the seed, so a
    // splat's noise does not depend on the order in which splats are processed.
    uint32_t v[4] = {i, step, static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32) ^ 0x9E3779B9u};
    auto mixLanes = [&] {
        // The order matters: each line reads lanes already changed by the lines before it.
        // Unsigned overflow wraps, as it does on the GPU.
        v[0] += v[1] * v[3];
        v[1] += v[2] * v[0];
        v[2] += v[0] * v[1];
        v[3] += v[1] * v[2];
    };
    for (uint32_t& x : v) x = x * 1664525u + 1013904223u;
    mixLanes();
    for (uint32_t& x : v) x ^= x >> 16;
    mixLanes();
    const float twoPi = 6.28318530717958647692f, inv32 = 2.3283064365386963e-10f;
    // The added 0.5 keeps u1 above zero, where the logarithm would be infinite. A lane of 0 gives
    // about 1.16e-10 and a radius of about 6.8.
    const float u1 = (static_cast<float>(v[0]) + 0.5f) * inv32, a1 = (static_cast<float>(v[1]) + 0.5f) * twoPi * inv32;
    const float u2 = (static_cast<float>(v[2]) + 0.5f) * inv32, a2 = (static_cast<float>(v[3]) + 0.5f) * twoPi * inv32;
    // Box-Muller: two radius and angle pairs could give four normal values, of which three are
    // used, one per axis.
    const float r1 = std::sqrt(-2 * std::log(u1)), r2 = std::sqrt(-2 * std::log(u2));
    float p[3] = {r1 * std::cos(a1) * std::exp(scales[0]), r1 * std::sin(a1) * std::exp(scales[1]),
                  r2 * std::cos(a2) * std::exp(scales[2])};
    // The quaternion need not have unit length. The floor avoids dividing by zero; an all-zero
    // quaternion then rotates nothing.
    const float len = std::max(std::sqrt(q4[0] * q4[0] + q4[1] * q4[1] + q4[2] * q4[2] + q4[3] * q4[3]), 1e-12f);
    const float w = q4[0] / len, u[3] = {q4[1] / len, q4[2] / len, q4[3] / len};
    auto crossP = [](const float a[3], const float b[3], float c[3]) {
        c[0] = a[1] * b[2] - a[2] * b[1], c[1] = a[2] * b[0] - a[0] * b[2], c[2] = a[0] * b[1] - a[1] * b[0];
    };
    float t[3], ut[3];
    // Rotates p by the quaternion without a matrix: with t = 2 (u x p), the result is p + w t + u
    // x t.
    crossP(u, p, t);
    for (float& x : t) x *= 2;
    crossP(u, t, ut);
    const float o = 1 / (1 + std::exp(-opacity));
    // Falls from about 0.62 at opacity 0 through 0.5 at opacity 0.005 to practically 0. For nearly
    // opaque splats the exponential overflows to infinity, and the gate becomes exactly 0.
    const float gate = 1 / (1 + std::exp(100 * (o - 0.005f)));
    const float d = std::sqrt(mean[0] * mean[0] + mean[1] * mean[1] + mean[2] * mean[2]);
    // At twice the distance `near` the offset is halved; within `near` it is left whole, which
    // also avoids dividing by a zero distance.
    const float nearness = d > near ? near / d : 1.0f;
    for (int c = 0; c < 3; ++c) out[c] = (p[c] + w * t[c] + ut[c]) * (gate * scale * nearness);
}

// Splats beyond `near` of the centre (the origin here) move less, by their
// distance: many of the splats lie beyond it.
TEST(TrainKernelsTest, AddNoiseMatchesReferenceAndIsGated) {
    const size_t n = 700;
    std::vector<float> means(3 * n), scales(3 * n), quats(4 * n), opacity(n);
    uint32_t s = 11;
    for (size_t i = 0; i < n; ++i) {
        // Coordinates in [-1, 1) put splats on both sides of `near`; log-scales lie in [-3, -1).
        for (int c = 0; c < 3; ++c) means[3 * i + c] = lcg(s), scales[3 * i + c] = lcg(s) - 2.0f;
        for (int c = 0; c < 4; ++c) quats[4 * i + c] = lcg(s);
        opacity[i] = i % 2 == 0 ? -12.0f + lcg(s) : 1.0f + 3.0f * std::abs(lcg(s));  // even splats nearly transparent
    }
    // The seed is wider than 32 bits so that a kernel ignoring the upper half would fail.
    const uint64_t seed = 0x123456789ABCDEFull;
    const uint32_t step = 77;
    const float scale = 0.05f, near = 0.8f;
    const NoisePush push{static_cast<uint32_t>(n),
                         step,
                         static_cast<uint32_t>(seed),
                         static_cast<uint32_t>(seed >> 32),
                         scale,
                         0.0f,
                         0.0f,
                         0.0f,
                         near};
    // The vec3 form needs the scalar block layout.
    std::vector<std::string> variants = {"add_noise"};
    if (gpu().info.scalarBlockLayout) variants.push_back("add_noise:VEC3=1");
    for (const std::string& kernel : variants) {
        SCOPED_TRACE(kernel);
        GpuBuffer bm = upload(means, "means"), bs = upload(scales, "scales"), bq = upload(quats, "quats"),
                  bo = upload(opacity, "opacity");
        Recorder rec(gpu(), kernels());
        rec.dispatch1D(kernel, {bm, bs, bq, bo}, &push, sizeof push, n);
        rec.submitAndWait();
        const std::vector<float> out = download(bm, 3 * n);

        double transparentMove = 0, opaqueMove = 0;
        for (size_t i = 0; i < n; ++i) {
            float offset[3];
            noiseReference(static_cast<uint32_t>(i), step, seed, &means[3 * i], &scales[3 * i], &quats[4 * i],
                           opacity[i], scale, near, offset);
            for (int c = 0; c < 3; ++c) {
                const float expected = means[3 * i + c] + offset[c];
                // The relative part follows the offset, since exp, log, sin and cos may differ
                // slightly between GPU and CPU.
                ASSERT_NEAR(out[3 * i + c], expected, 2e-5f + 1e-3f * std::abs(offset[c])) << i << " " << c;
                (i % 2 == 0 ? transparentMove : opaqueMove) += std::abs(out[3 * i + c] - means[3 * i + c]);
            }
        }
        // Without this lower bound, a kernel and reference that both moved nothing would pass.
        EXPECT_GT(transparentMove, 1.0);                // the transparent splats move
        EXPECT_LT(opaqueMove, 1e-3 * transparentMove);  // the gate holds the opaque ones
    }
}

}  // namespace
}  // namespace vexa::gs

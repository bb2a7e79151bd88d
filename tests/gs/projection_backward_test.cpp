// The projection kernels against a double-precision CPU projection: the
// forward's layouts against it and each other, the backward against its finite
// differences; and the activation backward kernel.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "gpu_fixture.h"
#include "gs/projection.h"
#include "gs/quaternion.h"
#include "gs/recorder.h"
#include "gs/spherical_harmonics.h"
#include "gs/transfer.h"

using namespace vexa::gs;
using vexa::gs::testing::gpu;
using vexa::gs::testing::kernels;

namespace {

// One splat's parameters in double precision; scales are activated.
struct Splat {
    // P is the position in world space and q a quaternion that need not have unit length. sh holds
    // 16 coefficients for each of three colour channels, with the constant term at index 0.
    double P[3];
    double q[4];
    double s[3];
    double sh[16][3];
};

struct Projected {
    // u and v are pixel coordinates. conic holds the xx, xy and yy entries of the inverse of the
    // 2D covariance.
    double u, v, conic[3], color[3];
};

Camera testCamera() {
    Camera c;
    c.width = 64;
    c.height = 48;
    // The principal point (35, 22) lies off the image centre (32, 24), and the rotation has no
    // zero entries, so code that assumed a centred or axis-aligned camera would not match.
    c.fx = c.fy = 57.6f;
    c.cx = 35;
    c.cy = 22;
    const float R[9] = {0.98639083f,  -0.047832288f, -0.15730618f, 0.031821478f, 0.99419606f,
                        -0.10276937f, 0.16130888f,   0.096365049f, 0.98218799f};
    // R is stored row by row and turns world coordinates into camera coordinates, after which t is
    // added.
    for (int i = 0; i < 9; ++i) c.R[i] = R[i];
    c.t[0] = 0.1f;
    c.t[1] = -0.05f;
    c.t[2] = 0.2f;
    return c;
}

// The basis up to the degree, zero above it.
void shBasisUpTo(const double d[3], int degree, double B[16]) {
    shBasis(d[0], d[1], d[2], B);
    // A degree uses (degree + 1)^2 functions: degree 2 keeps indices 0 to 8 and clears 9 to 15.
    for (int k = (degree + 1) * (degree + 1); k < 16; ++k) B[k] = 0;
}

// The forward projection in double precision, with the guard-band clamp.
Projected project(const Splat& sp, const Camera& cam, int degree) {
    double R[3][3], t[3] = {cam.t[0], cam.t[1], cam.t[2]};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) R[r][c] = cam.R[3 * r + c];
    double cp[3];
    for (int r = 0; r < 3; ++r) cp[r] = R[r][0] * sp.P[0] + R[r][1] * sp.P[1] + R[r][2] * sp.P[2] + t[r];
    // The depth floor keeps the divisions below finite for points at or behind the camera.
    const double z = std::max(cp[2], 0.01);
    Projected out;
    out.u = cam.fx * cp[0] / z + cam.cx;
    out.v = cam.fy * cp[1] / z + cam.cy;
    // For the test camera the limits on |x/z| and |y/z| are 1.3 * 32 / 57.6 = 0.722 and 1.3 * 24 /
    // 57.6 = 0.542. The clamped xc and yc enter only the derivative rows J0 and J1; the centre u,
    // v above keeps the true position.
    const double limX = 1.3 * (0.5 * cam.width / cam.fx), limY = 1.3 * (0.5 * cam.height / cam.fy);
    const double xc = std::clamp(cp[0] / z, -limX, limX) * z, yc = std::clamp(cp[1] / z, -limY, limY) * z;

    double Rq[9];
    unitQuaternionRotation(sp.q, Rq);
    // M is the rotation with its columns scaled, and S = M * M^T is the splat's 3D covariance.
    // Built this way, S is symmetric whatever the parameters.
    double M[3][3], S[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) M[r][c] = Rq[3 * r + c] * sp.s[c];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) S[r][c] = M[r][0] * M[c][0] + M[r][1] * M[c][1] + M[r][2] * M[c][2];
    double J0[3], J1[3];
    for (int k = 0; k < 3; ++k) {
        // J0 and J1 are the derivatives of u and v with respect to the world position: the
        // perspective derivative in camera space multiplied by the camera rotation. They carry the
        // 3D covariance onto the image plane.
        J0[k] = cam.fx / z * R[0][k] - cam.fx * xc / (z * z) * R[2][k];
        J1[k] = cam.fy / z * R[1][k] - cam.fy * yc / (z * z) * R[2][k];
    }
    auto quad = [&](const double* a, const double* b) {
        double s = 0;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) s += a[r] * S[r][c] * b[c];
        return s;
    };
    // a, b and c form the 2D covariance in square pixels. The added 0.3 on the diagonal keeps even
    // a tiny splat from shrinking to nothing, and it must match the kernel for the conics to
    // agree.
    const double a = quad(J0, J0) + 0.3, b = quad(J0, J1), c = quad(J1, J1) + 0.3;
    // The inverse of [a b; b c] is [c -b; -b a] / det, hence the swapped a and c. The floor guards
    // the division when rounding leaves the determinant near zero.
    const double det = std::max(a * c - b * b, 1e-12);
    out.conic[0] = c / det;
    out.conic[1] = -b / det;
    out.conic[2] = a / det;

    double C[3];
    // The camera centre in world space is -R^T * t. The colour depends on the direction from there
    // to the splat, which is why moving a splat also changes its colour.
    for (int j = 0; j < 3; ++j) C[j] = -(R[0][j] * t[0] + R[1][j] * t[1] + R[2][j] * t[2]);
    double d[3] = {sp.P[0] - C[0], sp.P[1] - C[1], sp.P[2] - C[2]};
    double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (double& e : d) e /= len;
    double B[16];
    shBasisUpTo(d, degree, B);
    for (int ch = 0; ch < 3; ++ch) {
        double s = 0;
        for (int k = 0; k < 16; ++k) s += sp.sh[k][ch] * B[k];
        // A coefficient sum of zero means mid grey, 0.5. Negative colours are cut to 0, while
        // values above 1 are kept.
        out.color[ch] = std::max(s + 0.5, 0.0);
    }
    return out;
}

// Made-up gradients of a loss with respect to the projected values, as a later stage would hand
// them to the backward kernel.
struct Upstream {
    double duv[2], dconic[3], dcolor[3];
};

// Weights each projected value by its upstream gradient and adds them up. The derivative of this
// single number with respect to a parameter is exactly what the backward kernel should return for
// it, so one finite difference checks one gradient entry.
double objective(const Splat& sp, const Camera& cam, int degree, const Upstream& g) {
    Projected p = project(sp, cam, degree);
    return g.duv[0] * p.u + g.duv[1] * p.v + g.dconic[0] * p.conic[0] + g.dconic[1] * p.conic[1] +
           g.dconic[2] * p.conic[2] + g.dcolor[0] * p.color[0] + g.dcolor[1] * p.color[1] + g.dcolor[2] * p.color[2];
}

// Reads n elements of 4 bytes each, so T has to be a 4-byte type. Asking for uint32_t gives the
// raw bits of floats.
template <typename T = float>
std::vector<T> download(Transfer& xfer, const GpuBuffer& b, size_t n) {
    std::vector<T> v(n);
    xfer.download(b, v.data(), n * 4);
    return v;
}

// Seven splats in front of the camera, an odd count; the last one sits beyond
// the guard band (|x/z| > 1.3 × half the field of view).
std::vector<Splat> testSplats(const Camera& cam, std::mt19937& rng) {
    std::uniform_real_distribution<double> U(-1, 1);
    std::vector<Splat> splats(7);
    for (size_t i = 0; i < splats.size(); ++i) {
        Splat& s = splats[i];
        // Camera-space depth lies between 3 and 6. With |x| at most 0.8 and |y| at most 0.6, the
        // ratios stay below 0.27 and 0.2, well inside the clamp. The last splat gets x/z = 1.1,
        // beyond the 0.722 limit.
        double cz = 3 + 1.5 * (U(rng) + 1), cy = 0.6 * U(rng), cx = 0.8 * U(rng);
        if (i == splats.size() - 1) cx = 1.1 * cz;  // far outside the guard band
        // Undoes the camera transform: t is subtracted first, then the transposed rotation is
        // applied, so the chosen camera position becomes a world position.
        const double cp[3] = {cx - cam.t[0], cy - cam.t[1], cz - cam.t[2]};
        for (int j = 0; j < 3; ++j) s.P[j] = cp[0] * cam.R[j] + cp[1] * cam.R[3 + j] + cp[2] * cam.R[6 + j];
        // The quaternion is left unnormalised, so the normalisation inside the projection is
        // covered too, including its gradient.
        s.q[0] = 1 + 0.3 * U(rng);
        for (int j = 1; j < 4; ++j) s.q[j] = 0.4 * U(rng);
        for (int j = 0; j < 3; ++j) s.s[j] = 0.05 + 0.25 * (U(rng) + 1) / 2;
        for (int k = 0; k < 16; ++k)
            for (int c = 0; c < 3; ++c) s.sh[k][c] = (k == 0 ? 1.2 : 0.15) * U(rng);
    }
    return splats;
}

// Hands the GPU exactly the float values the CPU reference sees: writes splat
// i's position, quaternion and SH coefficients as floats and rounds the splat
// to them.
void putRounded(Splat& s, uint32_t i, std::vector<float>& means, std::vector<float>& quats, std::vector<float>& dc,
                std::vector<float>& rest) {
    for (int j = 0; j < 3; ++j) {
        // The double is rounded to a float and read back, so both sides start from the same
        // number. Without this, the rounding of the inputs would be counted as an error of the
        // kernel.
        means[3 * i + j] = float(s.P[j]), s.P[j] = means[3 * i + j];
        dc[3 * i + j] = float(s.sh[0][j]), s.sh[0][j] = dc[3 * i + j];
    }
    for (int j = 0; j < 4; ++j) quats[4 * i + j] = float(s.q[j]), s.q[j] = quats[4 * i + j];
    for (int k = 1; k < 16; ++k)
        for (int c = 0; c < 3; ++c) {
            // The constant coefficient lives in its own buffer, so coefficient k starts at 3 * (k
            // - 1) within the splat's 45 floats.
            float& r = rest[45 * i + 3 * (k - 1) + c];
            r = float(s.sh[k][c]), s.sh[k][c] = r;
        }
}

GpuBuffer uploaded(VkContext& ctx, Transfer& xfer, const std::vector<float>& v, const char* name) {
    GpuBuffer b(ctx, v.size() * 4, MemoryKind::DeviceLocal, name);
    xfer.upload(b, v.data(), v.size() * 4);
    return b;
}

}  // namespace

// Every layout of the forward (the pair form takes the odd count's last splat
// with a partner past it) writes what the CPU projection gives, and all of
// them, drawing or training, write the same keys and records.
TEST(ProjectionForward, LayoutsMatchTheReferenceAndEachOther) {
    const Camera cam = testCamera();
    std::mt19937 rng(11);
    std::vector<Splat> splats = testSplats(cam, rng);
    // The pair form handles two splats at a time, so the arrays are padded to an even count: seven
    // splats get room for eight. The padding row stays zero in the inputs.
    const uint32_t n = static_cast<uint32_t>(splats.size()), m = (n + 1) & ~1u;
    std::vector<float> means(3 * m), quats(4 * m), logScales(3 * m), dc(3 * m), rest(45 * m), logits(m);
    for (uint32_t i = 0; i < n; ++i) {
        Splat& s = splats[i];
        putRounded(s, i, means, quats, dc, rest);
        // The forward kernel takes logarithms of the scales. The reference takes the exponential
        // of the rounded logarithm, not the scale first drawn, so that both see the same size.
        for (int j = 0; j < 3; ++j)
            logScales[3 * i + j] = float(std::log(s.s[j])), s.s[j] = std::exp(double(logScales[3 * i + j]));
        logits[i] = 2.0f - 0.5f * float(i);
    }

    VkContext& ctx = gpu();
    Transfer xfer(ctx);
    Recorder rec(ctx, kernels());
    auto make = [&](const std::vector<float>& v, const char* name) { return uploaded(ctx, xfer, v, name); };
    GpuBuffer bMeans = make(means, "means"), bQuats = make(quats, "quats"), bScales = make(logScales, "scales"),
              bDc = make(dc, "sh_dc"), bRest = make(rest, "sh_rest"), bLogits = make(logits, "opacity");
    // Output floats a splat, in binding order: uv, conic, depth key, reach,
    // valid, colour, depth value, scale, opacity, record.
    const uint32_t widths[10] = {2, 3, 1, 2, 1, 3, 1, 3, 1, 16};
    // The plain layout must come first, because its output is compared with the CPU reference and
    // then serves as the standard for the others. The other forms are added only where the device
    // has the features they need.
    std::vector<std::string> layouts = {"preprocess_forward"};
    if (ctx.info.scalarBlockLayout) layouts.push_back("preprocess_forward:VEC3=1");
    if (ctx.info.scalarBlockLayout && ctx.info.int64) layouts.push_back("preprocess_forward:PAIRS=1");
    for (int degree : {0, 3}) {
        std::vector<std::vector<uint32_t>> first;  // the first layout's outputs
        for (const std::string& layout : layouts)
            for (bool draw : {false, true}) {
                const std::string kernel =
                    draw ? layout + (layout == "preprocess_forward" ? ":DRAW=1" : ",DRAW=1") : layout;
                SCOPED_TRACE(kernel + ", SH degree " + std::to_string(degree));
                std::vector<GpuBuffer> out;
                for (uint32_t w : widths) {
                    out.emplace_back(ctx, 4ull * w * m, MemoryKind::DeviceLocal, "out");
                    xfer.fill(out.back(), 0x7FC00000u);  // NaN: every element must be written
                }
                const ProjectParams params = makeProjectParams(cam, n, degree);
                // With pairs, the number of invocations is rounded up: seven splats need (7 + 1) /
                // 2 = 4, the last of which has one real splat. Passing n in the parameters tells
                // the kernel where the real ones end.
                const uint32_t perInvocation = layout.find("PAIRS") != std::string::npos ? 2 : 1;
                rec.dispatch1D(kernel,
                               {bMeans, bQuats, bScales, bDc, bRest, bLogits, out[0], out[1], out[2], out[3], out[4],
                                out[5], out[6], out[7], out[8], out[9]},
                               &params, sizeof params, (n + perInvocation - 1) / perInvocation);
                rec.submitAndWait();
                std::vector<std::vector<uint32_t>> got;
                // The outputs are read as raw bits, so layouts must agree exactly and not just
                // closely. It also keeps a NaN left by the fill comparable, since as a float it
                // would differ even from itself. Only the n real splats are read, not the padding.
                for (size_t b = 0; b < out.size(); ++b) got.push_back(download<uint32_t>(xfer, out[b], widths[b] * n));
                // Holds for the plain layout with draw off, the first pass of both loops, so the
                // standard contains the full set of outputs.
                if (first.empty()) {
                    first = got;
                    auto at = [&](size_t b, size_t k) { return double(std::bit_cast<float>(got[b][k])); };
                    for (uint32_t i = 0; i < n; ++i) {
                        const Projected p = project(splats[i], cam, degree);
                        const double expected[8] = {p.u,        p.v,        p.conic[0], p.conic[1],
                                                    p.conic[2], p.color[0], p.color[1], p.color[2]};
                        const double gpuValue[8] = {at(0, 2 * i),     at(0, 2 * i + 1), at(1, 3 * i),
                                                    at(1, 3 * i + 1), at(1, 3 * i + 2), at(5, 3 * i),
                                                    at(5, 3 * i + 1), at(5, 3 * i + 2)};
                        // The tolerance is 1e-4 absolute for values up to 1 and relative above
                        // that, as pixel coordinates are much larger than colours.
                        for (int k = 0; k < 8; ++k)
                            EXPECT_NEAR(gpuValue[k], expected[k], 1e-4 * std::max(1.0, std::fabs(expected[k])))
                                << "splat " << i << " value " << k;
                        // The value that travels with each depth key is the splat's own index, so
                        // a sort by depth yields the drawing order.
                        EXPECT_EQ(got[6][i], i) << "depth value";
                    }
                    continue;
                }
                // Drawing writes just the depth keys and values and the records.
                for (size_t b = 0; b < got.size(); ++b)
                    if (!draw || b == 2 || b == 6 || b == 9) {
                        EXPECT_EQ(got[b], first[b]) << "output " << b;
                    }
            }
    }
}

TEST(ProjectionBackward, MatchesFiniteDifferences) {
    const Camera cam = testCamera();
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> U(-1, 1);

    std::vector<Splat> splats = testSplats(cam, rng);
    std::vector<int> valid(splats.size(), 1);
    // Marks the second-last splat as culled. The last one stays valid, so the gradient through the
    // guard-band clamp is still checked.
    valid[splats.size() - 2] = 0;

    // The vec3 form needs the scalar block layout, the pair form also 64-bit
    // integers; it takes an odd count's last splat with a partner past it.
    std::vector<std::string> variants = {"preprocess_backward"};
    if (gpu().info.scalarBlockLayout) variants.push_back("preprocess_backward:VEC3=1");
    if (gpu().info.scalarBlockLayout && gpu().info.int64) variants.push_back("preprocess_backward:PAIRS=1");
    for (const std::string& kernel : variants)
        for (int degree : {0, 2, 3}) {
            SCOPED_TRACE(kernel + ", SH degree " + std::to_string(degree));
            const uint32_t n = static_cast<uint32_t>(splats.size());
            const uint32_t perInvocation = kernel.find("PAIRS") != std::string::npos ? 2 : 1;
            const uint32_t m = (n + 1) & ~1u;  // whole pairs
            std::vector<Upstream> up(n);
            std::vector<float> means(3 * m), quats(4 * m), scales(3 * m), dc(3 * m), rest(45 * m), duv(2 * m),
                dconic(3 * m), dcolor(3 * m);
            for (uint32_t i = 0; i < n; ++i) {
                for (double& v : up[i].duv) v = U(rng);
                for (double& v : up[i].dconic) v = 20 * U(rng);
                for (double& v : up[i].dcolor) v = U(rng);
            }
            // Hand the GPU exactly the float values the CPU reference differentiates.
            for (uint32_t i = 0; i < n; ++i) {
                Splat& s = splats[i];
                putRounded(s, i, means, quats, dc, rest);
                for (int j = 0; j < 3; ++j) {
                    // Here the scales go in already activated, unlike in the forward test, so the
                    // result is the gradient for the scale itself. The step back through the
                    // exponential belongs to the activation kernel.
                    scales[3 * i + j] = float(s.s[j]), s.s[j] = scales[3 * i + j];
                    dconic[3 * i + j] = float(up[i].dconic[j]), up[i].dconic[j] = dconic[3 * i + j];
                    dcolor[3 * i + j] = float(up[i].dcolor[j]), up[i].dcolor[j] = dcolor[3 * i + j];
                }
                for (int j = 0; j < 2; ++j) duv[2 * i + j] = float(up[i].duv[j]), up[i].duv[j] = duv[2 * i + j];
            }

            VkContext& ctx = gpu();
            Transfer xfer(ctx);
            Recorder rec(ctx, kernels());
            auto make = [&](const std::vector<float>& v, const char* name) { return uploaded(ctx, xfer, v, name); };
            GpuBuffer bMeans = make(means, "means"), bQuats = make(quats, "quats"), bScales = make(scales, "scales"),
                      bDc = make(dc, "sh_dc"), bRest = make(rest, "sh_rest"), bDuv = make(duv, "d_uv"),
                      bDconic = make(dconic, "d_conic"), bDcolor = make(dcolor, "d_color");
            GpuBuffer bValid(ctx, m * 4, MemoryKind::DeviceLocal, "valid");
            xfer.upload(bValid, valid.data(), n * 4);
            // Sizes are in bytes: 12, 16 and 180 a splat stand for 3, 4 and 45 floats, with room
            // for the padding splat.
            GpuBuffer gMeans(ctx, 12 * m, MemoryKind::DeviceLocal, "grad"),
                gQuats(ctx, 16 * m, MemoryKind::DeviceLocal, "grad"),
                dScales(ctx, 12 * m, MemoryKind::DeviceLocal, "d_scales"),
                gDc(ctx, 12 * m, MemoryKind::DeviceLocal, "grad"), gRest(ctx, 180 * m, MemoryKind::DeviceLocal, "grad");
            xfer.fill(gRest, 0x7FC00000u);  // NaN: every element must be written
            ProjectParams params = makeProjectParams(cam, n, degree);
            rec.dispatch1D(kernel,
                           {bMeans, bQuats, bScales, bDc, bRest, bDuv, bDconic, bDcolor, bValid, gMeans, gQuats,
                            dScales, gDc, gRest},
                           &params, sizeof params, (n + perInvocation - 1) / perInvocation);
            rec.submitAndWait();
            auto gm = download(xfer, gMeans, 3 * n), gq = download(xfer, gQuats, 4 * n),
                 gs = download(xfer, dScales, 3 * n), gd = download(xfer, gDc, 3 * n),
                 gr = download(xfer, gRest, 45 * n);

            const int K = (degree + 1) * (degree + 1);
            double checkedNorm = 0;
            for (uint32_t i = 0; i < n; ++i) {
                SCOPED_TRACE("splat " + std::to_string(i));
                // Central difference: the objective is evaluated a little above and below the
                // value and the slope is taken between them, so the error shrinks with the square
                // of eps. param refers into the splat itself and has to be put back, or later
                // differences would start from a shifted splat.
                auto fd = [&](double& param, double eps) {
                    const double keep = param;
                    param = keep + eps;
                    double plus = objective(splats[i], cam, degree, up[i]);
                    param = keep - eps;
                    double minus = objective(splats[i], cam, degree, up[i]);
                    param = keep;
                    return (plus - minus) / (2 * eps);
                };
                // Passes within 0.002, or 0.2 percent for gradients above 1. It also sums the
                // magnitudes, which the check after the loop uses.
                auto expectNear = [&](double gpuValue, double numeric, const char* what) {
                    EXPECT_NEAR(gpuValue, numeric, 2e-3 * std::max(1.0, std::fabs(numeric))) << what;
                    checkedNorm += std::fabs(numeric);
                };
                const bool geometry = valid[i] != 0;
                for (int j = 0; j < 3; ++j) {
                    // A culled splat's position only moves its colour.
                    Upstream keep = up[i];
                    // project() knows nothing of culling, so the position and conic gradients are
                    // set to zero for the difference, leaving just the path through the viewing
                    // direction. The saved gradients are restored right after.
                    if (!geometry) up[i] = {{0, 0}, {0, 0, 0}, {keep.dcolor[0], keep.dcolor[1], keep.dcolor[2]}};
                    expectNear(gm[3 * i + j], fd(splats[i].P[j], 1e-5), "means");
                    up[i] = keep;
                }
                // Scale and rotation act only through the conic, so a culled splat must get zero
                // for them.
                for (int j = 0; j < 3; ++j)
                    expectNear(gs[3 * i + j], geometry ? fd(splats[i].s[j], 1e-6) : 0.0, "scales");
                for (int j = 0; j < 4; ++j)
                    expectNear(gq[4 * i + j], geometry ? fd(splats[i].q[j], 1e-6) : 0.0, "quats");
                // Colour gradients are expected in full for a culled splat as well, since the
                // kernel does not skip them.
                for (int c = 0; c < 3; ++c) expectNear(gd[3 * i + c], fd(splats[i].sh[0][c], 1e-5), "sh_dc");
                // Coefficients below K = (degree + 1)^2 are checked against the reference. Those
                // above must be written as exact zeros: at degree 0, K is 1 and all 45 floats have
                // to be 0.
                for (int k = 1; k < 16; ++k)
                    for (int c = 0; c < 3; ++c) {
                        float got = gr[45 * i + 3 * (k - 1) + c];
                        if (k < K)
                            expectNear(got, fd(splats[i].sh[k][c], 1e-5), "sh_rest");
                        else
                            EXPECT_EQ(got, 0.0f) << "inactive coefficient " << k;  // exactly 0, not NaN
                    }
            }
            // Gradients that are all zero would agree trivially.
            EXPECT_GT(checkedNorm, 1.0);
        }
}

TEST(ActivationBackward, ChainsThroughExpAndSigmoid) {
    VkContext& ctx = gpu();
    Transfer xfer(ctx);
    Recorder rec(ctx, kernels());
    const uint32_t n = 300;  // more than one workgroup
    std::vector<float> s(3 * n), o(n), ds(3 * n), dop(n);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> U(-1, 1);
    // The inputs are activated values: scales between about 0.37 and 2.72, and opacities between
    // about 0.05 and 0.95, away from the ends where the sigmoid's slope vanishes.
    for (auto& v : s) v = std::exp(U(rng));
    for (auto& v : o) v = 1 / (1 + std::exp(-3 * U(rng)));
    for (auto& v : ds) v = U(rng);
    for (auto& v : dop) v = U(rng);
    auto make = [&](const std::vector<float>& v, const char* name) { return uploaded(ctx, xfer, v, name); };
    GpuBuffer bs = make(s, "scales"), bo = make(o, "opacity"), bds = make(ds, "d_scales"), bdo = make(dop, "d_opacity");
    // These bytes go to the kernel as they are, so the order and types of the fields are part of
    // its interface.
    struct {
        uint32_t n;
        float opacityReg, scaleReg;
    } push{n, 0.25f, -0.5f};
    // The vec3 form needs the scalar block layout.
    std::vector<std::string> variants = {"activation_backward"};
    if (ctx.info.scalarBlockLayout) variants.push_back("activation_backward:VEC3=1");
    for (const std::string& kernel : variants) {
        SCOPED_TRACE(kernel);
        GpuBuffer gs(ctx, 12 * n, MemoryKind::DeviceLocal, "grad"), go(ctx, 4 * n, MemoryKind::DeviceLocal, "grad");
        rec.dispatch1D(kernel, {bs, bo, bds, bdo, gs, go}, &push, sizeof push, n);
        rec.submitAndWait();
        std::vector<float> rs(3 * n), ro(n);
        xfer.download(gs, rs.data(), rs.size() * 4);
        xfer.download(go, ro.data(), ro.size() * 4);
        for (uint32_t i = 0; i < n; ++i) {
            // The derivative of exp is its own result, so the gradient for the log scale is s *
            // (ds + scaleReg), with scaleReg = -0.5. For s = 2 and ds = 1 that gives 1.
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(rs[3 * i + j], s[3 * i + j] * (ds[3 * i + j] - 0.5f), 1e-5f);
            // The sigmoid's slope is o * (1 - o), and the regulariser 0.25 is added before the
            // multiplication. For o = 0.5 and an incoming gradient of 0.75 the result is 0.25 * 1
            // = 0.25.
            EXPECT_NEAR(ro[i], o[i] * (1 - o[i]) * (dop[i] + 0.25f), 1e-6f);
        }
    }
}

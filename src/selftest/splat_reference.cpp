/*
 * Projects each splat to a screen ellipse, bins the ellipses into 16-pixel tiles and composites
 * every pixel front to back. refRender drives it: refProject runs once per splat, the valid ones
 * are sorted by depth, and refMinQuadratic decides which tiles each one enters. Each pixel then
 * walks only its own tile's list, which inherits the depth order. Doubt about rounding travels the
 * same way: a borderline splat marks all tiles, a borderline tile marks all its pixels, and the
 * pixel loop adds its own close calls.
 */
#include "selftest/splat_reference.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gs/quaternion.h"
#include "gs/spherical_harmonics.h"

namespace vexa::gs::testing {

namespace {

// The floor of 1.0 makes the tolerance absolute for small values and relative for large ones: with
// the default rel, values near 0 may differ by 1e-5 and values near 1000 by 0.01. That is why it
// also works against a bound of 0.
bool near(double a, double b, double rel = 1e-5) {
    return std::fabs(a - b) <= rel * std::max({1.0, std::fabs(a), std::fabs(b)});
}

// Relative closeness, for thresholds far below 1.
bool nearRel(double a, double b, double rel) { return std::fabs(a - b) <= rel * std::max(std::fabs(a), std::fabs(b)); }

}  // namespace

// Every field is filled even for a culled splat, so callers must test valid before using the rest.
// The depth stored is the unclamped z.
RefSplat refProject(const HostSplats& s, size_t i, const Camera& cam, int32_t shDegree) {
    const int degree = std::clamp(shDegree, 0, 3);
    const double W = cam.width, H = cam.height, fx = cam.fx, fy = cam.fy;
    double R[9], t[3];
    for (int k = 0; k < 9; ++k) R[k] = cam.R[k];
    for (int k = 0; k < 3; ++k) t[k] = cam.t[k];
    const double P[3] = {s.means[3 * i], s.means[3 * i + 1], s.means[3 * i + 2]};
    double cp[3];
    for (int r = 0; r < 3; ++r) cp[r] = R[3 * r] * P[0] + R[3 * r + 1] * P[1] + R[3 * r + 2] * P[2] + t[r];
    const double x = cp[0], y = cp[1], z = cp[2];
    const double nearZ = 0.01, farZ = 10000;
    // Keeps the divisions below finite for splats at or behind the camera. They still fail the
    // valid test, which uses z itself.
    const double zc = std::max(z, nearZ);
    RefSplat out;
    out.u = fx * x / zc + cam.cx;
    out.v = fy * y / zc + cam.cy;
    // Limits the slope used in the Jacobian only, since the linear approximation blows up far off
    // axis; the centre u, v stays unclamped. With W = 1000 and fx = 500 the limit is 1.3 * 1 =
    // 1.3.
    const double limX = 1.3 * (0.5 * W / fx), limY = 1.3 * (0.5 * H / fy);
    const double xc = std::clamp(x / zc, -limX, limX) * zc, yc = std::clamp(y / zc, -limY, limY) * zc;

    double Rq[9];
    unitQuaternionRotation(&s.quats[4 * i], Rq);
    // M is the rotation with its columns scaled by exp of the stored log scales, so Sg = M *
    // transpose(M) is the world-space covariance.
    double M[9], Sg[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) M[3 * r + c] = Rq[3 * r + c] * std::exp(static_cast<double>(s.scales[3 * i + c]));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            Sg[3 * r + c] = M[3 * r] * M[3 * c] + M[3 * r + 1] * M[3 * c + 1] + M[3 * r + 2] * M[3 * c + 2];
    // Rows of the perspective Jacobian already multiplied by the camera rotation, so they apply
    // directly to the world-space covariance without rotating it first.
    double J0[3], J1[3];
    for (int k = 0; k < 3; ++k) {
        J0[k] = (fx / zc) * R[k] - (fx * xc / (zc * zc)) * R[6 + k];
        J1[k] = (fy / zc) * R[3 + k] - (fy * yc / (zc * zc)) * R[6 + k];
    }
    auto form = [&](const double* p, const double* q2) {
        double sum = 0;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) sum += p[r] * Sg[3 * r + c] * q2[c];
        return sum;
    };
    // a, b, c are the pixel-space covariance entries. The 0.3 on the diagonal widens the splat, so
    // one of almost no size still has a variance of 0.3 square pixels.
    const double a = form(J0, J0) + 0.3, b = form(J0, J1), c = form(J1, J1) + 0.3;
    const double det = a * c - b * b, d = std::max(det, 1e-12);
    // The inverse of the matrix (a, b; b, c). conic[1] is a single off-diagonal entry, hence the
    // factor 2 wherever the form is evaluated.
    out.conic[0] = c / d;
    out.conic[1] = -b / d;
    out.conic[2] = a / d;
    const double m = 0.5 * (a + c);
    // The larger eigenvalue, the variance along the long axis, from half the trace and the
    // determinant. For a = 4.3, b = 0, c = 1.3: m = 2.8, the root is 1.5 and lambda is 4.3.
    const double lambda = m + std::sqrt(std::max(m * m - d, 0.0));
    const double r3 = 3 * std::sqrt(std::max(lambda, 1e-12));
    const double o = 1 / (1 + std::exp(-static_cast<double>(s.opacity[i])));
    // Number of standard deviations at which opacity * exp(-k²/2) drops to 1/255. Opacity 0.1
    // gives sqrt(2 * ln 25.5), about 2.54. At 1/255 or less k is 0, so both radii are 0 and the
    // splat is culled.
    const double k = std::sqrt(2 * std::log(std::max(255 * o, 1.0)));
    out.rx = std::min(k * std::sqrt(std::max(a, 0.0)), r3);
    out.ry = std::min(k * std::sqrt(std::max(c, 0.0)), r3);
    out.opacity = o;
    out.depth = z;
    const double u = out.u, v = out.v, rx = out.rx, ry = out.ry;
    out.valid = z > nearZ && z < farZ && det > 1e-12 && rx > 0 && ry > 0 && u + rx > 0 && u - rx < W && v + ry > 0 &&
                v - ry < H;
    out.validBorderline = near(z, nearZ) || near(255 * o, 1.0, 1e-4) || near(u + rx, 0) || near(u - rx, W) ||
                          near(v + ry, 0) || near(v - ry, H);

    // The camera centre, -transpose(R) * t; the colour depends on the direction from there to the
    // splat.
    const double C[3] = {-(R[0] * t[0] + R[3] * t[1] + R[6] * t[2]), -(R[1] * t[0] + R[4] * t[1] + R[7] * t[2]),
                         -(R[2] * t[0] + R[5] * t[1] + R[8] * t[2])};
    double D[3] = {P[0] - C[0], P[1] - C[1], P[2] - C[2]};
    const double len = std::max(std::sqrt(D[0] * D[0] + D[1] * D[1] + D[2] * D[2]), 1e-12);
    for (double& e : D) e /= len;
    double B[16];
    shBasis(D[0], D[1], D[2], B);
    // Degree d uses (d + 1)² coefficients: degree 2 has 9, one from shDc and 8 from shRest. shRest
    // keeps a stride of 45 floats per splat whatever degree is asked for, with the three channels
    // of a coefficient side by side.
    const int K = (degree + 1) * (degree + 1);
    for (int ch = 0; ch < 3; ++ch) {
        double sum = s.shDc[3 * i + ch] * B[0];
        for (int kk = 1; kk < K; ++kk) sum += s.shRest[45 * i + 3 * (kk - 1) + ch] * B[kk];
        out.color[ch] = std::max(sum + 0.5, 0.0);
    }
    return out;
}

// The form is convex, so it is 0 when the centre lies inside the rectangle and otherwise takes its
// minimum on an edge; checking the four edges is enough.
double refMinQuadratic(const RefSplat& s, double xlo, double xhi, double ylo, double yhi) {
    if (xlo <= s.u && s.u <= xhi && ylo <= s.v && s.v <= yhi) return 0;
    const double A = std::max(s.conic[0], 1e-12), B = s.conic[1], C = std::max(s.conic[2], 1e-12);
    double best = 3.4e38;
    auto quad = [&](double dx, double dy) { return A * dx * dx + 2 * B * dx * dy + C * dy * dy; };
    for (double ye : {ylo, yhi}) {
        // Along a horizontal edge dy is fixed and the slope in dx vanishes at -B * dy / A;
        // clamping to the edge's ends keeps the minimum within the tile. The vertical edges below
        // do the same with the axes swapped.
        const double dy = ye - s.v, xs = std::clamp(s.u - B * dy / A, xlo, xhi);
        best = std::min(best, quad(xs - s.u, dy));
    }
    for (double xe : {xlo, xhi}) {
        const double dx = xe - s.u, ys = std::clamp(s.v - B * dx / C, ylo, yhi);
        best = std::min(best, quad(dx, ys - s.v));
    }
    return best;
}

RefImage refRender(const HostSplats& splats, const Camera& cam, int32_t shDegree, const float bg[3]) {
    RefImage img;
    img.w = cam.width;
    img.h = cam.height;
    const size_t p = static_cast<size_t>(img.w) * img.h;
    img.rgb.assign(3 * p, 0);
    img.alpha.assign(p, 0);
    img.transmittance.assign(p, 1);
    img.stopIndex.assign(p, 0);
    img.borderline.assign(p, 0);
    // Rounds up, so a width of 17 gives two tiles and the last one is partly outside the image.
    const int tilesX = (img.w + 15) / 16, tilesY = (img.h + 15) / 16, tiles = tilesX * tilesY;

    std::vector<RefSplat> s(splats.count);
    std::vector<uint32_t> order;
    bool anyBorderline = false;
    for (size_t i = 0; i < splats.count; ++i) {
        s[i] = refProject(splats, i, cam, shDegree);
        anyBorderline |= s[i].validBorderline;
        if (s[i].valid) order.push_back(static_cast<uint32_t>(i));
    }
    // Stable, so splats of equal depth keep their index order and the result is reproducible.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return s[a].depth < s[b].depth; });

    // Tile lists in depth order, with the GPU's candidate range and rectangle test.
    img.tileIds.assign(tiles, {});
    // A splat that might be culled either way can change the lists and shift all later offsets, so
    // one is enough to put the whole image in doubt.
    std::vector<uint8_t> tileBorderline(tiles, anyBorderline ? 1 : 0);
    for (uint32_t id : order) {
        const RefSplat& sp = s[id];
        const double sigma = 255 * sp.opacity;
        if (!(sigma > 1)) continue;
        // The value of the quadratic form at which the splat's alpha equals 1/255; a tile is
        // reached only where the form gets below it. Opacity 0.5 gives 2 * ln 127.5, about 9.70.
        const double Q = 2 * std::log(sigma);
        auto cell = [](double v, int n) { return std::clamp(static_cast<int>(std::floor(v / 16)), 0, n - 1); };
        const int x0 = cell(sp.u - sp.rx, tilesX), x1 = cell(sp.u + sp.rx, tilesX);
        const int y0 = cell(sp.v - sp.ry, tilesY), y1 = cell(sp.v + sp.ry, tilesY);
        for (int ty = y0; ty <= y1; ++ty)
            for (int tx = x0; tx <= x1; ++tx) {
                const double qmin = refMinQuadratic(sp, tx * 16.0, std::min((tx + 1) * 16.0, double(img.w)), ty * 16.0,
                                                    std::min((ty + 1) * 16.0, double(img.h)));
                if (near(qmin, Q, 1e-4)) tileBorderline[ty * tilesX + tx] = 1;
                if (qmin < Q) img.tileIds[ty * tilesX + tx].push_back(id);
            }
        // Candidate-range edges within rounding distance of a tile boundary.
        for (double e : {sp.u - sp.rx, sp.u + sp.rx, sp.v - sp.ry, sp.v + sp.ry})
            if (std::fabs(e / 16 - std::round(e / 16)) < 1e-5)
                std::fill(tileBorderline.begin(), tileBorderline.end(), 1);
    }
    // Running sum of list lengths: lists of 2, 0 and 3 splats give offsets 0, 2, 2, 5.
    img.tileOffsets.assign(tiles + 1, 0);
    for (int t = 0; t < tiles; ++t) img.tileOffsets[t + 1] = img.tileOffsets[t] + int32_t(img.tileIds[t].size());

    const double threshold = static_cast<double>(0.003921569f);
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
            const size_t q = static_cast<size_t>(y) * img.w + x;
            const int tile = (y / 16) * tilesX + x / 16;
            bool border = tileBorderline[tile];
            double T = 1, A = 0, Cc[3] = {0, 0, 0};
            int32_t stop = img.tileOffsets[tile];
            const auto& ids = img.tileIds[tile];
            for (size_t k = 0; k < ids.size(); ++k) {
                const RefSplat& sp = s[ids[k]];
                const double dx = x + 0.5 - sp.u, dy = y + 0.5 - sp.v;
                const double power = -0.5 * (sp.conic[0] * dx * dx + 2 * sp.conic[1] * dx * dy + sp.conic[2] * dy * dy);
                if (power > 0) continue;
                const double raw = sp.opacity * std::exp(power);
                // The cap keeps one splat from driving the transmittance to exactly 0.
                const double a = std::min(0.999, raw);
                // Must come before the skip below, so that alphas just under the threshold are
                // flagged as well as those just over it.
                if (nearRel(a, threshold, 1e-4)) border = true;
                if (a < threshold) continue;
                for (int ch = 0; ch < 3; ++ch) Cc[ch] += sp.color[ch] * a * T;
                A += a * T;
                T *= 1 - a;
                // One past the last splat that contributed, counted in the concatenated tile
                // lists. Skipped splats do not advance it, and a pixel nothing touched keeps its
                // tile's offset.
                stop = img.tileOffsets[tile] + int32_t(k) + 1;
                if (nearRel(T, 1e-4, 1e-4)) border = true;
                if (T < 1e-4) break;
            }
            for (int ch = 0; ch < 3; ++ch) {
                double v = Cc[ch];
                if (bg[0] != 0 || bg[1] != 0 || bg[2] != 0) v += std::max(1 - A, 0.0) * bg[ch];
                img.rgb[3 * q + ch] = v;
            }
            img.alpha[q] = A;
            img.transmittance[q] = T;
            img.stopIndex[q] = stop;
            img.borderline[q] = border;
        }
    return img;
}

}  // namespace vexa::gs::testing

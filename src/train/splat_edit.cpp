/*
 * Edits host splats as whole records spread over six parallel arrays, one per parameter group,
 * with kGroupFloats[g] floats per splat; the two Adam moments use the same layout. Copies and
 * clears write into elements that already exist, so a destination is resized first, as
 * insertSplats does. Splats and moments are separate objects: a caller that moves or resizes one
 * has to do the same to the other.
 */
#include "train/splat_edit.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "gs/quaternion.h"

namespace vexa::gs {

// Source and destination may be the same set as long as `from` and `to` differ, since the copied
// ranges then don't overlap; keepSplats relies on this.
void copySplat(const HostSplats& src, size_t from, HostSplats& dst, size_t to) {
    for (size_t g = 0; g < 6; ++g) {
        const size_t k = kGroupFloats[g];
        std::copy_n(src.group(g).begin() + from * k, k, dst.group(g).begin() + to * k);
    }
}

void copyMoments(const AdamMoments& src, size_t from, AdamMoments& dst, size_t to) {
    for (size_t g = 0; g < 6; ++g) {
        const size_t k = kGroupFloats[g];
        std::copy_n(src.m[g].begin() + from * k, k, dst.m[g].begin() + to * k);
        std::copy_n(src.v[g].begin() + from * k, k, dst.v[g].begin() + to * k);
    }
}

void resizeMoments(AdamMoments& moments, size_t count) {
    for (size_t g = 0; g < 6; ++g) {
        moments.m[g].resize(count * kGroupFloats[g], 0.0f);
        moments.v[g].resize(count * kGroupFloats[g], 0.0f);
    }
}

void resizeSplats(HostSplats& splats, size_t count) {
    for (size_t g = 0; g < 6; ++g) splats.group(g).resize(count * kGroupFloats[g], 0.0f);
    splats.count = count;
}

// Merges into a new set, so no splat is overwritten before it is read. With 5 splats, 2 extras and
// at = 3, old 0-2 stay, the extras take 3-4 and old 3-4 move to 5-6.
void insertSplats(HostSplats& splats, size_t at, const HostSplats& extra) {
    const size_t n = static_cast<size_t>(splats.count), e = static_cast<size_t>(extra.count);
    at = std::min(at, n);
    HostSplats merged;
    merged.shDegree = splats.shDegree;
    resizeSplats(merged, n + e);
    for (size_t i = 0; i < at; ++i) copySplat(splats, i, merged, i);
    for (size_t i = 0; i < e; ++i) copySplat(extra, i, merged, at + i);
    for (size_t i = at; i < n; ++i) copySplat(splats, i, merged, e + i);
    splats = std::move(merged);
}

void clearMoments(AdamMoments& moments, size_t i) {
    for (size_t g = 0; g < 6; ++g) {
        const size_t k = kGroupFloats[g];
        std::fill_n(moments.m[g].begin() + i * k, k, 0.0f);
        std::fill_n(moments.v[g].begin() + i * k, k, 0.0f);
    }
}

// Sums the squared offset along each axis over that axis's variance and compares squares, which
// needs no root. Scales are stored as logs, hence the exp.
bool withinSigmas(const HostSplats& splats, size_t i, const float* p, float sigmas) {
    double R[9];
    unitQuaternionRotation(&splats.quats[4 * i], R);
    double d[3], m2 = 0;
    for (int r = 0; r < 3; ++r) d[r] = double(p[r]) - splats.means[3 * i + r];
    for (int a = 0; a < 3; ++a) {
        // Along axis a: the column a of R.
        const double along = R[a] * d[0] + R[3 + a] * d[1] + R[6 + a] * d[2];
        const double sigma = std::exp(double(splats.scales[3 * i + a]));
        m2 += along * along / (sigma * sigma);
    }
    return m2 <= double(sigmas) * sigmas;
}

bool limitScales(HostSplats& splats, size_t i, float logLimit) {
    float* s = &splats.scales[3 * i];
    if (std::max({s[0], s[1], s[2]}) <= logLimit) return false;
    for (int a = 0; a < 3; ++a) s[a] = std::min(s[a], logLimit);
    return true;
}

float sigmoid(float logit) { return 1.0f / (1.0f + std::exp(-logit)); }

float clampedLogit(float opacity) {
    // Keeps the quotient and its log finite: opacity 0 gives about -13.8 and opacity 1 about 13.8.
    const float x = std::clamp(opacity, 1e-6f, 0.999999f);
    return std::log(x / (1.0f - x));
}

}  // namespace vexa::gs

/*
 * Packs splats into 32-byte records, sorted by size times opacity. writeSplat checks the data,
 * computes a key for each splat and sorts indices instead of the splats; writeSplatRecords then
 * converts the splats in that order. Colour, opacity and rotation shrink to bytes, and higher
 * colour coefficients are not written.
 */
#include "scene/splat_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "base/atomic_file.h"
#include "gs/spherical_harmonics.h"

namespace vexa::gs {

namespace {

// Converting a float outside the byte's range is undefined in C++, so NaN and the ends are handled
// first. Fractions are cut off: 127.9 gives 127.
uint8_t clampedByte(float v) {
    if (std::isnan(v) || v < 0) return 0;
    if (v > 255) return 255;
    return static_cast<uint8_t>(v);
}

uint8_t opacityByte(float logit) {
    const float v = (1.f / (1.f + std::exp(-logit))) * 255.f;
    return std::isnan(v) ? 0 : static_cast<uint8_t>(std::clamp(v, 0.f, 255.f));
}

void writeSplatRecords(const std::string& path, const std::vector<uint32_t>& order, const HostSplats& s) {
    writeFileAtomically(path, [&](std::ostream& out) {
        // Position takes bytes 0 to 11, scale 12 to 23, colour 24 to 26, opacity 27 and rotation
        // 28 to 31.
        uint8_t rec[32];
        for (uint32_t j : order) {
            std::memcpy(rec, &s.means[3 * size_t(j)], 12);
            for (int a = 0; a < 3; ++a) {
                const float scale = std::exp(s.scales[3 * size_t(j) + a]);
                std::memcpy(rec + 12 + 4 * a, &scale, 4);
            }
            for (int c = 0; c < 3; ++c)
                rec[24 + c] = clampedByte((float(kShC0) * s.shDc[3 * size_t(j) + c] + 0.5f) * 255.f);
            rec[27] = opacityByte(s.opacity[j]);
            const float* q = &s.quats[4 * size_t(j)];
            // The floor keeps an all-zero quaternion from dividing by zero; its four bytes become
            // 128. Otherwise -1 maps to 0, 0 to 128, and 1 to 256, which is clamped to 255.
            const float n = std::max(std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]), 1e-12f);
            for (int c = 0; c < 4; ++c) rec[28 + c] = clampedByte((q[c] / n) * 128.f + 128.f);
            out.write(reinterpret_cast<const char*>(rec), 32);
        }
    });
}

}  // namespace

void writeSplat(const std::string& path, const HostSplats& splats) {
    // Splats that are not finite are written, last; only missing data is refused.
    for (size_t g = 0; g < 5; ++g)
        if (splats.group(g).size() < splats.count * kGroupFloats[g])
            throw std::runtime_error("Cannot write " + path + ": the splat data is incomplete.");
    if (splats.count > std::numeric_limits<uint32_t>::max())
        throw std::runtime_error("Cannot write " + path + ": too many splats for a .splat file.");
    const size_t n = splats.count;
    std::vector<float> key(n);
    for (size_t i = 0; i < n; ++i) {
        const float* sc = &splats.scales[3 * i];
        // The sum of the log scales gives the product of the three sizes, here weighted by the
        // opacity between 0 and 1.
        const float k = std::exp((sc[0] + sc[1]) + sc[2]) * (1.f / (std::exp(-splats.opacity[i]) + 1.f));
        // A diverged splat (NaN key) goes last; a NaN would break the ordering.
        key[i] = std::isnan(k) ? -std::numeric_limits<float>::infinity() : k;
    }
    std::vector<uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return key[a] > key[b]; });
    writeSplatRecords(path, order, splats);
}

}  // namespace vexa::gs

/*
 * Measures a loaded scene: its extent with outliers cut off, and whether 32-bit floats are fine
 * enough for where it lies. coarsePositionsWarning joins two of the measures, setting the float
 * spacing at the farthest coordinate against the median splat size. The functions share no state
 * and only read the splats.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "scene/ply.h"

namespace vexa::gs {

void percentileBounds(const HostSplats& splats, float lo[3], float hi[3], float fraction) {
    for (int a = 0; a < 3; ++a) lo[a] = hi[a] = 0.f;
    const uint64_t count = splats.count;
    if (count == 0) return;
    // With 100 splats and a fraction of 0.25, k is 25: lo takes rank 25 and hi rank 74, counted
    // from 0. The clamp below keeps a fraction of 1 inside the array.
    const uint64_t k = static_cast<uint64_t>(static_cast<float>(count) * fraction);
    const uint64_t kLo = std::min(k, count - 1);
    const uint64_t kHi = (count - 1) - kLo;
    std::vector<float> scratch(count);
    for (int a = 0; a < 3; ++a) {
        for (uint64_t j = 0; j < count; ++j) scratch[j] = splats.means[3 * j + a];
        std::nth_element(scratch.begin(), scratch.begin() + kLo, scratch.end());
        lo[a] = scratch[kLo];
        // The first selection only reordered scratch, so it still holds this axis's values.
        std::nth_element(scratch.begin(), scratch.begin() + kHi, scratch.end());
        hi[a] = scratch[kHi];
    }
}

double positionStep(const HostSplats& splats) {
    float farthest = 0;
    for (size_t i = 0; i < 3 * splats.count; ++i)
        if (std::isfinite(splats.means[i])) farthest = std::max(farthest, std::fabs(splats.means[i]));
    // Around 1000, for example, floats lie 2^-14 apart, about 0.00006.
    return double(std::nextafter(farthest, std::numeric_limits<float>::infinity())) - double(farthest);
}

double medianSplatSize(const HostSplats& splats) {
    if (splats.count == 0) return 0;
    std::vector<float> largest(splats.count);
    for (size_t i = 0; i < splats.count; ++i)
        largest[i] = std::max({splats.scales[3 * i], splats.scales[3 * i + 1], splats.scales[3 * i + 2]});
    const auto mid = largest.begin() + static_cast<std::ptrdiff_t>(largest.size() / 2);
    std::nth_element(largest.begin(), mid, largest.end());
    // exp keeps the order, so it is enough to apply it to the selected log scale.
    return std::exp(double(*mid));
}

std::string coarsePositionsWarning(const HostSplats& splats) {
    if (splats.count == 0) return {};
    const double step = positionStep(splats), size = medianSplatSize(splats);
    // Negated so that a NaN size gives no warning.
    if (!(step > kCoarseStep * size)) return {};
    char text[400];
    std::snprintf(text, sizeof text,
                  "The scene lies far from the origin of its coordinates: its files hold positions in steps of %.3g "
                  "units there, against a median splat size of %.3g, so viewers show it coarser than the held-out "
                  "figure says. A model moved nearer its origin keeps its detail.",
                  step, size);
    return text;
}

}  // namespace vexa::gs

/*
 * Guards the splat arrays around file access. splatDataProblem only reports, and writePly turns
 * its answer into an error; dropNonFiniteSplats repairs in place after readPly has filled the
 * arrays. Both go group by group, with kGroupFloats giving the floats a splat has in each.
 */
#include "scene/splat_checks.h"

#include <algorithm>
#include <cmath>

namespace vexa::gs {

std::string splatDataProblem(const HostSplats& splats, std::size_t groups) {
    // Sizes are checked for all groups first, because the scan below goes up to count splats
    // without looking at the size again.
    for (std::size_t g = 0; g < groups; ++g)
        if (splats.group(g).size() < splats.count * kGroupFloats[g]) return "the splat data is incomplete";
    for (std::size_t g = 0; g < groups; ++g) {
        const std::vector<float>& values = splats.group(g);
        const auto end = values.begin() + static_cast<std::ptrdiff_t>(splats.count * kGroupFloats[g]);
        if (!std::all_of(values.begin(), end, [](float v) { return std::isfinite(v); }))
            return "the splats hold values that are not finite numbers";
    }
    return {};
}

namespace {

bool splatIsFinite(const HostSplats& splats, uint64_t i) {
    for (std::size_t g = 0; g < kGroupFloats.size(); ++g) {
        const float* values = splats.group(g).data() + i * kGroupFloats[g];
        if (!std::all_of(values, values + kGroupFloats[g], [](float v) { return std::isfinite(v); })) return false;
    }
    return true;
}

}  // namespace

uint64_t dropNonFiniteSplats(HostSplats& splats) {
    uint64_t kept = 0;
    for (uint64_t i = 0; i < splats.count; ++i) {
        if (!splatIsFinite(splats, i)) continue;
        // Kept splats move down over dropped ones. kept never exceeds i, so a splat is read before
        // its place is overwritten.
        if (kept != i)
            for (std::size_t g = 0; g < kGroupFloats.size(); ++g) {
                std::vector<float>& values = splats.group(g);
                std::copy_n(values.begin() + i * kGroupFloats[g], kGroupFloats[g],
                            values.begin() + kept * kGroupFloats[g]);
            }
        ++kept;
    }
    const uint64_t dropped = splats.count - kept;
    splats.count = kept;
    for (std::size_t g = 0; g < kGroupFloats.size(); ++g) splats.group(g).resize(kept * kGroupFloats[g]);
    return dropped;
}

}  // namespace vexa::gs

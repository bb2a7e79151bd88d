#include "scene/splat_checks.h"

#include <algorithm>
#include <cmath>

namespace vexa::gs {

std::string splatDataProblem(const HostSplats& splats, std::size_t groups) {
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

}  // namespace vexa::gs

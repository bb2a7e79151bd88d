#include <algorithm>
#include <vector>

#include "scene/ply.h"

namespace vexa::gs {

void percentileBounds(const HostSplats& splats, float lo[3], float hi[3], float fraction) {
    for (int a = 0; a < 3; ++a) lo[a] = hi[a] = 0.f;
    const uint64_t count = splats.count;
    if (count == 0) return;
    const uint64_t k = static_cast<uint64_t>(static_cast<float>(count) * fraction);
    const uint64_t kLo = std::min(k, count - 1);
    const uint64_t kHi = (count - 1) - kLo;
    std::vector<float> scratch(count);
    for (int a = 0; a < 3; ++a) {
        for (uint64_t j = 0; j < count; ++j) scratch[j] = splats.means[3 * j + a];
        std::nth_element(scratch.begin(), scratch.begin() + kLo, scratch.end());
        lo[a] = scratch[kLo];
        std::nth_element(scratch.begin(), scratch.begin() + kHi, scratch.end());
        hi[a] = scratch[kHi];
    }
}

}  // namespace vexa::gs

#include "capture/pair_lists.h"

#include <algorithm>
#include <set>

namespace vexa {

std::vector<ImagePair> exhaustivePairs(const std::vector<DatabaseImage>& images) {
    std::vector<ImagePair> pairs;
    const size_t n = images.size();
    if (n > 1) pairs.reserve(n * (n - 1) / 2);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) pairs.emplace_back(images[i].imageId, images[j].imageId);
    return pairs;
}

std::vector<ImagePair> sequentialPairs(const std::vector<DatabaseImage>& images, int overlap, bool quadratic) {
    std::vector<ImagePair> pairs;
    if (overlap <= 0) return pairs;
    const size_t n = images.size();
    std::set<std::pair<size_t, size_t>> seen;
    auto add = [&](size_t i, size_t j) {
        if (seen.emplace(i, j).second) pairs.emplace_back(images[i].imageId, images[j].imageId);
    };
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j <= i + size_t(overlap) && j < n; ++j) add(i, j);
        if (quadratic) {
            const int steps = std::min(overlap, 30);
            for (int k = 0; k < steps; ++k) {
                const size_t j = i + (size_t(1) << k);
                if (j < n) add(i, j);
            }
        }
    }
    return pairs;
}

}  // namespace vexa

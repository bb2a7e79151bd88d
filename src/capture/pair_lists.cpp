/*
 * Chooses which images are compared, working on positions in the given list and returning image
 * ids. matchPlan picks the strategy, overlap and loop closing from the image count, and the two
 * list builders turn such choices into pairs.
 */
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

MatchPlan matchPlan(Matcher chosen, int overlap, size_t imageCount) {
    if (chosen != Matcher::Sequential || imageCount == 0) return {chosen, overlap, false};
    if (imageCount <= kExhaustiveUpTo) return {Matcher::Exhaustive, overlap, false};
    // With 1000 images and an overlap of 20 this gives max(20, 100) = 100.
    return {Matcher::Sequential, std::max(overlap, int(imageCount / size_t(kFramesPerOverlap))), true};
}

std::vector<ImagePair> sequentialPairs(const std::vector<DatabaseImage>& images, int overlap, bool quadratic,
                                       bool closeLoop) {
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
            // The cap keeps the shift at 2^29 or less. With an overlap of 3 the steps are 1, 2 and
            // 4, of which only 4 is new.
            const int steps = std::min(overlap, 30);
            for (int k = 0; k < steps; ++k) {
                const size_t j = i + (size_t(1) << k);
                if (j < n) add(i, j);
            }
        }
    }
    // When the first and last ranges overlap, the i < j test drops self-pairs and reversed ones.
    const size_t ends = std::min(n, size_t(overlap));
    for (size_t i = 0; closeLoop && i < ends; ++i)
        for (size_t j = n - ends; j < n; ++j)
            if (i < j) add(i, j);
    return pairs;
}

}  // namespace vexa

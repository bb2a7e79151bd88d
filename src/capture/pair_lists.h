// The image pairs the GPU matcher compares.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "capture/colmap_database.h"
#include "project/project_settings.h"

namespace vexa {

using ImagePair = std::pair<uint32_t, uint32_t>;

// Every pair (i < j) of the name-sorted images, by image id.
std::vector<ImagePair> exhaustivePairs(const std::vector<DatabaseImage>& images);

// Each image with its `overlap` successors in name order and, when
// `quadratic`, with the images 2^k places after it; no pair twice. With
// `closeLoop`, also each of the first `overlap` images with each of the last
// `overlap`: a video that comes back to its start.
std::vector<ImagePair> sequentialPairs(const std::vector<DatabaseImage>& images, int overlap, bool quadratic,
                                       bool closeLoop = false);

// How a solve matches: a sequential matcher on up to kExhaustiveUpTo images
// matches them all (a short video's few dozen frames need every pair);
// beyond, its overlap grows with the count, one successor per
// kFramesPerOverlap frames, and the loop back to the start is matched. Other
// matchers, and a count not known (0), stay as they are.
struct MatchPlan {
    Matcher matcher = Matcher::Sequential;
    int overlap = 0;
    bool closeLoop = false;
};
inline constexpr size_t kExhaustiveUpTo = 150;
inline constexpr int kFramesPerOverlap = 10;
MatchPlan matchPlan(Matcher chosen, int overlap, size_t imageCount);

}  // namespace vexa

// The image pairs the GPU matcher compares.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "capture/colmap_database.h"

namespace vexa {

using ImagePair = std::pair<uint32_t, uint32_t>;

// Every pair (i < j) of the name-sorted images, by image id.
std::vector<ImagePair> exhaustivePairs(const std::vector<DatabaseImage>& images);

// Each image with its `overlap` successors in name order and, when
// `quadratic`, with the images 2^k places after it; no pair twice.
std::vector<ImagePair> sequentialPairs(const std::vector<DatabaseImage>& images, int overlap, bool quadratic);

}  // namespace vexa

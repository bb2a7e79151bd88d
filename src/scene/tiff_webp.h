// TIFF and WebP files, which the stb decoder does not read: their size from
// the header and their picture as 8-bit RGB, from the file's bytes in
// memory. Of a TIFF with several pages the one with the most pixels is read.
// Nothing here throws for a bad file or prints anything.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "gs/host_types.h"

namespace vexa::gs {

// The stored size, the TIFF orientation tag (1 to 8, 1 for WebP) and the
// bytes one strip or tile takes while it decodes (0 for WebP); false when
// the bytes are neither a readable TIFF nor a readable WebP.
bool tiffWebpHeader(const std::vector<uint8_t>& bytes, int& width, int& height, int& orientation, uint64_t& chunkBytes);

// The picture as stored (not turned by its orientation); empty when it
// cannot be decoded, when its data cannot hold the size its header declares
// (picture_data.h, tiff_pages.h), or when `cancel` is raised while a TIFF is
// read.
std::optional<ImageRGB> decodeTiffWebp(const std::vector<uint8_t>& bytes, const std::atomic<bool>* cancel);

}  // namespace vexa::gs

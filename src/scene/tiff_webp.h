// TIFF and WebP files, which the JPEG/PNG/BMP decoder does not read: their
// size from the header and their first picture as 8-bit RGB, from the file's
// bytes in memory. Nothing here throws for a bad file or prints anything.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "gs/host_types.h"

namespace vexa::gs {

// The longest side of a picture any of the decoders reads.
inline constexpr uint32_t kMaxImageSide = 1u << 16;

// The stored size and the TIFF orientation tag (1 to 8, 1 for WebP); false
// when the bytes are neither a readable TIFF nor a readable WebP.
bool tiffWebpHeader(const std::vector<uint8_t>& bytes, int& width, int& height, int& orientation);

// The picture as stored (not turned by its orientation); empty when it
// cannot be decoded.
std::optional<ImageRGB> decodeTiffWebp(const std::vector<uint8_t>& bytes);

}  // namespace vexa::gs

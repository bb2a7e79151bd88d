// EXIF orientation (TIFF tag 274) of a JPEG file's bytes (its first APP1
// EXIF segment) or of a PNG file's (its eXIf chunk).
#pragma once

#include <cstdint>
#include <vector>

namespace vexa::gs {

// 1..8; 1 for anything that is not a JPEG or PNG with a readable orientation
// tag.
int exifOrientation(const std::vector<uint8_t>& bytes);

}  // namespace vexa::gs

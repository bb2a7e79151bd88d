// Reading and writing image files: JPEG, PNG and BMP through stb, with the
// EXIF orientation applied on request. Nothing here throws for a bad file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gs/host_types.h"

namespace vexa::gs {

// The whole file; empty when it cannot be opened or read, or is empty.
std::vector<uint8_t> readFileBytes(const std::string& path);
// Decoded as 8-bit RGB; empty when the file cannot be read or decoded.
std::optional<ImageRGB> loadImageRGB(const std::string& path, bool applyOrientation);
// Size from the header, turned by the EXIF orientation.
bool imageSize(const std::string& path, int& width, int& height);
// The writers go through "<path>.partial": on failure nothing is left behind
// and an existing file at `path` is kept.
bool saveJpeg(const std::string& path, const ImageRGB& image, int quality);
bool savePng(const std::string& path, const ImageRGB& image);
bool savePngRGBA(const std::string& path, int width, int height, const uint8_t* rgba);

}  // namespace vexa::gs

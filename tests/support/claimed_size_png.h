// A small PNG file whose header claims a far larger picture.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "scene/image_files.h"

namespace vexa::test {

// An 8 x 8 PNG with width x height and one grey channel written into its
// header: a reader that trusts the header would allocate for the claimed size.
inline bool writePngClaiming(const std::filesystem::path& path, uint32_t width, uint32_t height) {
    if (!gs::savePng(path.string(), gs::ImageRGB{8, 8, std::vector<uint8_t>(8 * 8 * 3, 100)})) return false;
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (bytes.size() < 26) return false;
    for (int k = 0; k < 4; ++k) {  // IHDR: big-endian width at 16, height at 20
        bytes[16 + k] = static_cast<char>(width >> (24 - 8 * k));
        bytes[20 + k] = static_cast<char>(height >> (24 - 8 * k));
    }
    bytes[25] = 0;  // colour type: grey
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return true;
}

}  // namespace vexa::test

// Whether a JPEG, PNG, BMP, TGA or PNM file holds enough bytes for the
// picture its header declares. stb makes up the pixels a short JPEG, BMP,
// TGA or PNM file lacks, so a header of a few bytes would otherwise cost the
// whole declared raster; the decoders run only on files that pass.
#pragma once

#include <cstdint>
#include <vector>

namespace vexa::gs {

// The fewest bytes in which the format of `bytes` can code a width x height
// picture (0 when the format sets no floor); `bytes` is a file stb reads.
uint64_t leastCodedBytes(const std::vector<uint8_t>& bytes, uint64_t width, uint64_t height);

inline bool dataCanHoldPicture(const std::vector<uint8_t>& bytes, int width, int height) {
    return bytes.size() >= leastCodedBytes(bytes, uint64_t(width), uint64_t(height));
}

}  // namespace vexa::gs

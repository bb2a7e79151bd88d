// Whether a JPEG, PNG, BMP, TGA, PNM or WebP file holds enough coded bytes
// for the picture its header declares. stb makes up the pixels a short JPEG,
// BMP, TGA or PNM file lacks, and lossless WebP codes a flat picture of any
// size in a few bytes, so a header of a few bytes would otherwise cost the
// whole declared raster; the decoders run only on files that pass. Only the
// bytes that code pixels count: a JPEG's scan data, not its comment or
// application segments; a TGA's or PNM's samples, not its header, comment or
// palette; a WebP's image chunks, not its metadata.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexa::gs {

// The fewest bytes in which the format of `bytes` can code a width x height
// picture (0 when the format sets no floor); `bytes` is a file stb reads, or
// a WebP.
uint64_t leastCodedBytes(const std::vector<uint8_t>& bytes, uint64_t width, uint64_t height);

// The bytes of `bytes` that code pixels, as leastCodedBytes weighs them.
uint64_t codedBytes(const std::vector<uint8_t>& bytes);

inline bool dataCanHoldPicture(const std::vector<uint8_t>& bytes, int width, int height) {
    return codedBytes(bytes) >= leastCodedBytes(bytes, uint64_t(width), uint64_t(height));
}

// Codecs that can code a picture of any size in a few bytes (lossless WebP,
// and JBIG, LERC and WebP in TIFF) decode for free at most the pixels of an
// ordinary photo, and beyond them a coded byte for every 1024 pixels.
inline constexpr uint64_t kPixelsWithoutData = uint64_t(1) << 25;
inline constexpr uint64_t kPixelsPerCodedByte = 1024;
uint64_t leastBytesOfUnboundedCodec(uint64_t pixels);

// The entropy-coded bytes of the JPEG stream data[0, size), without fill
// bytes and restart markers; 0 when it is not a JPEG stream or has more
// scans than any encoder writes, each of which a decoder runs over the
// whole picture.
uint64_t jpegScanBytes(const uint8_t* data, size_t size);

}  // namespace vexa::gs

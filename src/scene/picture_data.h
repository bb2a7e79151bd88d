// Whether a JPEG, PNG, BMP, TGA, PNM or WebP file holds enough coded bytes
// for the picture its header declares. stb makes up the pixels a short JPEG,
// BMP, TGA or PNM file lacks, and lossless WebP codes a flat picture of any
// size in a few bytes, so a header of a few bytes would otherwise cost the
// whole declared raster; the decoders run only on files that pass. Only the
// bytes that code pixels count: what the decoder reads of a JPEG's scans
// (jpeg_scans.h), not its comment or application segments; a TGA's or PNM's
// samples, not its header, comment or palette; what the bitstreams of a
// WebP's image chunks use, not its metadata or what follows them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexa::gs {

// The fewest bytes in which the format of `bytes` can code a width x height
// picture (0 when the format sets no floor); `bytes` is a file stb reads, or
// a WebP.
uint64_t leastCodedBytes(const std::vector<uint8_t>& bytes, uint64_t width, uint64_t height);

// The bytes of `bytes` that code pixels, as leastCodedBytes weighs them;
// the count may stop once it reaches `enough`.
uint64_t codedBytes(const std::vector<uint8_t>& bytes, uint64_t enough = UINT64_MAX);

inline bool dataCanHoldPicture(const std::vector<uint8_t>& bytes, int width, int height) {
    const uint64_t least = leastCodedBytes(bytes, uint64_t(width), uint64_t(height));
    return codedBytes(bytes, least) >= least;
}

// The bytes of the WebP file data[0, size) that code its picture: those
// its lossless bitstreams read (webp_lossless.h), and the whole of its lossy
// and alpha chunks, within the RIFF size as the decoder takes it; the count
// may stop once it reaches `enough`. 0 when it is not a WebP file.
uint64_t webpImageBytes(const uint8_t* data, size_t size, uint64_t enough);

// Codecs that can code a picture of any size in a few bytes (lossless WebP,
// and JBIG, LERC, WebP and CCITT fax in TIFF) decode for free at most the pixels of an
// ordinary photo, and beyond them a coded byte for every 1024 pixels.
inline constexpr uint64_t kPixelsWithoutData = uint64_t(1) << 25;
inline constexpr uint64_t kPixelsPerCodedByte = 1024;
uint64_t leastBytesOfUnboundedCodec(uint64_t pixels);

}  // namespace vexa::gs

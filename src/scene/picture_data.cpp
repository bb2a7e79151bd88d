/*
 * Weighs a picture file's coded bytes against the least its declared size needs. Both sides pick
 * the format from the leading bytes in matching branches, and their results are comparable only
 * while those branches agree on what counts. TGA has no signature at its start, so it is what
 * remains after the other tests. JPEG scans, PNM headers and lossless WebP streams are measured by
 * their own modules; the rest is worked out here from header fields.
 */
#include "scene/picture_data.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "scene/jpeg_scans.h"
#include "scene/pnm_image.h"
#include "scene/webp_lossless.h"

namespace vexa::gs {

namespace {

uint64_t ceilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

bool startsWith(const std::vector<uint8_t>& bytes, const char* magic, size_t length) {
    return bytes.size() >= length && std::memcmp(bytes.data(), magic, length) == 0;
}

bool isWebp(const std::vector<uint8_t>& bytes) {
    return startsWith(bytes, "RIFF", 4) && bytes.size() >= 12 && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0;
}

// Reads `size` bytes, lowest first, so 0x34 0x12 gives 0x1234. Bytes past the end count as zero,
// which lets callers read header fields of a truncated file.
uint32_t littleEndian(const std::vector<uint8_t>& bytes, size_t at, int size) {
    uint32_t value = 0;
    for (int k = size - 1; k >= 0; --k) value = value << 8 | (at + k < bytes.size() ? bytes[at + k] : 0);
    return value;
}

// One bit a pixel at least, through deflate, which makes at most 1032 bytes
// of one.
uint64_t pngFloor(uint64_t pixels) { return ceilDiv(ceilDiv(pixels, 8), 1032); }

// Uncompressed rows of the header's bits a pixel (stb reads no RLE bitmap).
uint64_t bmpFloor(const std::vector<uint8_t>& bytes, uint64_t width, uint64_t height) {
    // The 12-byte header variant keeps its bit count at offset 24, the longer ones at 28. Row
    // padding is left out, which keeps this a lower bound: 10 pixels of 24 bits count 30 bytes.
    const uint32_t headerSize = littleEndian(bytes, 14, 4);
    const uint32_t bits = littleEndian(bytes, headerSize == 12 ? 24 : 28, 2);
    return height * ceilDiv(width * bits, 8);
}

// Uncompressed pixels of the header's size, or run-length packets of at
// most 128 pixels, each a count byte and one pixel.
uint64_t tgaFloor(const std::vector<uint8_t>& bytes, uint64_t pixels) {
    // Bits round up to whole bytes, so 15 bits take 2. For 300 pixels of 3 bytes, run-length
    // packets need at least 3 * 4 = 12 bytes, raw pixels 900.
    const uint64_t pixelBytes = ceilDiv(bytes.size() > 16 ? bytes[16] : 0, 8);
    const bool runLength = bytes.size() > 2 && bytes[2] >= 8;
    return runLength ? ceilDiv(pixels, 128) * (1 + pixelBytes) : pixels * pixelBytes;
}

// Where stb starts reading a TGA's pixels: after the header, the image id
// and, for a colour-mapped picture, the skipped bytes and the palette.
uint64_t tgaPixelsAt(const std::vector<uint8_t>& bytes) {
    // A palette of 256 entries of 24 bits, with no id and nothing skipped, puts the pixels at 18 +
    // 768 = 786.
    uint64_t at = 18 + (bytes.empty() ? 0 : bytes[0]);
    if (bytes.size() > 1 && bytes[1] != 0)
        at += littleEndian(bytes, 3, 2) + uint64_t(littleEndian(bytes, 5, 2)) * ceilDiv(littleEndian(bytes, 7, 1), 8);
    return at;
}

// The comparison comes first because the unsigned subtraction would wrap for an offset past the
// end.
uint64_t bytesFrom(const std::vector<uint8_t>& bytes, uint64_t at) { return bytes.size() > at ? bytes.size() - at : 0; }

}  // namespace

// Walks the RIFF chunks and adds up those that code pixels, passing over the others. Copying just
// the first 12 bytes lets the vector helpers check the header without duplicating the file.
uint64_t webpImageBytes(const uint8_t* data, size_t size, uint64_t enough) {
    const std::vector<uint8_t> head(data, data + std::min<size_t>(size, 12));
    if (!isWebp(head)) return 0;
    const uint64_t end = std::min<uint64_t>(size, 8 + uint64_t(littleEndian(head, 4, 4)));
    uint64_t total = 0;
    for (uint64_t at = 12; at + 8 <= end && total < enough;) {
        const uint64_t chunk = uint64_t(data[at + 4]) | uint64_t(data[at + 5]) << 8 | uint64_t(data[at + 6]) << 16 |
                               uint64_t(data[at + 7]) << 24;
        // A chunk may declare more than is there, so it counts for no more than the bytes left
        // before `end`.
        const uint64_t held = std::min(chunk, end - at - 8);
        if (std::memcmp(&data[at], "VP8L", 4) == 0)
            total += losslessWebpBytes(data + at + 8, held, enough - total);
        else if (std::memcmp(&data[at], "VP8 ", 4) == 0 || std::memcmp(&data[at], "ALPH", 4) == 0)
            total += held;
        // Chunks are padded to an even length: one of 5 bytes advances by 8 + 5 + 1 = 14. The
        // 64-bit sum cannot wrap, so an oversized chunk simply ends the loop.
        at += 8 + chunk + (chunk & 1);
    }
    return total;
}

// For 8192 x 8192 pixels, 33554432 lie beyond the free ones, which asks for 32768 bytes.
uint64_t leastBytesOfUnboundedCodec(uint64_t pixels) {
    return pixels > kPixelsWithoutData ? ceilDiv(pixels - kPixelsWithoutData, kPixelsPerCodedByte) : 0;
}

// The WebP branch alone uses `enough`; the other formats return their full count.
uint64_t codedBytes(const std::vector<uint8_t>& bytes, uint64_t enough) {
    if (startsWith(bytes, "\xFF\xD8", 2)) return jpegScanBytes(bytes.data(), bytes.size());
    if (isWebp(bytes)) return webpImageBytes(bytes.data(), bytes.size(), enough);
    // PNG and BMP count the whole file, headers included, so the count errs towards accepting.
    if (startsWith(bytes, "\x89PNG", 4) || startsWith(bytes, "BM", 2)) return bytes.size();
    if (startsWith(bytes, "P5", 2) || startsWith(bytes, "P6", 2)) {
        const std::optional<PnmLayout> layout = pnmLayout(bytes);
        // An unreadable PNM header gives 0 coded bytes, below the floor of any picture with
        // pixels.
        return layout ? bytesFrom(bytes, layout->dataOffset) : 0;
    }
    return bytesFrom(bytes, tgaPixelsAt(bytes));  // the one format stb tells by its header's values alone
}

uint64_t leastCodedBytes(const std::vector<uint8_t>& bytes, uint64_t width, uint64_t height) {
    const uint64_t pixels = width * height;
    if (startsWith(bytes, "\xFF\xD8", 2)) return jpegLeastBytes(bytes.data(), bytes.size(), width, height);
    if (isWebp(bytes)) return leastBytesOfUnboundedCodec(pixels);
    if (startsWith(bytes, "\x89PNG", 4)) return pngFloor(pixels);
    if (startsWith(bytes, "BM", 2)) return bmpFloor(bytes, width, height);
    if (startsWith(bytes, "P5", 2) || startsWith(bytes, "P6", 2)) {
        const std::optional<PnmLayout> layout = pnmLayout(bytes);
        const int sampleBytes = layout ? layout->sampleBytes() : 1;
        // A P6 pixel has three samples and a P5 pixel one, each of the width the layout gives.
        return pixels * (bytes[1] == '6' ? 3 : 1) * sampleBytes;
    }
    return tgaFloor(bytes, pixels);
}

}  // namespace vexa::gs

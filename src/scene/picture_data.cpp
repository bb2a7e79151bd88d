#include "scene/picture_data.h"

#include <cstring>

namespace vexa::gs {

namespace {

uint64_t ceilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

bool startsWith(const std::vector<uint8_t>& bytes, const char* magic, size_t length) {
    return bytes.size() >= length && std::memcmp(bytes.data(), magic, length) == 0;
}

uint32_t littleEndian(const std::vector<uint8_t>& bytes, size_t at, int size) {
    uint32_t value = 0;
    for (int k = size - 1; k >= 0; --k) value = value << 8 | (at + k < bytes.size() ? bytes[at + k] : 0);
    return value;
}

// Every 8 x 8 block of a scan costs at least one bit, and any choice of
// sampling factors leaves at least one block a 128 pixels.
uint64_t jpegFloor(uint64_t pixels) { return pixels / 1024; }

// One bit a pixel at least, through deflate, which makes at most 1032 bytes
// of one.
uint64_t pngFloor(uint64_t pixels) { return ceilDiv(ceilDiv(pixels, 8), 1032); }

// Uncompressed rows of the header's bits a pixel (stb reads no RLE bitmap).
uint64_t bmpFloor(const std::vector<uint8_t>& bytes, uint64_t width, uint64_t height) {
    const uint32_t headerSize = littleEndian(bytes, 14, 4);
    const uint32_t bits = littleEndian(bytes, headerSize == 12 ? 24 : 28, 2);
    return height * ceilDiv(width * bits, 8);
}

// Uncompressed pixels of the header's size, or run-length packets of at
// most 128 pixels, each a count byte and one pixel.
uint64_t tgaFloor(const std::vector<uint8_t>& bytes, uint64_t pixels) {
    const uint64_t pixelBytes = ceilDiv(bytes.size() > 16 ? bytes[16] : 0, 8);
    const bool runLength = bytes.size() > 2 && bytes[2] >= 8;
    return runLength ? ceilDiv(pixels, 128) * (1 + pixelBytes) : pixels * pixelBytes;
}

}  // namespace

uint64_t leastCodedBytes(const std::vector<uint8_t>& bytes, uint64_t width, uint64_t height) {
    const uint64_t pixels = width * height;
    if (startsWith(bytes, "\xFF\xD8", 2)) return jpegFloor(pixels);
    if (startsWith(bytes, "\x89PNG", 4)) return pngFloor(pixels);
    if (startsWith(bytes, "BM", 2)) return bmpFloor(bytes, width, height);
    if (startsWith(bytes, "P5", 2)) return pixels;
    if (startsWith(bytes, "P6", 2)) return 3 * pixels;
    return tgaFloor(bytes, pixels);  // the one format stb tells by its header's values alone
}

}  // namespace vexa::gs

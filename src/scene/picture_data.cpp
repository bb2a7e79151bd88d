#include "scene/picture_data.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "scene/pnm_image.h"

namespace vexa::gs {

namespace {

uint64_t ceilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

bool startsWith(const std::vector<uint8_t>& bytes, const char* magic, size_t length) {
    return bytes.size() >= length && std::memcmp(bytes.data(), magic, length) == 0;
}

bool isWebp(const std::vector<uint8_t>& bytes) {
    return startsWith(bytes, "RIFF", 4) && bytes.size() >= 12 && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0;
}

uint32_t littleEndian(const std::vector<uint8_t>& bytes, size_t at, int size) {
    uint32_t value = 0;
    for (int k = size - 1; k >= 0; --k) value = value << 8 | (at + k < bytes.size() ? bytes[at + k] : 0);
    return value;
}

// Every 8 x 8 block of a scan costs at least one bit, and any choice of
// sampling factors leaves at least one block a 128 pixels.
uint64_t jpegFloor(uint64_t pixels) { return pixels / 1024; }

// Progressive encoders write about ten scans; a decoder runs each over the
// whole picture, even one without data.
constexpr uint32_t kMostJpegScans = 100;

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

// Where stb starts reading a TGA's pixels: after the header, the image id
// and, for a colour-mapped picture, the skipped bytes and the palette.
uint64_t tgaPixelsAt(const std::vector<uint8_t>& bytes) {
    uint64_t at = 18 + (bytes.empty() ? 0 : bytes[0]);
    if (bytes.size() > 1 && bytes[1] != 0)
        at += littleEndian(bytes, 3, 2) + uint64_t(littleEndian(bytes, 5, 2)) * ceilDiv(littleEndian(bytes, 7, 1), 8);
    return at;
}

// The payloads of the chunks that hold a WebP's picture (lossy, lossless
// and alpha), within the RIFF size as the decoder takes it.
uint64_t webpImageBytes(const std::vector<uint8_t>& bytes) {
    const uint64_t end = std::min<uint64_t>(bytes.size(), 8 + uint64_t(littleEndian(bytes, 4, 4)));
    uint64_t total = 0;
    for (uint64_t at = 12; at + 8 <= end;) {
        const uint64_t size = littleEndian(bytes, at + 4, 4);
        const uint64_t held = std::min(size, end - at - 8);
        if (std::memcmp(&bytes[at], "VP8 ", 4) == 0 || std::memcmp(&bytes[at], "VP8L", 4) == 0 ||
            std::memcmp(&bytes[at], "ALPH", 4) == 0)
            total += held;
        at += 8 + size + (size & 1);
    }
    return total;
}

uint64_t bytesFrom(const std::vector<uint8_t>& bytes, uint64_t at) { return bytes.size() > at ? bytes.size() - at : 0; }

// The entropy-coded data of the scan that starts at data[at], up to the
// next marker: a stuffed 0xFF 0x00 counts as one byte, fill bytes and
// restart markers not at all. Leaves `at` at that marker.
uint64_t entropyCodedBytes(const uint8_t* data, size_t size, size_t& at) {
    uint64_t count = 0;
    while (at < size) {
        if (data[at] != 0xFF) {
            ++count;
            ++at;
            continue;
        }
        if (at + 1 >= size) break;
        const uint8_t next = data[at + 1];
        if (next == 0x00) {
            ++count;
            at += 2;
        } else if (next == 0xFF) {
            ++at;  // a fill byte
        } else if (next >= 0xD0 && next <= 0xD7) {
            at += 2;  // a restart marker
        } else {
            break;
        }
    }
    return count;
}

}  // namespace

uint64_t jpegScanBytes(const uint8_t* data, size_t size) {
    if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) return 0;
    uint64_t scanBytes = 0;
    uint32_t scans = 0;
    size_t at = 2;
    while (at + 1 < size && data[at] == 0xFF) {
        while (at + 1 < size && data[at + 1] == 0xFF) ++at;  // fill bytes before a marker
        if (at + 1 >= size) break;
        const uint8_t marker = data[at + 1];
        at += 2;
        if (marker == 0xD9) break;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
        if (at + 2 > size) break;
        const size_t length = size_t(data[at]) << 8 | data[at + 1];
        if (length < 2 || length > size - at) break;
        at += length;
        if (marker == 0xDA) {
            if (++scans > kMostJpegScans) return 0;
            scanBytes += entropyCodedBytes(data, size, at);
        }
    }
    return scanBytes;
}

uint64_t leastBytesOfUnboundedCodec(uint64_t pixels) {
    return pixels > kPixelsWithoutData ? ceilDiv(pixels - kPixelsWithoutData, kPixelsPerCodedByte) : 0;
}

uint64_t codedBytes(const std::vector<uint8_t>& bytes) {
    if (startsWith(bytes, "\xFF\xD8", 2)) return jpegScanBytes(bytes.data(), bytes.size());
    if (isWebp(bytes)) return webpImageBytes(bytes);
    if (startsWith(bytes, "\x89PNG", 4) || startsWith(bytes, "BM", 2)) return bytes.size();
    if (startsWith(bytes, "P5", 2) || startsWith(bytes, "P6", 2)) {
        const std::optional<PnmLayout> layout = pnmLayout(bytes);
        return layout ? bytesFrom(bytes, layout->dataOffset) : 0;
    }
    return bytesFrom(bytes, tgaPixelsAt(bytes));  // the one format stb tells by its header's values alone
}

uint64_t leastCodedBytes(const std::vector<uint8_t>& bytes, uint64_t width, uint64_t height) {
    const uint64_t pixels = width * height;
    if (startsWith(bytes, "\xFF\xD8", 2)) return jpegFloor(pixels);
    if (isWebp(bytes)) return leastBytesOfUnboundedCodec(pixels);
    if (startsWith(bytes, "\x89PNG", 4)) return pngFloor(pixels);
    if (startsWith(bytes, "BM", 2)) return bmpFloor(bytes, width, height);
    if (startsWith(bytes, "P5", 2) || startsWith(bytes, "P6", 2)) {
        const std::optional<PnmLayout> layout = pnmLayout(bytes);
        const int sampleBytes = layout ? layout->sampleBytes() : 1;
        return pixels * (bytes[1] == '6' ? 3 : 1) * sampleBytes;
    }
    return tgaFloor(bytes, pixels);
}

}  // namespace vexa::gs

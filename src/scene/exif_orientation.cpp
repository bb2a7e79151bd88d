// Every bound is tested against the end of the whole buffer, in 64-bit
// arithmetic, so no offset read from the file can wrap around.
#include "scene/exif_orientation.h"

#include <cstring>

namespace vexa::gs {

namespace {

uint32_t be16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }

struct Tiff {
    const std::vector<uint8_t>& b;
    bool little;
    uint32_t u16(uint64_t at) const {
        const uint8_t* p = b.data() + at;
        return little ? (uint32_t(p[1]) << 8) | p[0] : (uint32_t(p[0]) << 8) | p[1];
    }
    uint32_t u32(uint64_t at) const {
        const uint8_t* p = b.data() + at;
        return little ? (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0]
                      : (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    }
};

// Where the TIFF structure of a JPEG's first EXIF (APP1) segment starts; 0
// when the walk meets none before the first scan.
uint64_t jpegExifAt(const std::vector<uint8_t>& bytes) {
    const uint64_t size = bytes.size();
    uint64_t p = 2;
    while (p + 4 <= size) {
        if (bytes[p] != 0xFF) return 0;
        const uint8_t marker = bytes[p + 1];
        if (marker == 0xD9 || marker == 0xDA) return 0;
        const uint64_t len = be16(&bytes[p + 2]);
        if (marker == 0xE1 && len >= 16 && p + 2 + len <= size && bytes[p + 4] == 'E' && bytes[p + 5] == 'x' &&
            bytes[p + 6] == 'i' && bytes[p + 7] == 'f' && bytes[p + 8] == 0 && bytes[p + 9] == 0)
            return p + 10;
        p += 2 + len;
    }
    return 0;
}

// Where the TIFF structure of a PNG's first eXIf chunk starts; 0 when the
// chunks up to IEND hold none.
uint64_t pngExifAt(const std::vector<uint8_t>& bytes) {
    const uint64_t size = bytes.size();
    uint64_t p = 8;
    while (p + 8 <= size) {
        const uint64_t len = (uint64_t(be16(&bytes[p])) << 16) | be16(&bytes[p + 2]);
        const uint8_t* type = &bytes[p + 4];
        if (std::memcmp(type, "eXIf", 4) == 0) return len >= 8 && p + 8 + len <= size ? p + 8 : 0;
        if (std::memcmp(type, "IEND", 4) == 0) return 0;
        p += 12 + len;
    }
    return 0;
}

// The orientation tag of the first directory of the TIFF structure at t.
int tiffOrientation(const std::vector<uint8_t>& bytes, uint64_t t) {
    const uint64_t size = bytes.size();
    if (t + 8 > size) return 1;
    const Tiff tiff{bytes, bytes[t] == 0x49};
    const uint64_t ifd = t + tiff.u32(t + 4);
    if (ifd + 2 > size) return 1;
    const uint32_t count = tiff.u16(ifd);
    if (count == 0) return 1;

    for (uint32_t i = 0; i < count && i < 512; ++i) {
        const uint64_t entry = ifd + 2 + 12ull * i;
        if (entry + 2 > size) continue;
        if (tiff.u16(entry) != 274) continue;
        if (entry + 10 > size) return 1;
        const uint32_t value = tiff.u16(entry + 8);
        return (value >= 1 && value <= 8) ? static_cast<int>(value) : 1;
    }
    return 1;
}

}  // namespace

int exifOrientation(const std::vector<uint8_t>& bytes) {
    uint64_t t = 0;
    if (bytes.size() >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8)
        t = jpegExifAt(bytes);
    else if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0)
        t = pngExifAt(bytes);
    return t > 0 ? tiffOrientation(bytes, t) : 1;
}

}  // namespace vexa::gs

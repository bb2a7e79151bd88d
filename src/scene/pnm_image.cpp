#include "scene/pnm_image.h"

#include <algorithm>

namespace vexa::gs {

namespace {

// The header reader of stb: a byte past the end reads as 0, and a number or
// a run of white space also ends where the data does.
struct HeaderReader {
    const std::vector<uint8_t>& bytes;
    size_t at = 0;

    bool atEnd() const { return at >= bytes.size(); }
    char next() { return atEnd() ? 0 : char(bytes[at++]); }

    static bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

    // White space and '#' comments up to the end of their line.
    void skipSpace(char& c) {
        for (;;) {
            while (!atEnd() && space(c)) c = next();
            if (atEnd() || c != '#') return;
            while (!atEnd() && c != '\n' && c != '\r') c = next();
        }
    }

    // A decimal number; false when it exceeds 32 bits.
    bool number(char& c, uint32_t& value) {
        uint64_t v = 0;
        while (!atEnd() && c >= '0' && c <= '9') {
            v = v * 10 + uint64_t(c - '0');
            if (v > UINT32_MAX) return false;
            c = next();
        }
        value = uint32_t(v);
        return true;
    }
};

}  // namespace

std::optional<PnmLayout> pnmLayout(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6')) return std::nullopt;
    PnmLayout layout;
    layout.channels = bytes[1] == '6' ? 3 : 1;
    HeaderReader reader{bytes, 2};
    char c = reader.next();
    reader.skipSpace(c);
    if (!reader.number(c, layout.width)) return std::nullopt;
    reader.skipSpace(c);
    if (!reader.number(c, layout.height)) return std::nullopt;
    reader.skipSpace(c);
    if (!reader.number(c, layout.maxValue) || layout.maxValue > 65535) return std::nullopt;
    // The one character after the maximum has been read: the samples follow.
    layout.dataOffset = reader.at;
    return layout;
}

std::optional<ImageRGB> decodeWidePnm(const std::vector<uint8_t>& bytes, const PnmLayout& layout) {
    if (layout.sampleBytes() != 2 || bytes.size() < layout.dataOffset ||
        bytes.size() - layout.dataOffset < layout.dataBytes())
        return std::nullopt;
    const size_t pixels = size_t(layout.width) * layout.height;
    ImageRGB image{int(layout.width), int(layout.height), std::vector<uint8_t>(pixels * 3)};
    const uint8_t* sample = bytes.data() + layout.dataOffset;
    const uint32_t top = layout.maxValue;
    for (size_t i = 0; i < pixels; ++i) {
        for (int c = 0; c < 3; ++c) {
            const uint8_t* s = sample + 2 * (layout.channels == 3 ? c : 0);
            const uint32_t value = std::min<uint32_t>(uint32_t(s[0]) << 8 | s[1], top);
            image.pixels[3 * i + c] = uint8_t((value * 255 + top / 2) / top);
        }
        sample += 2 * layout.channels;
    }
    return image;
}

}  // namespace vexa::gs

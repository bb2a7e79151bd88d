/*
 * Walks a VP8L bitstream to count the bytes its coding really uses, without building the picture.
 * losslessWebpBytes checks the header and hands one BitReader to walkImage, which reads
 * transforms, colour cache size, prefix codes and then pixels, in the order the stream stores
 * them. Transforms and the meta image are themselves coded images, so their readers call walkImage
 * again with `main` false, which stops further nesting. The reader's position is the result;
 * Enough and Malformed leave the walk from any depth and are caught at the entry point.
 */
#include "scene/webp_lossless.h"

#include <algorithm>
#include <array>
#include <vector>

namespace vexa::gs {

namespace {

// Ends a walk that has read enough bytes.
struct Enough {};
// Ends the walk of a bitstream that breaks the format.
struct Malformed {};

// Bits from the lowest up, as VP8L stores them; zeros beyond the end.
class BitReader {
public:
    // `enoughBits` is a limit in bits, while `size` is in bytes.
    BitReader(const uint8_t* data, size_t size, uint64_t enoughBits) : data_(data), size_(size), enough_(enoughBits) {}

    uint32_t read(int count) {
        uint32_t value = 0;
        for (int k = 0; k < count; ++k, ++position_) {
            const uint64_t byte = position_ >> 3;
            // The position moves on past the end of the data too, so a truncated stream still
            // advances towards `enough_`.
            if (byte < size_) value |= uint32_t((data_[byte] >> (position_ & 7)) & 1) << k;
        }
        // Tested after the bits are taken, so reaching the limit exactly already ends the walk.
        if (position_ >= enough_) throw Enough{};
        return value;
    }
    // A partly read byte counts whole: 9 bits make 2 bytes.
    uint64_t bytesRead() const { return (position_ + 7) / 8; }

private:
    const uint8_t* data_;
    size_t size_;
    uint64_t enough_;
    uint64_t position_ = 0;
};

// A canonical prefix code, read a bit at a time; a code of one symbol
// takes no bits.
class PrefixCode {
public:
    // `lengths` holds a code length per symbol, 0 for a symbol that is not used, and none above
    // kLongest. Symbols are then listed by length and, within a length, by value, which is the
    // canonical order that read() relies on.
    explicit PrefixCode(const std::vector<uint8_t>& lengths) {
        for (size_t s = 0; s < lengths.size(); ++s)
            if (lengths[s] > 0) ++counts_[lengths[s]];
        for (uint8_t length = 1; length <= kLongest; ++length)
            for (size_t s = 0; s < lengths.size(); ++s)
                if (lengths[s] == length) symbols_.push_back(uint16_t(s));
        // read() and only() need at least one symbol.
        if (symbols_.empty()) throw Malformed{};
    }
    bool free() const { return symbols_.size() == 1; }
    // Meaningful when free() holds; otherwise it is merely the first symbol in canonical order.
    uint16_t only() const { return symbols_.front(); }

    // At each length, `first` is the lowest code of that length and `index` the place of its
    // symbol. Lengths 1, 2, 2 for A, B, C give codes 0, 10, 11: on bits 1, 0 the first step fails
    // (1 - 0 is not below 1), `index` becomes 1 and `first` 2, and then 2 - 2 = 0 picks
    // symbols_[1], B.
    uint16_t read(BitReader& bits) const {
        if (free()) return symbols_.front();
        int code = 0, first = 0, index = 0;
        for (int length = 1; length <= kLongest; ++length) {
            code |= int(bits.read(1));
            const int count = counts_[length];
            if (code - first < count) return symbols_[size_t(index + code - first)];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        // The lengths may leave some bit patterns unassigned; such a pattern ends here after 15
        // bits.
        throw Malformed{};
    }

private:
    static constexpr int kLongest = 15;
    std::array<int, kLongest + 1> counts_{};
    std::vector<uint16_t> symbols_;
};

constexpr int kLiterals = 256, kLengthCodes = 24, kDistanceCodes = 40;

// The code lengths are themselves prefix coded, so a small code of 19 symbols is read first and
// then used to read one length per symbol of `alphabet`.
std::vector<uint8_t> readCodeLengths(BitReader& bits, size_t alphabet) {
    static constexpr uint8_t kOrder[19] = {17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    std::vector<uint8_t> lengthCodeLengths(19, 0);
    // Gives 4 to 19, so kOrder is never overrun; lengths not sent stay 0.
    const uint32_t count = bits.read(4) + 4;
    for (uint32_t i = 0; i < count; ++i) lengthCodeLengths[kOrder[i]] = uint8_t(bits.read(3));
    const PrefixCode lengthCode(lengthCodeLengths);
    uint64_t symbolsLeft = alphabet;
    if (bits.read(1)) {
        // Limits how many length codes are read, not how many symbols they fill, since one code
        // can cover a run. A 3-bit value of 0 leads to a 2-bit field and so a limit of 2 to 5.
        symbolsLeft = 2 + bits.read(2 + 2 * int(bits.read(3)));
        if (symbolsLeft > alphabet) throw Malformed{};
    }
    std::vector<uint8_t> lengths(alphabet, 0);
    size_t symbol = 0;
    // A repeat may come before any nonzero length, and then repeats 8.
    uint8_t previous = 8;
    while (symbol < alphabet && symbolsLeft-- > 0) {
        const uint16_t length = lengthCode.read(bits);
        if (length < 16) {
            lengths[symbol++] = uint8_t(length);
            if (length != 0) previous = uint8_t(length);
            continue;
        }
        // Indexed by code minus 16: 16 repeats the previous nonzero length 3 to 6 times, 17 writes
        // 3 to 10 zeros and 18 writes 11 to 138.
        static constexpr int kExtraBits[3] = {2, 3, 7}, kOffsets[3] = {3, 3, 11};
        const size_t repeat = bits.read(kExtraBits[length - 16]) + kOffsets[length - 16];
        // A run past the alphabet is refused before the fill, which would write beyond the vector.
        if (symbol + repeat > alphabet) throw Malformed{};
        std::fill_n(lengths.begin() + long(symbol), repeat, length == 16 ? previous : 0);
        symbol += repeat;
    }
    return lengths;
}

PrefixCode readPrefixCode(BitReader& bits, size_t alphabet) {
    if (!bits.read(1)) return PrefixCode(readCodeLengths(bits, alphabet));
    // A symbol here can have 8 bits even where the alphabet is smaller, as for the 40 distance
    // codes, so the vector has room for 256 before it is cut back. A lone symbol 200 in that
    // alphabet is cut off, and the empty code throws Malformed.
    std::vector<uint8_t> lengths(std::max<size_t>(alphabet, 256), 0);
    const uint32_t symbols = bits.read(1) + 1;
    lengths[bits.read(bits.read(1) ? 8 : 1)] = 1;
    // If both symbols are equal, one remains and the code takes no bits.
    if (symbols == 2) lengths[bits.read(8)] = 1;
    lengths.resize(alphabet);
    return PrefixCode(lengths);
}

// The five codes of one group: green (with length and cache codes), red,
// blue, alpha and distance.
struct CodeGroup {
    std::vector<PrefixCode> codes;
    // Every step takes no bits: a literal, a cached colour, or a short copy
    // from one nearby pixel, each of one-symbol codes without extra bits.
    bool free() const {
        if (!codes[0].free()) return false;
        const uint16_t green = codes[0].only();
        // A literal also reads red, blue and alpha, so those must be free too.
        if (green < kLiterals) return codes[1].free() && codes[2].free() && codes[3].free();
        // Length and distance symbols below 4 carry no extra bits in copyValue; from 4 on they do.
        if (green < kLiterals + kLengthCodes) return green - kLiterals < 4 && codes[4].free() && codes[4].only() < 4;
        return true;
    }
};

// The codes lie in the stream in this order. Only the green alphabet grows with the colour cache,
// so the cache size must be known first.
CodeGroup readGroup(BitReader& bits, uint32_t cacheSize) {
    CodeGroup group;
    for (size_t alphabet : {size_t(kLiterals + kLengthCodes + cacheSize), size_t(kLiterals), size_t(kLiterals),
                            size_t(kLiterals), size_t(kDistanceCodes)})
        group.codes.push_back(readPrefixCode(bits, alphabet));
    return group;
}

// Small symbols stand for 1 to 4; larger ones name a range that extra bits choose from. Symbol 5
// has (5 - 2) >> 1 = 1 extra bit and gives (3 << 1) + 0 or 1 + 1, so 7 or 8.
uint32_t copyValue(uint32_t symbol, BitReader& bits) {
    if (symbol < 4) return symbol + 1;
    const int extra = int(symbol - 2) >> 1;
    return ((2 + (symbol & 1)) << extra) + bits.read(extra) + 1;
}

// The distance of a copy: codes 1 to 120 name nearby pixels by rows up
// (high four bits) and 8 less columns left (low four bits).
uint64_t copyDistance(uint32_t code, uint32_t width) {
    static constexpr uint8_t kNearby[120] = {
        0x18, 0x07, 0x17, 0x19, 0x28, 0x06, 0x27, 0x29, 0x16, 0x1a, 0x26, 0x2a, 0x38, 0x05, 0x37, 0x39, 0x15, 0x1b,
        0x36, 0x3a, 0x25, 0x2b, 0x48, 0x04, 0x47, 0x49, 0x14, 0x1c, 0x35, 0x3b, 0x46, 0x4a, 0x24, 0x2c, 0x58, 0x45,
        0x4b, 0x34, 0x3c, 0x03, 0x57, 0x59, 0x13, 0x1d, 0x56, 0x5a, 0x23, 0x2d, 0x44, 0x4c, 0x55, 0x5b, 0x33, 0x3d,
        0x68, 0x02, 0x67, 0x69, 0x12, 0x1e, 0x66, 0x6a, 0x22, 0x2e, 0x54, 0x5c, 0x43, 0x4d, 0x65, 0x6b, 0x32, 0x3e,
        0x78, 0x01, 0x77, 0x79, 0x53, 0x5d, 0x11, 0x1f, 0x64, 0x6c, 0x42, 0x4e, 0x76, 0x7a, 0x21, 0x2f, 0x75, 0x7b,
        0x31, 0x3f, 0x63, 0x6d, 0x52, 0x5e, 0x00, 0x74, 0x7c, 0x41, 0x4f, 0x10, 0x20, 0x62, 0x6e, 0x30, 0x73, 0x7d,
        0x51, 0x5f, 0x40, 0x72, 0x7e, 0x61, 0x6f, 0x50, 0x71, 0x7f, 0x60, 0x70};
    // `code` is at least 1, as copyValue returns no less, so the table index below cannot go
    // negative.
    if (code > 120) return code - 120;
    // Code 1 (0x18) is one row up, a distance of `width`; code 2 (0x07) is one pixel left, a
    // distance of 1. In narrow images the result can fall below 1 and is then raised to 1.
    const int64_t distance = int64_t(kNearby[code - 1] >> 4) * width + 8 - (kNearby[code - 1] & 15);
    return distance >= 1 ? uint64_t(distance) : 1;
}

// Rounds up so that a partial block counts: 10 pixels in blocks of 4 give (10 + 3) >> 2 = 3.
uint32_t blocks(uint32_t size, uint32_t bits) { return (size + (1u << bits) - 1) >> bits; }

// The pixels a walk makes, kept only for a meta image, whose values say
// which group codes each tile of the picture.
struct Pixels {
    std::vector<uint32_t> values;
    std::vector<uint32_t> cache;
    uint32_t cacheBits = 0;

    void add(uint32_t argb) {
        values.push_back(argb);
        // The top `cacheBits` bits of the product choose the slot, which fits the cache of 1 <<
        // cacheBits entries. Without a cache the shift would be by 32, which is undefined.
        if (cacheBits > 0) cache[(0x1e35a7bdu * argb) >> (32 - cacheBits)] = argb;
    }
};

struct Groups {
    std::vector<CodeGroup> groups;
    std::vector<uint32_t> meta;  // a group index for each tile, when there are several
    uint32_t tileBits = 0, tilesWide = 0;

    const CodeGroup& at(uint32_t x, uint32_t y) const {
        if (meta.empty()) return groups.front();
        // Every index is in range because readGroups reads one group more than the largest value
        // in `meta`.
        return groups[meta[size_t(y >> tileBits) * tilesWide + (x >> tileBits)]];
    }
};

void walkImage(BitReader& bits, uint32_t width, uint32_t height, bool main, Pixels* keep);

// `width` is changed for the caller: after colour indexing, later transforms and the main image
// are coded at the packed width.
void readTransforms(BitReader& bits, uint32_t& width, uint32_t height) {
    bool seen[4] = {false, false, false, false};
    while (bits.read(1)) {
        const uint32_t type = bits.read(2);
        // Each type may appear once, which also bounds the loop. Type 2 has no data of its own.
        if (seen[type]) throw Malformed{};
        seen[type] = true;
        if (type == 0 || type == 1) {  // predictor, colour: a sub-image of a value a block
            const uint32_t blockBits = bits.read(3) + 2;
            walkImage(bits, blocks(width, blockBits), blocks(height, blockBits), false, nullptr);
        } else if (type == 3) {  // colour indexing: a palette, and pixels packed into bytes
            const uint32_t colours = bits.read(8) + 1;
            walkImage(bits, colours, 1, false, nullptr);
            // Up to 2 colours pack 8 pixels together, up to 4 pack 4 and up to 16 pack 2. A width
            // of 100 with 4 colours becomes 25.
            width = blocks(width, colours <= 2 ? 3 : colours <= 4 ? 2 : colours <= 16 ? 1 : 0);
        }
    }
}

Groups readGroups(BitReader& bits, uint32_t width, uint32_t height, bool main, uint32_t cacheSize) {
    Groups result;
    size_t count = 1;
    if (main && bits.read(1)) {
        result.tileBits = bits.read(3) + 2;
        result.tilesWide = blocks(width, result.tileBits);
        Pixels meta;
        walkImage(bits, result.tilesWide, blocks(height, result.tileBits), false, &meta);
        for (uint32_t& value : meta.values) {
            // The group index sits in the red and green bytes: 0xFF000200 gives 2, so at least 3
            // groups follow.
            value = (value >> 8) & 0xFFFF;
            count = std::max<size_t>(count, value + 1);
        }
        result.meta = std::move(meta.values);
    }
    // All groups up to the largest index are stored, so each is read even if no tile names it;
    // skipping one would misplace every later bit.
    for (size_t i = 0; i < count; ++i) result.groups.push_back(readGroup(bits, cacheSize));
    return result;
}

// An entropy-coded image: the main one with its transforms and meta image,
// or a sub-image; `keep` takes its pixels.
void walkImage(BitReader& bits, uint32_t width, uint32_t height, bool main, Pixels* keep) {
    if (main) readTransforms(bits, width, height);
    uint32_t cacheBits = 0;
    if (bits.read(1)) {
        cacheBits = bits.read(4);
        if (cacheBits < 1 || cacheBits > 11) throw Malformed{};
    }
    const uint32_t cacheSize = cacheBits > 0 ? 1u << cacheBits : 0;
    // add() and the cache lookup need the table sized before the first pixel.
    if (keep) keep->cacheBits = cacheBits, keep->cache.assign(cacheSize, 0);
    const Groups groups = readGroups(bits, width, height, main, cacheSize);
    const uint64_t total = uint64_t(width) * height;
    for (uint64_t at = 0; at < total;) {
        const uint32_t x = uint32_t(at % width), y = uint32_t(at / width);
        const CodeGroup& group = groups.at(x, y);
        // A kept image must produce each pixel, so it never takes this shortcut.
        if (!keep && group.free()) {  // the rest of the tile's row, or of the picture, reads nothing
            if (groups.meta.empty()) return;
            // Moves to the next tile column or the row's end, where another group may apply. At x
            // = 20 with tiles of 16 pixels and width 100 it advances 32 - 20 = 12.
            at += std::min<uint32_t>(((x >> groups.tileBits) + 1) << groups.tileBits, width) - x;
            continue;
        }
        const uint16_t green = group.codes[0].read(bits);
        if (green < kLiterals) {
            // The stream holds green, red, blue, then alpha, so these reads cannot be reordered.
            const uint32_t red = group.codes[1].read(bits), blue = group.codes[2].read(bits);
            const uint32_t alpha = group.codes[3].read(bits);
            if (keep) keep->add(alpha << 24 | red << 16 | uint32_t(green) << 8 | blue);
            ++at;
        } else if (green < kLiterals + kLengthCodes) {
            const uint32_t length = copyValue(green - kLiterals, bits);
            const uint32_t distanceCode = copyValue(group.codes[4].read(bits), bits);
            // A copy may not run past the last pixel; this also keeps `total - at` from wrapping
            // on the next turn.
            if (length > total - at) throw Malformed{};
            if (keep) {
                // The distance matters only when pixels are kept, as its bits are already read. It
                // may not reach before the first pixel.
                const uint64_t distance = copyDistance(distanceCode, width);
                if (distance > keep->values.size()) throw Malformed{};
                // Pixel by pixel, since a copy can overlap its own output: distance 1 and length 5
                // repeat the last pixel five times.
                for (uint32_t k = 0; k < length; ++k) keep->add(keep->values[keep->values.size() - distance]);
            }
            at += length;
        } else if (green < kLiterals + kLengthCodes + cacheSize) {
            if (keep) keep->add(keep->cache[green - kLiterals - kLengthCodes]);
            ++at;
        } else {
            throw Malformed{};
        }
    }
}

}  // namespace

uint64_t losslessWebpBytes(const uint8_t* data, size_t size, uint64_t enough) {
    if (enough == 0) return 0;
    // The limit becomes bits; a value too large to multiply by 8 saturates instead of wrapping to
    // a small one.
    BitReader bits(data, size, enough > UINT64_MAX / 8 ? UINT64_MAX : enough * 8);
    try {
        // Data without the VP8L signature byte, or below with a nonzero version, is counted at its
        // full size.
        if (bits.read(8) != 0x2F) return size;
        // Each side is stored less one in 14 bits, so it ranges from 1 to 16384 and walkImage
        // never divides by zero.
        const uint32_t width = bits.read(14) + 1, height = bits.read(14) + 1;
        bits.read(1);  // alpha is used
        if (bits.read(3) != 0) return size;
        walkImage(bits, width, height, true, nullptr);
    } catch (const Enough&) {
        return enough;
    } catch (const Malformed&) {
        return size;
    }
    // The position also counts zeros supplied past the end, so the result is capped at the real
    // size.
    return bits.bytesRead() <= size ? bits.bytesRead() : size;
}

}  // namespace vexa::gs

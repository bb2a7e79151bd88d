// Small image files whose header declares a far larger picture than their
// data holds: a reader that trusts the header allocates and decodes for the
// declared size.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "scene/image_files.h"

namespace vexa::test {

// An 8 x 8 PNG with width x height and one grey channel written into its
// header.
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

// The formats claimingFile writes. The JPEG is grey with one one-bit code
// in each Huffman table, so that zero bytes decode as flat blocks (in a
// progressive JPEG, an AC scan of zero bytes as runs of empty blocks); the
// TIFFs hold 8-bit RGB in one strip, or in 256 x 256 tiles that share one
// block of data, save ThunderScan (4-bit grey), NeXT (2-bit grey) and JBIG
// (1-bit). The lossless WebP codes every pixel with one-symbol codes, in no
// bits at all. The padded formats hold their `data` bytes where no pixel is
// coded: a TGA's palette, a PNM's header comment, a JPEG's comment segments,
// the rest of a chunk after a WebP's bitstream.
enum class Claim {
    Bmp,
    Tga,
    TgaRunLength,
    TgaPalettePadded,
    Pnm,
    PnmCommentPadded,
    Jpeg,
    JpegLostRestart,  // a restart interval of one MCU and no restart marker: the first MCU ends the scan
    JpegCommentPadded,
    JpegProgressive,  // a DC scan of the data and nine empty AC scans
    JpegManyScans,    // a DC scan of the data and a thousand empty AC scans
    WebpLossless,
    Tiff,
    TiffDeflate,
    TiffLzw,
    TiffPackBits,
    TiffTiledDeflate,
    TiffPixarLog,
    TiffThunderScan,
    TiffNeXT,
    TiffJbig,
    TiffWebp,
    TiffWebpLossless,      // its strip the lossless WebP of `data`
    TiffCcittG4,           // 1-bit, its data bytes all ones: a white row for each bit
    TiffJpegCommentPadded  // 8-bit grey, its strip a baseline JPEG of comments and a scan without data
};

namespace claim_detail {

inline void put(std::vector<uint8_t>& out, uint64_t value, int bytes, bool bigEndian = false) {
    for (int k = 0; k < bytes; ++k) out.push_back(uint8_t(value >> (8 * (bigEndian ? bytes - 1 - k : k))));
}

inline void jpegSegment(std::vector<uint8_t>& b, uint8_t marker, const std::vector<uint8_t>& payload) {
    b.insert(b.end(), {0xFF, marker});
    put(b, payload.size() + 2, 2, true);
    b.insert(b.end(), payload.begin(), payload.end());
}

// Up to the frame's tables; a progressive frame's AC code is a run of 2^14
// empty blocks and more.
inline std::vector<uint8_t> jpegTables(uint32_t width, uint32_t height, bool progressive) {
    std::vector<uint8_t> b = {0xFF, 0xD8};
    std::vector<uint8_t> quant(65, 1);
    quant[0] = 0;
    jpegSegment(b, 0xDB, quant);
    std::vector<uint8_t> frame = {8};
    put(frame, height, 2, true);
    put(frame, width, 2, true);
    frame.insert(frame.end(), {1, 1, 0x11, 0});
    jpegSegment(b, progressive ? 0xC2 : 0xC0, frame);
    for (uint8_t table : {0x00, 0x10}) {  // DC: category 0; AC: end of block
        std::vector<uint8_t> huffman = {table, 1};
        huffman.resize(17, 0);
        huffman.push_back(table == 0x10 && progressive ? 0xE0 : 0);
        jpegSegment(b, 0xC4, huffman);
    }
    return b;
}

inline std::vector<uint8_t> jpegHeader(uint32_t width, uint32_t height, uint16_t restartInterval = 0) {
    std::vector<uint8_t> b = jpegTables(width, height, false);
    if (restartInterval > 0) jpegSegment(b, 0xDD, {uint8_t(restartInterval >> 8), uint8_t(restartInterval)});
    jpegSegment(b, 0xDA, {1, 1, 0x00, 0, 63, 0});
    return b;
}

// A DC scan of `data` zero bytes, then `acScans` AC scans without data.
inline std::vector<uint8_t> progressiveJpeg(uint32_t width, uint32_t height, size_t data, int acScans) {
    std::vector<uint8_t> b = jpegTables(width, height, true);
    jpegSegment(b, 0xDA, {1, 1, 0x00, 0, 0, 0});
    b.resize(b.size() + data, 0);
    for (int i = 0; i < acScans; ++i) jpegSegment(b, 0xDA, {1, 1, 0x00, 1, 63, 0});
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

inline void jpegComments(std::vector<uint8_t>& b, size_t data) {
    for (size_t left = data; left > 0;) {
        const size_t n = std::min<size_t>(left, 65533);
        jpegSegment(b, 0xFE, std::vector<uint8_t>(n, 0));
        left -= n;
    }
}

// A progressive JPEG of comments and no scan.
inline std::vector<uint8_t> commentPaddedJpeg(uint32_t width, uint32_t height, size_t data) {
    std::vector<uint8_t> b = jpegTables(width, height, true);
    jpegComments(b, data);
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

// Bits written from the lowest up, as lossless WebP reads them.
struct BitWriter {
    std::vector<uint8_t> bytes;
    int used = 8;
    void write(uint32_t value, int bits) {
        for (int k = 0; k < bits; ++k) {
            if (used == 8) bytes.push_back(0), used = 0;
            bytes.back() |= uint8_t(((value >> k) & 1) << used++);
        }
    }
};

// A lossless WebP whose five prefix codes each have one symbol, followed in
// its chunk by `data` zero bytes.
inline std::vector<uint8_t> losslessWebp(uint32_t width, uint32_t height, size_t data) {
    BitWriter bits;
    bits.write(0x2F, 8);  // signature
    bits.write(width - 1, 14);
    bits.write(height - 1, 14);
    bits.write(0, 4);                                            // no alpha, version 0
    bits.write(0, 3);                                            // no transform, no colour cache, no meta codes
    for (int code = 0; code < 5; ++code) bits.write(0b0001, 4);  // simple, one symbol of one bit: 0
    std::vector<uint8_t> chunk = bits.bytes;
    chunk.resize(chunk.size() + data, 0);
    if (chunk.size() % 2) chunk.push_back(0);
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F'};
    put(b, 12 + chunk.size(), 4);
    b.insert(b.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
    put(b, chunk.size(), 4);
    b.insert(b.end(), chunk.begin(), chunk.end());
    return b;
}

// A colour-mapped run-length TGA of 8-bit indices whose palette of 32-bit
// entries takes `data` bytes (at most 262140).
inline std::vector<uint8_t> palettePaddedTga(uint32_t width, uint32_t height, size_t data) {
    std::vector<uint8_t> b = {0, 1, 9, 0, 0};
    put(b, data / 4, 2);
    b.insert(b.end(), {32, 0, 0, 0, 0});
    put(b, width, 2);
    put(b, height, 2);
    b.insert(b.end(), {8, 0});
    b.resize(b.size() + data / 4 * 4, 0);
    return b;
}

inline std::vector<uint8_t> commentPaddedPnm(uint32_t width, uint32_t height, size_t data) {
    const std::string header =
        "P5\n#" + std::string(data, ' ') + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    return std::vector<uint8_t>(header.begin(), header.end());
}

// The samples a TIFF claim holds, and their compression.
struct TiffCodec {
    uint16_t compression;
    uint16_t bits = 8;
    uint16_t samples = 3;
    uint16_t photometric = 2;  // RGB; 1 is grey, 0 grey from white
};

inline std::vector<uint8_t> tiffHeader(uint32_t width, uint32_t height, TiffCodec codec, bool tiled, size_t data) {
    const uint32_t tile = 256;
    const uint32_t chunks = tiled ? ((width + tile - 1) / tile) * ((height + tile - 1) / tile) : 1;
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    std::vector<Entry> entries = {{256, 4, 1, width},
                                  {257, 4, 1, height},
                                  {258, 3, 1, codec.bits},
                                  {259, 3, 1, codec.compression},
                                  {262, 3, 1, codec.photometric}};
    const uint32_t ifdSize = 2 + 12 * (tiled ? 11 : 10) + 4;
    const uint32_t arrays = 8 + ifdSize;  // offsets, then byte counts, of the tiles
    const uint32_t dataAt = arrays + (chunks > 1 ? 8 * chunks : 0);
    const uint32_t offsets = chunks > 1 ? arrays : dataAt;
    const uint32_t counts = chunks > 1 ? arrays + 4 * chunks : uint32_t(data);
    if (tiled) {
        entries.insert(entries.end(), {{277, 3, 1, codec.samples},
                                       {284, 3, 1, 1},
                                       {322, 3, 1, tile},
                                       {323, 3, 1, tile},
                                       {324, 4, chunks, offsets},
                                       {325, 4, chunks, counts}});
    } else {
        entries.insert(entries.end(), {{273, 4, 1, offsets},
                                       {277, 3, 1, codec.samples},
                                       {278, 4, 1, height},
                                       {279, 4, 1, counts},
                                       {284, 3, 1, 1}});
    }
    std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    put(b, entries.size(), 2);
    for (const Entry& e : entries) {
        put(b, e.tag, 2);
        put(b, e.type, 2);
        put(b, e.count, 4);
        put(b, e.value, e.type == 3 ? 2 : 4);
        if (e.type == 3) put(b, 0, 2);
    }
    put(b, 0, 4);
    if (chunks > 1) {
        for (uint32_t i = 0; i < chunks; ++i) put(b, dataAt, 4);
        for (uint32_t i = 0; i < chunks; ++i) put(b, data, 4);
    }
    return b;
}

}  // namespace claim_detail

// A file of `format` declaring width x height, its header followed by
// `data` zero bytes (or holding them where no pixel is coded; a CCITT one's
// bytes are all ones).
inline std::vector<uint8_t> claimingFile(Claim format, uint32_t width, uint32_t height, size_t data) {
    using claim_detail::put;
    using claim_detail::TiffCodec;
    std::vector<uint8_t> b;
    switch (format) {
    case Claim::Bmp:
        b = {'B', 'M'};
        put(b, 54 + data, 4);
        put(b, 0, 4);
        put(b, 54, 4);
        for (uint32_t v : {40u, width, height}) put(b, v, 4);
        put(b, 1, 2);   // planes
        put(b, 24, 2);  // bits a pixel
        for (int k = 0; k < 6; ++k) put(b, 0, 4);
        break;
    case Claim::Tga:
    case Claim::TgaRunLength:
        b = {0, 0, uint8_t(format == Claim::Tga ? 2 : 10), 0, 0, 0, 0, 0, 0, 0, 0, 0};
        put(b, width, 2);
        put(b, height, 2);
        b.insert(b.end(), {24, 0});
        break;
    case Claim::TgaPalettePadded: return claim_detail::palettePaddedTga(width, height, data);
    case Claim::Pnm: {
        const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
        b.assign(header.begin(), header.end());
        break;
    }
    case Claim::PnmCommentPadded: return claim_detail::commentPaddedPnm(width, height, data);
    case Claim::Jpeg: b = claim_detail::jpegHeader(width, height); break;
    case Claim::JpegLostRestart: b = claim_detail::jpegHeader(width, height, 1); break;
    case Claim::JpegCommentPadded: return claim_detail::commentPaddedJpeg(width, height, data);
    case Claim::JpegProgressive: return claim_detail::progressiveJpeg(width, height, data, 9);
    case Claim::JpegManyScans: return claim_detail::progressiveJpeg(width, height, data, 1000);
    case Claim::WebpLossless: return claim_detail::losslessWebp(width, height, data);
    case Claim::Tiff: b = claim_detail::tiffHeader(width, height, {1}, false, data); break;
    case Claim::TiffDeflate: b = claim_detail::tiffHeader(width, height, {8}, false, data); break;
    case Claim::TiffLzw: b = claim_detail::tiffHeader(width, height, {5}, false, data); break;
    case Claim::TiffPackBits: b = claim_detail::tiffHeader(width, height, {32773}, false, data); break;
    case Claim::TiffTiledDeflate: b = claim_detail::tiffHeader(width, height, {8}, true, data); break;
    case Claim::TiffPixarLog: b = claim_detail::tiffHeader(width, height, {32909}, false, data); break;
    case Claim::TiffThunderScan: b = claim_detail::tiffHeader(width, height, {32809, 4, 1, 1}, false, data); break;
    case Claim::TiffNeXT: b = claim_detail::tiffHeader(width, height, {32766, 2, 1, 1}, false, data); break;
    case Claim::TiffJbig: b = claim_detail::tiffHeader(width, height, {34661, 1, 1, 0}, false, data); break;
    case Claim::TiffWebp: b = claim_detail::tiffHeader(width, height, {50001}, false, data); break;
    case Claim::TiffCcittG4: b = claim_detail::tiffHeader(width, height, {4, 1, 1, 0}, false, data); break;
    case Claim::TiffWebpLossless: {
        const std::vector<uint8_t> strip = claim_detail::losslessWebp(width, height, data);
        b = claim_detail::tiffHeader(width, height, {50001, 8, 3}, false, strip.size());
        b.insert(b.end(), strip.begin(), strip.end());
        return b;
    }
    case Claim::TiffJpegCommentPadded: {
        std::vector<uint8_t> strip = claim_detail::jpegTables(width, height, false);
        claim_detail::jpegComments(strip, data);
        claim_detail::jpegSegment(strip, 0xDA, {1, 1, 0x00, 0, 63, 0});
        strip.insert(strip.end(), {0xFF, 0xD9});
        b = claim_detail::tiffHeader(width, height, {7, 8, 1, 1}, false, strip.size());
        b.insert(b.end(), strip.begin(), strip.end());
        return b;
    }
    }
    b.resize(b.size() + data, format == Claim::TiffCcittG4 ? 0xFF : 0);
    if (format == Claim::Jpeg || format == Claim::JpegLostRestart) b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

}  // namespace vexa::test

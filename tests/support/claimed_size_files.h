// Small image files whose header declares a far larger picture than their
// data holds: a reader that trusts the header allocates and decodes for the
// declared size.
#pragma once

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
// in each Huffman table, so that zero bytes decode as flat blocks; the TIFFs
// hold 8-bit RGB in one strip, or in 256 x 256 tiles that share one block of
// data.
enum class Claim { Bmp, Tga, TgaRunLength, Pnm, Jpeg, Tiff, TiffDeflate, TiffLzw, TiffPackBits, TiffTiledDeflate };

namespace claim_detail {

inline void put(std::vector<uint8_t>& out, uint64_t value, int bytes, bool bigEndian = false) {
    for (int k = 0; k < bytes; ++k) out.push_back(uint8_t(value >> (8 * (bigEndian ? bytes - 1 - k : k))));
}

inline std::vector<uint8_t> jpegHeader(uint32_t width, uint32_t height) {
    std::vector<uint8_t> b = {0xFF, 0xD8};
    auto segment = [&](uint8_t marker, const std::vector<uint8_t>& payload) {
        b.insert(b.end(), {0xFF, marker});
        put(b, payload.size() + 2, 2, true);
        b.insert(b.end(), payload.begin(), payload.end());
    };
    std::vector<uint8_t> quant(65, 1);
    quant[0] = 0;
    segment(0xDB, quant);
    std::vector<uint8_t> frame = {8};
    put(frame, height, 2, true);
    put(frame, width, 2, true);
    frame.insert(frame.end(), {1, 1, 0x11, 0});
    segment(0xC0, frame);
    for (uint8_t table : {0x00, 0x10}) {  // DC: category 0; AC: end of block
        std::vector<uint8_t> huffman = {table, 1};
        huffman.resize(17, 0);
        huffman.push_back(0);
        segment(0xC4, huffman);
    }
    segment(0xDA, {1, 1, 0x00, 0, 63, 0});
    return b;
}

inline std::vector<uint8_t> tiffHeader(uint32_t width, uint32_t height, uint16_t compression, bool tiled, size_t data) {
    const uint32_t tile = 256;
    const uint32_t chunks = tiled ? ((width + tile - 1) / tile) * ((height + tile - 1) / tile) : 1;
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    std::vector<Entry> entries = {
        {256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, 8}, {259, 3, 1, compression}, {262, 3, 1, 2}};
    const uint32_t ifdSize = 2 + 12 * (tiled ? 11 : 10) + 4;
    const uint32_t arrays = 8 + ifdSize;  // offsets, then byte counts, of the tiles
    const uint32_t dataAt = arrays + (chunks > 1 ? 8 * chunks : 0);
    const uint32_t offsets = chunks > 1 ? arrays : dataAt;
    const uint32_t counts = chunks > 1 ? arrays + 4 * chunks : uint32_t(data);
    if (tiled) {
        entries.insert(entries.end(), {{277, 3, 1, 3},
                                       {284, 3, 1, 1},
                                       {322, 3, 1, tile},
                                       {323, 3, 1, tile},
                                       {324, 4, chunks, offsets},
                                       {325, 4, chunks, counts}});
    } else {
        entries.insert(
            entries.end(),
            {{273, 4, 1, offsets}, {277, 3, 1, 3}, {278, 4, 1, height}, {279, 4, 1, counts}, {284, 3, 1, 1}});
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
// `data` zero bytes.
inline std::vector<uint8_t> claimingFile(Claim format, uint32_t width, uint32_t height, size_t data) {
    using claim_detail::put;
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
    case Claim::Pnm: {
        const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
        b.assign(header.begin(), header.end());
        break;
    }
    case Claim::Jpeg: b = claim_detail::jpegHeader(width, height); break;
    case Claim::Tiff: b = claim_detail::tiffHeader(width, height, 1, false, data); break;
    case Claim::TiffDeflate: b = claim_detail::tiffHeader(width, height, 8, false, data); break;
    case Claim::TiffLzw: b = claim_detail::tiffHeader(width, height, 5, false, data); break;
    case Claim::TiffPackBits: b = claim_detail::tiffHeader(width, height, 32773, false, data); break;
    case Claim::TiffTiledDeflate: b = claim_detail::tiffHeader(width, height, 8, true, data); break;
    }
    b.resize(b.size() + data, 0);
    if (format == Claim::Jpeg) b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

}  // namespace vexa::test

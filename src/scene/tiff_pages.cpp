#include "scene/tiff_pages.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "scene/jpeg_scans.h"
#include "scene/picture_data.h"

namespace vexa::gs {

namespace {

bool separatePlanes(TIFF* tif) {
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    return planar == PLANARCONFIG_SEPARATE;
}

uint16_t samplesPerPixel(TIFF* tif) {
    uint16_t samples = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    return std::max<uint16_t>(samples, 1);
}

// a x b, or the largest value when that does not fit: sizes come from the file.
uint64_t product(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

uint32_t chunkCount(TIFF* tif) { return TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif); }

// What the strips or tiles of a page decode to, all planes.
struct DecodedSize {
    uint64_t raw = 0;     // bytes
    uint64_t rows = 0;    // rows of strips or tiles
    uint64_t pixels = 0;  // of the page
};

// The fewest bytes of coded data from which a page of `size` can come, by
// the most a codec can make of one byte.
uint64_t leastStripBytes(uint16_t compression, const DecodedSize& size) {
    const uint64_t raw = size.raw;
    switch (compression) {
    case COMPRESSION_NONE: return raw;
    case COMPRESSION_PACKBITS: return raw / 64;  // two bytes repeat one byte up to 128 times
    case COMPRESSION_LZW: return raw / 2048;     // 9- to 12-bit codes, a byte longer each until 4096 are made
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE: return raw / 1032;  // deflate's largest expansion
    case COMPRESSION_ZSTD: return raw / 32768;          // a block of 128 KiB at most costs 4 bytes at least
    case COMPRESSION_LZMA: return raw / (2097152 / 6);  // a chunk of 2 MiB at most costs 6 bytes at least
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG: return raw / 1024;  // a bit at least for each 8 x 8 block of samples up to 12 bits
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:  // a bit for each row, whatever its width: a blank page of any size costs little
        return std::max(size.rows / 8, leastBytesOfUnboundedCodec(size.pixels));
    case COMPRESSION_PIXARLOG: return raw / 2064;   // deflate of 16-bit samples, decoded to 32 bits at most
    case COMPRESSION_THUNDERSCAN: return raw / 32;  // a byte repeats a 4-bit pixel 63 times at most
    case COMPRESSION_NEXT: return size.rows;        // a byte at least for each row
    case COMPRESSION_SGILOG: return raw / 256;  // runs of 129 in 2 bytes, of a pixel's 2 or 4 bytes decoded to 4 or 12
    case COMPRESSION_SGILOG24: return raw / 4;  // three bytes a pixel, decoded to 12 bytes at most
    default: return leastBytesOfUnboundedCodec(size.pixels);  // JBIG, LERC, WebP: a flat picture costs a few bytes
    }
}

// The bytes, rows and pixels of the page's `chunks` strips or tiles.
DecodedSize decodedSize(TIFF* tif, uint32_t chunks) {
    DecodedSize size;
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    size.pixels = uint64_t(width) * height;
    if (TIFFIsTiled(tif)) {
        uint32_t tileRows = 0;
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileRows);
        size.raw = product(TIFFTileSize64(tif), chunks);
        size.rows = uint64_t(tileRows) * chunks;
    } else {
        const uint64_t planes = separatePlanes(tif) ? samplesPerPixel(tif) : 1;
        size.raw = TIFFScanlineSize64(tif) * height * planes;
        size.rows = uint64_t(height) * planes;
    }
    return size;
}

// The bytes of strip or tile `i` that code pixels, as far as they lie in
// the file: for JPEG, what its decoder reads of its scans, for WebP what
// its bitstreams use (counted up to `enough`).
uint64_t chunkDataBytes(TIFF* tif, uint32_t i, uint16_t compression, const std::vector<uint8_t>& bytes,
                        uint64_t enough) {
    const uint64_t offset = TIFFGetStrileOffset(tif, i);
    if (offset >= bytes.size()) return 0;
    const uint64_t length = std::min<uint64_t>(TIFFGetStrileByteCount(tif, i), bytes.size() - offset);
    if (compression == COMPRESSION_JPEG) return jpegScanBytes(bytes.data() + offset, length);
    if (compression == COMPRESSION_WEBP) return webpImageBytes(bytes.data() + offset, length, enough);
    return length;
}

template <class T>
uint8_t toByte(const uint8_t* sample) {
    T value;
    std::memcpy(&value, sample, sizeof value);
    if (!(value > 0)) return 0;  // NaN as well
    return value >= 1 ? 255 : static_cast<uint8_t>(value * 255 + T(0.5));
}

// The strips or tiles of a float page, read one at a time into one buffer.
struct FloatChunks {
    bool tiled = false;
    uint32_t width = 0, height = 0;   // of one strip or tile
    uint32_t planes = 1, stride = 1;  // sample planes; samples a pixel within a plane
    uint32_t sampleBytes = 4;
    uint32_t source[3] = {0, 0, 0};  // the sample each of R, G and B comes from; grey fills all three
    uint32_t rows = 0, cols = 0;     // of the picture within the strip or tile read last
    std::vector<uint8_t> buffer;

    bool open(TIFF* tif, uint32_t pageWidth, uint32_t pageHeight) {
        uint16_t bits = 32, photometric = PHOTOMETRIC_MINISBLACK;
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        sampleBytes = bits / 8;
        if (photometric == PHOTOMETRIC_RGB) source[1] = 1, source[2] = 2;
        const uint32_t samples = samplesPerPixel(tif);
        planes = separatePlanes(tif) ? samples : 1;
        stride = planes > 1 ? 1 : samples;
        tiled = TIFFIsTiled(tif);
        width = pageWidth;
        height = pageHeight;
        if (tiled) {
            TIFFGetField(tif, TIFFTAG_TILEWIDTH, &width);
            TIFFGetField(tif, TIFFTAG_TILELENGTH, &height);
        } else {
            TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &height);
            height = std::min(height, pageHeight);
        }
        const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
        if (width == 0 || height == 0 || size <= 0) return false;
        buffer.resize(static_cast<size_t>(size));
        pageRows = pageHeight;
        pageCols = pageWidth;
        return true;
    }

    // The strip or tile whose top left pixel is (x0, y0), of sample plane `plane`.
    bool read(TIFF* tif, uint32_t x0, uint32_t y0, uint32_t plane) {
        const tmsize_t size = static_cast<tmsize_t>(buffer.size());
        const tmsize_t got =
            tiled ? TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x0, y0, 0, uint16_t(plane)), buffer.data(), size)
                  : TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y0, uint16_t(plane)), buffer.data(), size);
        rows = std::min(height, pageRows - y0);
        cols = std::min(width, pageCols - x0);
        const uint64_t needed = (uint64_t(rows - 1) * width + cols) * stride * sampleBytes;
        return got >= 0 && uint64_t(got) >= needed;
    }

    void copyInto(ImageRGB& image, uint32_t x0, uint32_t y0, uint32_t plane) const {
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < cols; ++x)
                for (int c = 0; c < 3; ++c) {
                    if (planes > 1 && source[c] != plane) continue;
                    const uint64_t at = (uint64_t(y) * width + x) * stride + (planes > 1 ? 0 : source[c]);
                    const uint8_t* sample = &buffer[at * sampleBytes];
                    image.pixels[(uint64_t(y0 + y) * pageCols + x0 + x) * 3 + c] =
                        sampleBytes == 4 ? toByte<float>(sample) : toByte<double>(sample);
                }
    }

private:
    uint32_t pageRows = 0, pageCols = 0;
};

}  // namespace

uint64_t tiffChunkBytes(TIFF* tif) {
    const uint64_t one = TIFFIsTiled(tif) ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
    return product(one, separatePlanes(tif) ? samplesPerPixel(tif) : 1);
}

bool tiffDataHoldsPage(TIFF* tif, const std::vector<uint8_t>& bytes) {
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    const uint32_t chunks = chunkCount(tif);
    const DecodedSize size = decodedSize(tif, chunks);
    if (chunks == 0 || size.raw == 0) return false;
    const uint64_t least = leastStripBytes(compression, size);
    uint64_t data = 0;
    for (uint32_t i = 0; i < chunks && data < least; ++i)
        data += chunkDataBytes(tif, i, compression, bytes, least - data);
    return data >= least;
}

bool isFloatPage(TIFF* tif) {
    uint16_t format = SAMPLEFORMAT_UINT, bits = 1, photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    if (format != SAMPLEFORMAT_IEEEFP || (bits != 32 && bits != 64)) return false;
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
    return photometric == PHOTOMETRIC_MINISBLACK || (photometric == PHOTOMETRIC_RGB && samplesPerPixel(tif) >= 3);
}

std::optional<ImageRGB> decodeFloatPage(TIFF* tif, uint32_t width, uint32_t height, const std::atomic<bool>* cancel) {
    FloatChunks chunks;
    if (!chunks.open(tif, width, height)) return std::nullopt;
    ImageRGB image{int(width), int(height), std::vector<uint8_t>(size_t(width) * height * 3)};
    for (uint32_t plane = 0; plane < chunks.planes; ++plane)
        for (uint32_t y0 = 0; y0 < height; y0 += chunks.height)
            for (uint32_t x0 = 0; x0 < width; x0 += chunks.width) {
                if ((cancel && cancel->load()) || !chunks.read(tif, x0, y0, plane)) return std::nullopt;
                chunks.copyInto(image, x0, y0, plane);
            }
    return image;
}

}  // namespace vexa::gs

/*
 * Tells WebP from TIFF by the leading bytes and gives either the header or the pixels as 8-bit
 * RGB. WebP goes straight to libwebp, while TIFF goes through a libtiff handle whose callbacks
 * read a MemoryFile, which carries the read position and the cancel flag. For a TIFF, largestPage
 * has to run first: it leaves the chosen page current, and the size checks and decoders that
 * follow work on the current page. Both formats are tested for enough data before memory for the
 * whole picture is taken.
 */
#include "scene/tiff_webp.h"

#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>

#include <tiffio.h>
#include <webp/decode.h>

#include "scene/picture_data.h"
#include "scene/tiff_pages.h"

namespace vexa::gs {

namespace {

// II marks little-endian and MM big-endian; 42 (classic) or 43 (BigTIFF) follows as a 16-bit
// number in that order, so its zero byte changes sides.
bool isTiff(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 4 && ((bytes[0] == 'I' && bytes[1] == 'I' && bytes[2] == 42 && bytes[3] == 0) ||
                                 (bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && bytes[3] == 42) ||
                                 (bytes[0] == 'I' && bytes[1] == 'I' && bytes[2] == 43 && bytes[3] == 0) ||
                                 (bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && bytes[3] == 43));
}

// Bytes 4 to 7 hold the RIFF length, which is not compared here. The size test comes first so that
// both comparisons stay inside the buffer.
bool isWebp(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
           std::memcmp(bytes.data() + 8, "WEBP", 4) == 0;
}

// libtiff reads the bytes through these; a raised cancel flag reads as the
// end of the data, which ends a decode at its next strip or tile.
struct MemoryFile {
    // Borrowed, like `cancel`: both must outlive every read through the handle.
    const std::vector<uint8_t>& bytes;
    const std::atomic<bool>* cancel = nullptr;
    toff_t position = 0;
};

tmsize_t readMemory(thandle_t handle, void* data, tmsize_t size) {
    auto* file = static_cast<MemoryFile*>(handle);
    // A seek can leave the position past the end, so this is tested before the unsigned
    // subtraction below, which would wrap.
    if (size < 0 || file->position >= file->bytes.size() || (file->cancel && file->cancel->load())) return 0;
    const toff_t left = file->bytes.size() - file->position;
    // A short read is normal at the end: with 100 bytes, position 90 and a request for 20, 10 are
    // copied.
    const toff_t n = static_cast<toff_t>(size) < left ? static_cast<toff_t>(size) : left;
    std::memcpy(data, file->bytes.data() + file->position, n);
    file->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t writeNothing(thandle_t, void*, tmsize_t) { return 0; }

toff_t seekMemory(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    // Any other `whence` counts from the start. A backward offset arrives as a huge unsigned
    // number and the sum wraps to the right place: position 100 with offset -20 gives 80. Nothing
    // is clamped, as readMemory returns 0 for positions past the end.
    const toff_t base = whence == SEEK_CUR ? file->position : whence == SEEK_END ? file->bytes.size() : 0;
    file->position = base + offset;
    return file->position;
}

int closeNothing(thandle_t) { return 0; }
toff_t memorySize(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }
// 0 tells libtiff that no mapping exists, so it fetches data through readMemory, where the cancel
// flag is seen.
int mapNothing(thandle_t, void**, toff_t*) { return 0; }
void unmapNothing(thandle_t, void*, toff_t) {}

// Errors and warnings of a damaged file stay quiet: the caller reports it.
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// The handle keeps the address of `file`, so callers declare the MemoryFile before the TiffPtr:
// destruction runs in reverse and closes the handle first.
TiffPtr openTiff(MemoryFile& file) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quiet, nullptr);
    TIFF* tif = TIFFClientOpenExt("memory", "rm", &file, readMemory, writeNothing, seekMemory, closeNothing, memorySize,
                                  mapNothing, unmapNothing, options);
    // The options are needed only during the open, so they are freed whether it worked or not; a
    // failed open gives an empty TiffPtr.
    TIFFOpenOptionsFree(options);
    return TiffPtr(tif);
}

// The size and orientation of the current page; false when it has no size.
bool pageHeader(TIFF* tif, uint32_t& width, uint32_t& height, uint16_t& orientation) {
    orientation = ORIENTATION_TOPLEFT;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height))
        return false;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    // Values outside the tag's range of 1 to 8 count as upright, so callers need no check of their
    // own.
    if (orientation < 1 || orientation > 8) orientation = ORIENTATION_TOPLEFT;
    return width > 0 && height > 0;
}

// Makes the page with the most pixels current (the first of equals) and
// gives its header; false when no page has a size.
bool largestPage(TIFF* tif, uint32_t& width, uint32_t& height, uint16_t& orientation) {
    tdir_t best = 0, page = 0;
    uint64_t bestPixels = 0;
    do {
        uint32_t w = 0, h = 0;
        uint16_t o = ORIENTATION_TOPLEFT;
        // Multiplied in 64 bits, since two 32-bit sides can overflow 32. The strict comparison
        // keeps the first of equal pages and passes over pages without a size.
        if (pageHeader(tif, w, h, o) && uint64_t(w) * h > bestPixels) {
            best = page;
            bestPixels = uint64_t(w) * h;
        }
        ++page;
    } while (TIFFReadDirectory(tif));
    // The loop leaves the last page read current, so the best one is selected again and its header
    // read anew. A directory that fails to load ends the loop, but pages found before it still
    // count.
    return bestPixels > 0 && TIFFSetDirectory(tif, best) && pageHeader(tif, width, height, orientation);
}

// Through libtiff's RGBA reader, which stops at the first damaged strip or
// tile; the page passed TIFFRGBAImageOK.
std::optional<ImageRGB> decodeRgbaPage(TIFF* tif, uint32_t width, uint32_t height, uint16_t orientation) {
    // Left unfilled: memory is taken only as strips decode into it.
    const std::unique_ptr<uint32_t[]> raster(new uint32_t[size_t(width) * height]);
    // Asked for in the file's own orientation, the rows come as stored; the
    // caller turns them by the orientation like an EXIF one.
    if (!TIFFReadRGBAImageOriented(tif, width, height, raster.get(), orientation, 1)) return std::nullopt;
    // Each raster value packs four 8-bit channels; alpha is dropped and the other three are stored
    // in R, G, B order.
    ImageRGB image{static_cast<int>(width), static_cast<int>(height), std::vector<uint8_t>(size_t(width) * height * 3)};
    for (size_t i = 0; i < size_t(width) * height; ++i) {
        image.pixels[3 * i] = static_cast<uint8_t>(TIFFGetR(raster[i]));
        image.pixels[3 * i + 1] = static_cast<uint8_t>(TIFFGetG(raster[i]));
        image.pixels[3 * i + 2] = static_cast<uint8_t>(TIFFGetB(raster[i]));
    }
    return image;
}

std::optional<ImageRGB> decodeTiff(const std::vector<uint8_t>& bytes, const std::atomic<bool>* cancel) {
    MemoryFile file{bytes, cancel};
    const TiffPtr tif = openTiff(file);
    uint32_t width = 0, height = 0;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    if (!tif || !largestPage(tif.get(), width, height, orientation)) return std::nullopt;
    const bool floats = isFloatPage(tif.get());
    char problem[1024];
    // Float pages skip this test because the RGBA reader would refuse them; they have their own
    // decoder.
    if (!floats && !TIFFRGBAImageOK(tif.get(), problem)) return std::nullopt;
    // Must precede both decoders, which allocate by the declared width and height, however little
    // data the file has.
    if (!tiffDataHoldsPage(tif.get(), bytes)) return std::nullopt;
    return floats ? decodeFloatPage(tif.get(), width, height, cancel)
                  : decodeRgbaPage(tif.get(), width, height, orientation);
}

std::optional<ImageRGB> decodeWebp(const std::vector<uint8_t>& bytes) {
    int width = 0, height = 0;
    // WebPGetInfo reads just the header, so a small file that declares a huge picture is turned
    // away before WebPDecodeRGB allocates for it.
    if (!WebPGetInfo(bytes.data(), bytes.size(), &width, &height) || !dataCanHoldPicture(bytes, width, height))
        return std::nullopt;
    uint8_t* rgb = WebPDecodeRGB(bytes.data(), bytes.size(), &width, &height);
    if (!rgb) return std::nullopt;
    // libwebp allocated the pixels, so WebPFree has to release them, even if the copy into the
    // vector throws.
    std::unique_ptr<uint8_t, void (*)(void*)> owned(rgb, WebPFree);
    return ImageRGB{width, height, std::vector<uint8_t>(rgb, rgb + size_t(width) * height * 3)};
}

}  // namespace

bool tiffWebpHeader(const std::vector<uint8_t>& bytes, int& width, int& height, int& orientation,
                    uint64_t& chunkBytes) {
    orientation = 1;
    chunkBytes = 0;
    if (isWebp(bytes)) return WebPGetInfo(bytes.data(), bytes.size(), &width, &height) != 0;
    if (!isTiff(bytes)) return false;
    MemoryFile file{bytes};
    const TiffPtr tif = openTiff(file);
    uint32_t w = 0, h = 0;
    uint16_t o = ORIENTATION_TOPLEFT;
    // The sides are unsigned 32-bit in the file but int in the result, so larger ones are refused
    // before the casts.
    if (!tif || !largestPage(tif.get(), w, h, o) || w > INT32_MAX || h > INT32_MAX) return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    orientation = o;
    chunkBytes = tiffChunkBytes(tif.get());
    return true;
}

std::optional<ImageRGB> decodeTiffWebp(const std::vector<uint8_t>& bytes, const std::atomic<bool>* cancel) {
    if (isWebp(bytes)) return decodeWebp(bytes);
    if (isTiff(bytes)) return decodeTiff(bytes, cancel);
    return std::nullopt;
}

}  // namespace vexa::gs

#include "scene/image_files.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "base/atomic_file.h"
#include "base/regular_file.h"
#include "scene/exif_orientation.h"
#include "scene/tiff_webp.h"

// stb's codecs are compiled into this file alone, with internal linkage, so
// that no other library's copy of stb can clash with ours.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS vexa::gs::kMaxImageSide
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace vexa::gs {

namespace {

void ostreamWrite(void* context, void* data, int size) {
    static_cast<std::ostream*>(context)->write(static_cast<const char*>(data), size);
}

// Moves pixels by the EXIF orientation o (2..8); 5..8 swap width and height.
ImageRGB orient(const ImageRGB& src, int o) {
    const int W = src.width, H = src.height;
    ImageRGB dst;
    dst.width = o >= 5 ? H : W;
    dst.height = o >= 5 ? W : H;
    dst.pixels.resize(src.pixels.size());
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            int tx = x, ty = y;
            switch (o) {
            case 2: tx = W - 1 - x; break;
            case 3:
                tx = W - 1 - x;
                ty = H - 1 - y;
                break;
            case 4: ty = H - 1 - y; break;
            case 5:
                tx = y;
                ty = x;
                break;
            case 6:
                tx = H - 1 - y;
                ty = x;
                break;
            case 7:
                tx = H - 1 - y;
                ty = W - 1 - x;
                break;
            case 8:
                tx = y;
                ty = W - 1 - x;
                break;
            default: break;
            }
            std::memcpy(&dst.pixels[(size_t(ty) * dst.width + tx) * 3], &src.pixels[(size_t(y) * W + x) * 3], 3);
        }
    }
    return dst;
}

bool validImage(const ImageRGB& image) {
    return image.width > 0 && image.height > 0 && image.pixels.size() >= size_t(image.width) * size_t(image.height) * 3;
}

// Writes through the atomic helper; false (and no file) on any failure.
bool writeAtomically(const std::string& path, const std::function<void(std::ostream&)>& body) {
    try {
        writeFileAtomically(path, body);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool writePngBytes(const std::string& path, int width, int height, int comps, const uint8_t* data) {
    if (width <= 0 || height <= 0 || !data) return false;
    int length = 0;
    unsigned char* png = stbi_write_png_to_mem(data, width * comps, width, height, comps, &length);
    if (!png) return false;
    const bool ok =
        writeAtomically(path, [&](std::ostream& out) { out.write(reinterpret_cast<const char*>(png), length); });
    STBIW_FREE(png);
    return ok;
}

}  // namespace

std::vector<uint8_t> readFileBytes(const std::string& path) {
    if (isSpecialFile(path)) return {};
    std::ifstream in(std::filesystem::path(path), std::ios::binary | std::ios::ate);
    if (!in.is_open()) return {};
    const std::streamoff size = in.tellg();
    if (size < 1) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return {};
    return bytes;
}

namespace {

// A JPEG, PNG or BMP picture as stored; empty when stb cannot decode it.
std::optional<ImageRGB> decodeStb(const std::vector<uint8_t>& bytes) {
    int w = 0, h = 0, comps = 0;
    stbi_uc* data = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &comps, 3);
    if (!data) return std::nullopt;
    ImageRGB image;
    image.width = w;
    image.height = h;
    try {
        image.pixels.assign(data, data + size_t(w) * size_t(h) * 3);
    } catch (const std::bad_alloc&) {
        stbi_image_free(data);
        throw;
    }
    stbi_image_free(data);
    return image;
}

// The header's size as stored (before any orientation turn) and the
// orientation the pixels are to be turned by: EXIF for the formats stb
// reads, the TIFF tag for TIFF.
bool headerOf(const std::vector<uint8_t>& bytes, int& width, int& height, int& orientation) {
    if (bytes.empty() || bytes.size() > size_t(INT32_MAX)) return false;
    int comps = 0;
    if (stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &comps)) {
        orientation = exifOrientation(bytes);
        return true;
    }
    return tiffWebpHeader(bytes, width, height, orientation);
}

std::optional<ImageRGB> decodeBytesRGB(const std::vector<uint8_t>& bytes, bool applyOrientation) {
    int w = 0, h = 0, orientation = 1;
    if (!headerOf(bytes, w, h, orientation)) return std::nullopt;
    std::optional<ImageRGB> image = decodeStb(bytes);
    if (!image) image = decodeTiffWebp(bytes);
    if (image && applyOrientation && orientation >= 2) image = orient(*image, orientation);
    return image;
}

}  // namespace

std::optional<ImageRGB> loadImageRGB(const std::string& path, bool applyOrientation) {
    return decodeBytesRGB(readFileBytes(path), applyOrientation);
}

uint64_t decodeBytes(int width, int height) {
    constexpr uint64_t kBytesPerPixel = 13;  // output 3, working rows up to 4, copy 3, turn 3
    return uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0)) * kBytesPerPixel;
}

DecodedImage loadImageWithin(const std::string& path, bool applyOrientation, DecodeBudget& budget,
                             const std::atomic<bool>* cancel) {
    DecodedImage result;
    try {
        const std::vector<uint8_t> bytes = readFileBytes(path);
        int orientation = 1;
        if (!headerOf(bytes, result.width, result.height, orientation)) return result;
        const uint64_t needed = decodeBytes(result.width, result.height);
        if (needed > budget.total()) {
            result.tooLarge = true;
            return result;
        }
        result.hold = budget.reserve(needed, cancel);
        if (!result.hold) return result;
        result.image = decodeBytesRGB(bytes, applyOrientation);
    } catch (const std::bad_alloc&) {
        result.image.reset();
    }
    return result;
}

bool imageSize(const std::string& path, int& width, int& height) {
    const std::vector<uint8_t> bytes = readFileBytes(path);
    int w = 0, h = 0, orientation = 1;
    if (!headerOf(bytes, w, h, orientation)) return false;
    if (orientation > 4) std::swap(w, h);
    width = w;
    height = h;
    return true;
}

void writeJpeg(const std::string& path, const ImageRGB& image, int quality) {
    if (!validImage(image)) throw std::invalid_argument("An image without pixels cannot be written to " + path);
    quality = std::clamp(quality, 1, 100);
    writeFileAtomically(path, [&](std::ostream& out) {
        if (!stbi_write_jpg_to_func(ostreamWrite, &out, image.width, image.height, 3, image.pixels.data(), quality))
            out.setstate(std::ios::failbit);
    });
}

bool saveJpeg(const std::string& path, const ImageRGB& image, int quality) {
    try {
        writeJpeg(path, image, quality);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool savePng(const std::string& path, const ImageRGB& image) {
    if (!validImage(image)) return false;
    return writePngBytes(path, image.width, image.height, 3, image.pixels.data());
}

bool savePngRGBA(const std::string& path, int width, int height, const uint8_t* rgba) {
    return writePngBytes(path, width, height, 4, rgba);
}

}  // namespace vexa::gs

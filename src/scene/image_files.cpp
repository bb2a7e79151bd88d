#include "scene/image_files.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "base/atomic_file.h"
#include "base/regular_file.h"
#include "scene/exif_orientation.h"
#include "scene/picture_data.h"
#include "scene/pnm_image.h"
#include "scene/tiff_webp.h"

// stb's codecs are compiled into this file alone, with internal linkage, so
// that no other library's copy of stb can clash with ours. Only the formats
// whose data picture_data.h can weigh are read; headers report sizes beyond
// kMaxImageSide, so that such an image is refused as too large. Its memory
// comes zeroed: a JPEG scan that ends early (a restart marker missing)
// leaves blocks undecoded, which then read as one colour, never as the
// bytes of a picture decoded before.
#define STBI_MALLOC(size) std::calloc(1, size)
#define STBI_REALLOC(pointer, size) std::realloc(pointer, size)
#define STBI_FREE(pointer) std::free(pointer)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_NO_GIF
#define STBI_NO_HDR
#define STBI_NO_PIC
#define STBI_NO_PSD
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

// A JPEG, PNG, BMP, TGA or PNM picture as stored; empty when stb cannot
// decode it or its data cannot hold the header's size. stb's 8-bit loader
// misreads PNM samples of 16 bits, which are read here.
std::optional<ImageRGB> decodeStb(const std::vector<uint8_t>& bytes, int width, int height) {
    if (!dataCanHoldPicture(bytes, width, height)) return std::nullopt;
    if (const std::optional<PnmLayout> pnm = pnmLayout(bytes); pnm && pnm->sampleBytes() == 2)
        return decodeWidePnm(bytes, *pnm);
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

enum class Codec { None, Stb, TiffWebp };

// What a file's header tells before anything is decoded.
struct Header {
    Codec codec = Codec::None;
    int width = 0;  // as stored, before any orientation turn
    int height = 0;
    int orientation = 1;      // EXIF for the formats stb reads, the TIFF tag for TIFF
    uint64_t chunkBytes = 0;  // a TIFF strip or tile while it decodes
};

Header headerOf(const std::vector<uint8_t>& bytes) {
    Header header;
    if (bytes.empty() || bytes.size() > size_t(INT32_MAX)) return header;
    int comps = 0;
    if (stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &header.width, &header.height, &comps)) {
        header.orientation = exifOrientation(bytes);
        header.codec = Codec::Stb;
    } else if (tiffWebpHeader(bytes, header.width, header.height, header.orientation, header.chunkBytes)) {
        header.codec = Codec::TiffWebp;
    }
    return header;
}

bool sidesFit(const Header& header) {
    return header.width > 0 && header.height > 0 && uint32_t(header.width) <= kMaxImageSide &&
           uint32_t(header.height) <= kMaxImageSide;
}

std::optional<ImageRGB> decodeBytesRGB(const std::vector<uint8_t>& bytes, const Header& header, bool applyOrientation,
                                       const std::atomic<bool>* cancel) {
    if (header.codec == Codec::None || !sidesFit(header) || (cancel && cancel->load())) return std::nullopt;
    std::optional<ImageRGB> image =
        header.codec == Codec::Stb ? decodeStb(bytes, header.width, header.height) : decodeTiffWebp(bytes, cancel);
    if (image && applyOrientation && header.orientation >= 2) image = orient(*image, header.orientation);
    return image;
}

}  // namespace

std::string tooLargeToDecode() {
    return "too large to decode (at most " + std::to_string(kMaxImageSide) +
           " pixels a side, within this computer's memory)";
}

std::optional<ImageRGB> loadImageRGB(const std::string& path, bool applyOrientation) {
    const std::vector<uint8_t> bytes = readFileBytes(path);
    return decodeBytesRGB(bytes, headerOf(bytes), applyOrientation, nullptr);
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
        const Header header = headerOf(bytes);
        if (header.codec == Codec::None) return result;
        result.width = header.width;
        result.height = header.height;
        const uint64_t needed = decodeBytes(header.width, header.height) + header.chunkBytes;
        if (!sidesFit(header) || needed > budget.total()) {
            result.tooLarge = true;
            return result;
        }
        result.hold = budget.reserve(needed, cancel);
        if (!result.hold) return result;
        result.image = decodeBytesRGB(bytes, header, applyOrientation, cancel);
    } catch (const std::bad_alloc&) {
        result.image.reset();
    }
    return result;
}

bool imageSize(const std::string& path, int& width, int& height) {
    const Header header = headerOf(readFileBytes(path));
    if (header.codec == Codec::None) return false;
    const bool turned = header.orientation > 4;
    width = turned ? header.height : header.width;
    height = turned ? header.width : header.height;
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

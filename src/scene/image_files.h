// Reading and writing image files: JPEG, PNG, BMP, TGA and PNM through stb
// (save PNM of 16-bit samples, pnm_image.h), TIFF and WebP through their
// libraries, with the EXIF orientation (of a JPEG or PNG) or the TIFF one
// applied on request; only JPEG and PNG are written. Nothing here throws for
// a bad file.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gs/host_types.h"
#include "scene/decode_budget.h"

namespace vexa::gs {

// The whole file; empty when it cannot be opened or read, or is empty.
std::vector<uint8_t> readFileBytes(const std::string& path);

// The longest side of a picture any of the decoders reads.
inline constexpr uint32_t kMaxImageSide = 1u << 16;
// What every report of an image refused for its size says of it: "too large
// to decode (at most ...)".
std::string tooLargeToDecode();

// Decoded as 8-bit RGB; empty when the file cannot be read or decoded, or
// its header declares a side beyond kMaxImageSide or more pixels than its
// data can hold.
std::optional<ImageRGB> loadImageRGB(const std::string& path, bool applyOrientation);
// Size from the header, turned by the EXIF orientation.
bool imageSize(const std::string& path, int& width, int& height);

// Peak bytes of decoding a width x height image: the decoder's output and
// working rows, our copy and an orientation turn.
uint64_t decodeBytes(int width, int height);

// What a decode within a budget gave.
struct DecodedImage {
    std::optional<ImageRGB> image;  // empty when unreadable, too large or cancelled
    int width = 0;                  // the header's size, when it was read
    int height = 0;
    bool tooLarge = false;    // a side beyond kMaxImageSide, or a decode beyond the whole budget
    DecodeBudget::Hold hold;  // the image's share of the budget, kept while it is used
};

// loadImageRGB within `budget`: the size is read from the header first, an
// image too large is not decoded, and the decode waits for its share
// (decodeBytes, and a TIFF's strip or tile as it decodes). A raised `cancel`
// ends the wait, or the decode at its next TIFF strip or tile. Running out
// of memory reads as unreadable.
DecodedImage loadImageWithin(const std::string& path, bool applyOrientation, DecodeBudget& budget,
                             const std::atomic<bool>* cancel);
// The writers go through "<path>.partial": on failure nothing is left behind
// and an existing file at `path` is kept.
bool saveJpeg(const std::string& path, const ImageRGB& image, int quality);
// saveJpeg that says why it failed: a FileWriteError (base/atomic_file.h),
// or std::invalid_argument for an image without pixels.
void writeJpeg(const std::string& path, const ImageRGB& image, int quality);
bool savePng(const std::string& path, const ImageRGB& image);
bool savePngRGBA(const std::string& path, int width, int height, const uint8_t* rgba);

}  // namespace vexa::gs

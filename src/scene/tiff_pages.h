// What the TIFF reader weighs and decodes beyond libtiff's RGBA reader: the
// data a page needs for its declared size, the memory one of its strips or
// tiles takes while decoding, and pages of floating-point samples.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include <tiffio.h>

#include "gs/host_types.h"

namespace vexa::gs {

// Bytes of one strip or tile of the current page as decoded, all planes.
uint64_t tiffChunkBytes(TIFF* tif);

// Whether the strips or tiles of the current page, as far as they lie in
// the file's `bytes`, can decode to the page's declared size with its
// compression: by the most the codec can make of a byte, or for codecs
// that can code a flat picture of any size in a few bytes (JBIG, LERC,
// WebP, and CCITT fax codes, which take a bit a row) by
// leastBytesOfUnboundedCodec (picture_data.h). Of a JPEG strip or tile only
// what its decoder reads of its scans counts, of a WebP one what its
// bitstream uses.
bool tiffDataHoldsPage(TIFF* tif, const std::vector<uint8_t>& bytes);

// Grey or RGB samples of 32- or 64-bit floating point, which libtiff's
// RGBA reader refuses.
bool isFloatPage(TIFF* tif);

// Such a page as stored, each value clamped to 0..1 and scaled to 0..255;
// empty when it cannot be decoded or `cancel` is raised between strips.
std::optional<ImageRGB> decodeFloatPage(TIFF* tif, uint32_t width, uint32_t height, const std::atomic<bool>* cancel);

}  // namespace vexa::gs

// How many bytes a lossless WebP (VP8L) bitstream reads: with one-symbol
// prefix codes it codes any number of pixels in no bits at all, so bytes
// that follow its last pixel's code in the chunk code nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexa::gs {

// The bytes of the VP8L bitstream data[0, size) (from its signature) that
// a decoder reads up to its last pixel, found by walking its prefix codes
// without making pixels. The walk ends as soon as `enough` bytes are read
// (and gives `enough`). A malformed bitstream gives `size`, as does one
// that reads beyond its end: the decoder refuses such a stream itself.
uint64_t losslessWebpBytes(const uint8_t* data, size_t size, uint64_t enough);

}  // namespace vexa::gs

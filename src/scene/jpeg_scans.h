// What a decoder reads of a JPEG stream's scans, weighed before it decodes:
// stb (and libjpeg in TIFF) make up the blocks a short scan lacks, and end a
// scan at a restart marker that is not where its interval's MCUs end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexa::gs {

// The entropy-coded bytes that a decoder reads of the scans of the JPEG
// stream data[0, size) that code DC coefficients (each a bit a block at
// least), without fill bytes and restart markers. Of a scan with a restart
// interval only whole intervals count: the first one that holds more than
// its MCUs can code ends the count, since the decoder stops there. 0 when it
// is not a JPEG stream or has more scans than any encoder writes, each of
// which a decoder runs over the whole picture.
uint64_t jpegScanBytes(const uint8_t* data, size_t size);

// The fewest such bytes for the frame of data[0, size): a bit for each 8 x
// 8 block of each of its components; without a frame header, a bit for each
// 128 pixels of width x height (the fewest blocks any sampling leaves).
uint64_t jpegLeastBytes(const uint8_t* data, size_t size, uint64_t width, uint64_t height);

}  // namespace vexa::gs

// libFuzzer harness: the EXIF orientation parser on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "scene/exif_orientation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    const int o = vexa::gs::exifOrientation(bytes);
    if (o < 1 || o > 8) __builtin_trap();
    return 0;
}

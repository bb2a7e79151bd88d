// libFuzzer harness: what the JPEG scan weighing and the lossless WebP walk
// count of arbitrary bytes, never more than the bytes hold.
#include <cstddef>
#include <cstdint>

#include "scene/jpeg_scans.h"
#include "scene/webp_lossless.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (vexa::gs::jpegScanBytes(data, size) > size) __builtin_trap();
    vexa::gs::jpegLeastBytes(data, size, 4096, 4096);
    const uint64_t enough = 4096;
    const uint64_t read = vexa::gs::losslessWebpBytes(data, size, enough);
    if (read > size && read > enough) __builtin_trap();
    return 0;
}

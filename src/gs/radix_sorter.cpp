#include "gs/radix_sorter.h"

#include <stdexcept>
#include <utility>

#include "gs/kernels/push_blocks.h"
#include "gs/recorder.h"

namespace vexa::gs {

namespace {
constexpr size_t kBlock = 1024;
constexpr size_t kHistFloor = 16384;
}  // namespace

uint32_t bitsFor(uint32_t n) {
    for (uint32_t b = 1; b < 32; ++b)
        if ((n >> b) == 0) return b;
    return 32;
}

void RadixSorter::reserve(size_t n) {
    const size_t blocks = (n + kBlock - 1) / kBlock;
    ensureUintCapacity(*context, hist, 16 * blocks, kHistFloor, "radix_hist");
    scanner.reserve(16 * blocks);
}

bool RadixSorter::sort(Recorder& recorder, GpuBuffer& keys, GpuBuffer& values, GpuBuffer& keysTmp,
                       GpuBuffer& valuesTmp, uint32_t n, uint32_t bits) {
    if (n < 2) return false;
    const uint32_t blocks = static_cast<uint32_t>((size_t(n) + kBlock - 1) / kBlock);
    if (!hist || hist->size < size_t(16) * blocks * 4)
        throw std::logic_error("RadixSorter used beyond its reserved size");
    const uint32_t passes = (bits + 3) / 4;
    if (passes == 0) return false;

    GpuBuffer* inKeys = &keys;
    GpuBuffer* inValues = &values;
    GpuBuffer* outKeys = &keysTmp;
    GpuBuffer* outValues = &valuesTmp;
    for (uint32_t p = 0; p < passes; ++p) {
        const RadixPush push{n, 4 * p, blocks};
        recorder.dispatch1D(KernelId::RadixHist, {*inKeys, *hist}, push, size_t(256) * blocks);
        scanner.scanLevel(recorder, *hist, 16 * blocks, 0);
        recorder.dispatch1D(KernelId::RadixScatter, {*inKeys, *inValues, *outKeys, *outValues, *hist}, push,
                            size_t(256) * blocks);
        if (p + 1 < passes) {
            std::swap(inKeys, outKeys);
            std::swap(inValues, outValues);
        }
    }
    return outKeys == &keysTmp;
}

}  // namespace vexa::gs

/*
 * Records a least-significant-digit radix sort whose passes alternate between the caller's buffers
 * and their Tmp pair. An input small enough goes to a single dispatch that does every pass;
 * otherwise each pass builds a histogram of one digit, scans it and scatters the pairs by the
 * result. The histogram must have been reserved for n before sort is called, and the caller must
 * read the result from the pair that sort names.
 */
#include "gs/radix_sorter.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "gs/kernels/push_blocks.h"
#include "gs/recorder.h"
#include "gs/vk_context.h"

namespace vexa::gs {

namespace {
constexpr size_t kHistFloor = 16384;
constexpr uint32_t kMaxDigitBits = 8;
constexpr uint32_t kWholeDigitBits = 9;  // the one-group sort's digits: a 9-bit tile key in one pass
}  // namespace

uint32_t bitsFor(uint32_t n) {
    // 255 gives 8, 256 gives 9 and 0 gives 1; 32 stays out of the loop because shifting a uint32_t
    // by 32 is undefined.
    for (uint32_t b = 1; b < 32; ++b)
        if ((n >> b) == 0) return b;
    return 32;
}

RadixSorter::RadixSorter(VkContext& context) : RadixSorter(context, blockLayout(context.info)) {}

size_t RadixSorter::histColumns(size_t n) const {
    return (n + kernels.sortBlock - 1) / kernels.sortBlock * kernels.histRuns;
}

void RadixSorter::reserve(size_t n) {
    // Sized for the widest digit, 256 counters a column, so narrower passes fit as well.
    const size_t need = histColumns(n) << kMaxDigitBits;
    ensureUintCapacity(*context, hist, need, kHistFloor, "radix_hist");
    ensureUintCapacity(*context, groupsDone, 1, 1, "radix_groups_done");
    scanner.reserve(need);
}

bool RadixSorter::sort(Recorder& recorder, GpuBuffer& keys, GpuBuffer& values, GpuBuffer& keysTmp, GpuBuffer& valuesTmp,
                       uint32_t n, uint32_t bits) {
    if (n < 2) return false;
    const uint32_t blocks = static_cast<uint32_t>((size_t(n) + kernels.sortBlock - 1) / kernels.sortBlock);
    const size_t columns = histColumns(n);
    if (!hist || hist->size < (columns << kMaxDigitBits) * 4)
        throw std::logic_error("RadixSorter used beyond its reserved size");
    bits = std::min(bits, 32u);
    if (bits == 0) return false;
    if (n <= kernels.wholeSortLimit) {
        const uint32_t passes = (bits + kWholeDigitBits - 1) / kWholeDigitBits;
        const WholeSortPush push{n, passes, (bits + passes - 1) / passes, bits};
        recorder.dispatch1D(kernels.wholeSort, {keys, values, keysTmp, valuesTmp}, push, kernels.blockThreads);
        // An odd number of passes ends in the Tmp pair.
        return passes % 2 == 1;
    }
    const uint32_t passes = (bits + kMaxDigitBits - 1) / kMaxDigitBits;
    // 20 bits take 3 passes of width 7, and the push below trims the last to the 6 bits left.
    const uint32_t width = (bits + passes - 1) / passes;

    GpuBuffer* inKeys = &keys;
    GpuBuffer* inValues = &values;
    GpuBuffer* outKeys = &keysTmp;
    GpuBuffer* outValues = &valuesTmp;
    // Where the histogram is small, its last group scans it.
    const bool fused = (columns << width) <= kernels.wholeScanLimit;
    if (fused) recorder.fill(*groupsDone, 0, 4);
    for (uint32_t p = 0; p < passes; ++p) {
        const uint32_t shift = p * width;
        const RadixPush push{n, shift, blocks, std::min(width, bits - shift)};
        const size_t threads = size_t(kernels.blockThreads) * blocks;
        if (fused) {
            recorder.dispatch1D(kernels.radixHistScan, {*inKeys, *hist, *groupsDone}, push, threads);
        } else {
            recorder.dispatch1D(kernels.radixHist, {*inKeys, *hist}, push, threads);
            scanner.scanLevel(recorder, *hist, static_cast<uint32_t>(columns << push.bits), 0);
        }
        recorder.dispatch1D(kernels.radixScatter, {*inKeys, *inValues, *outKeys, *outValues, *hist}, push, threads);
        // No swap after the last pass, so the out pointers still name the buffers it wrote.
        if (p + 1 < passes) {
            std::swap(inKeys, outKeys);
            std::swap(inValues, outValues);
        }
    }
    return outKeys == &keysTmp;
}

}  // namespace vexa::gs

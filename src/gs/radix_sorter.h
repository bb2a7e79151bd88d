// Stable GPU radix sort of (uint32 key, uint32 value) pairs, up to 8 bits a
// pass (9 where one group sorts a small input whole): the key's bits are split
// evenly over the fewest passes. The lane layout reads keys and values four at
// a time, up to the 16-byte unit that holds the last pair (GpuBuffer sizes are
// whole units).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "gs/gpu_buffer.h"
#include "gs/scanner.h"

namespace vexa::gs {

class VkContext;
class Recorder;

class RadixSorter {
public:
    // The layout defaults to the one the device runs best.
    explicit RadixSorter(VkContext& context);
    RadixSorter(VkContext& context, BlockLayout layout)
        : context(&context), kernels(blockKernels(layout)), scanner(context, layout) {}

    void reserve(size_t n);
    // Records a stable sort of the first n pairs by the low `bits` bits of the
    // key. Returns true when the result ends in keysTmp/valuesTmp.
    bool sort(Recorder& recorder, GpuBuffer& keys, GpuBuffer& values, GpuBuffer& keysTmp, GpuBuffer& valuesTmp,
              uint32_t n, uint32_t bits);

private:
    size_t histColumns(size_t n) const;  // the histogram's columns for n pairs

    VkContext* context;
    BlockKernels kernels;
    Scanner scanner;
    std::unique_ptr<GpuBuffer> hist;
    std::unique_ptr<GpuBuffer> groupsDone;  // the fused histogram pass's count of finished groups
};

// Number of significant bits of n, at least 1.
uint32_t bitsFor(uint32_t n);

}  // namespace vexa::gs

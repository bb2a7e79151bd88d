// GPU exclusive prefix sum of uint32 values, in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "gs/gpu_buffer.h"
#include "gs/kernel_registry.h"

namespace vexa::gs {

class VkContext;
class Recorder;

class Scanner {
public:
    // The layout defaults to the one the device runs best.
    explicit Scanner(VkContext& context);
    Scanner(VkContext& context, BlockLayout layout) : context(&context), kernels(blockKernels(layout)) {}

    // Makes every block-sum level a scan of up to n elements needs.
    void reserve(size_t n);
    // Records an exclusive prefix sum of the first n values of data (mod 2^32).
    void scan(Recorder& recorder, GpuBuffer& data, uint32_t n) { scanLevel(recorder, data, n, 0); }
    void scanLevel(Recorder& recorder, GpuBuffer& data, uint32_t n, size_t depth);
    GpuBuffer& level(size_t depth, size_t count);

    size_t levelCount() const { return levels.size(); }

private:
    VkContext* context;
    BlockKernels kernels;
    std::vector<std::unique_ptr<GpuBuffer>> levels;
    size_t reserved = 0;
};

// Grows `buffer` to hold `need` uint32 values: 1.5 × max(need, floor) when
// missing or too small; never shrinks.
void ensureUintCapacity(VkContext& context, std::unique_ptr<GpuBuffer>& buffer, size_t need, size_t floor,
                        const char* name);

}  // namespace vexa::gs

/*
 * Records a prefix sum as a recursion over blocks of 1024 values. Each level scans its blocks and
 * collects their sums, the next level scans those sums, and a second pass adds them back.
 * Recording only looks the sum buffers up, so reserve must have made them beforehand.
 */
#include "gs/scanner.h"

#include <algorithm>
#include <stdexcept>

#include "gs/kernels/push_blocks.h"
#include "gs/recorder.h"
#include "gs/vk_context.h"

namespace vexa::gs {

namespace {
constexpr size_t kBlock = 1024;
constexpr size_t kLevelFloor = 1024;
constexpr const char* kBeyondReserved = "Scanner used beyond its reserved size; call reserve() before recording";
}  // namespace

void ensureUintCapacity(VkContext& context, std::unique_ptr<GpuBuffer>& buffer, size_t need, size_t floor,
                        const char* name) {
    if (buffer && buffer->buffer && buffer->size >= need * 4) return;
    // Six bytes a value is 1.5 times a uint32: 2000 values get 12,000 bytes, room for 3000.
    const size_t bytes = 6 * std::max(need, floor);
    // Releases the old buffer first so that both are never held together; its contents are lost.
    buffer.reset();
    buffer = std::make_unique<GpuBuffer>(context, bytes, MemoryKind::DeviceLocal, name);
}

Scanner::Scanner(VkContext& context) : Scanner(context, blockLayout(context.info)) {}

void Scanner::reserve(size_t n) {
    reserved = std::max(reserved, n);
    size_t m = n;
    // For 2,000,000 values the levels hold 1954, 2 and 1 sums.
    for (size_t d = 0;; ++d) {
        const size_t blocks = (m + kBlock - 1) / kBlock;
        if (levels.size() <= d) levels.resize(d + 1);
        ensureUintCapacity(*context, levels[d], blocks, kLevelFloor, "scan_level");
        if (m <= kBlock) break;
        m = blocks;
    }
}

GpuBuffer& Scanner::level(size_t depth, size_t count) {
    if (depth < levels.size() && levels[depth] && levels[depth]->buffer && levels[depth]->size >= count * 4)
        return *levels[depth];
    throw std::logic_error(kBeyondReserved);
}

void Scanner::scanLevel(Recorder& recorder, GpuBuffer& data, uint32_t n, size_t depth) {
    if (n == 0) return;
    const uint32_t blocks = static_cast<uint32_t>((size_t(n) + kBlock - 1) / kBlock);
    GpuBuffer& sums = level(depth, blocks);
    const CountPush push{n};
    if (depth == 0 && n <= kernels.wholeScanLimit) {
        // Checked here because level(0, 1) asks for a single sum and would accept a larger n than
        // was reserved.
        if (n > reserved) throw std::logic_error(kBeyondReserved);
        recorder.dispatch1D(kernels.wholeScan, {data, level(0, 1)}, push, kernels.blockThreads);
        return;
    }
    recorder.dispatch1D(kernels.scanBlock, {data, sums}, push, size_t(kernels.blockThreads) * blocks);
    if (n > kBlock) {
        // The sums must be scanned before ScanAdd, which needs the totals of the preceding blocks.
        scanLevel(recorder, sums, blocks, depth + 1);
        recorder.dispatch1D(KernelId::ScanAdd, {data, sums}, push, n);
    }
}

}  // namespace vexa::gs

/*
 * Runs the GPU prefix sum and radix sort on random data and compares each element with a CPU
 * result. Both checks follow one path: upload, reserve for n, record, submit and wait, then
 * download. Fixed seeds make the inputs repeatable, and each size yields one report line.
 */
#include "selftest/scan_sort_checks.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "gs/gpu_buffer.h"
#include "gs/radix_sorter.h"
#include "gs/recorder.h"
#include "gs/scanner.h"
#include "gs/transfer.h"
#include "selftest/report.h"

namespace vexa::gs {

void checkScan(VkContext& ctx, KernelRegistry& registry) {
    std::printf("scan\n");
    std::mt19937 rng(1);
    // Sizes run from a single element to millions, with 1023, 1024 and 1025 on both sides of a
    // power of two.
    for (uint32_t n : {1u, 5u, 1023u, 1024u, 1025u, 70000u, 3000001u}) {
        std::vector<uint32_t> input(n);
        // Values of at most 16 keep the largest total at 16 x 3000001 = 48000016, well within 32
        // bits.
        for (auto& v : input) v = static_cast<uint32_t>(rng()) % 17u;
        bool ok = true;
        {
            GpuBuffer data(ctx, n * 4ull, MemoryKind::DeviceLocal, "");
            Transfer xfer(ctx);
            xfer.upload(data, input.data(), n * 4ull);
            Scanner scanner(ctx);
            scanner.reserve(n);
            Recorder rec(ctx, registry);
            scanner.scan(rec, data, n);
            rec.submitAndWait();
            std::vector<uint32_t> out(n);
            xfer.download(data, out.data(), n * 4ull);
            uint32_t sum = 0;
            for (uint32_t i = 0; i < n && ok; ++i) {
                // Compared before input[i] is added, as an exclusive scan leaves out the element
                // itself: 3, 1, 4 gives 0, 3, 4. The loop stops at the first mismatch.
                ok = out[i] == sum;
                sum += input[i];
            }
        }
        report(ok, ("exclusive scan n=" + std::to_string(n)).c_str());
    }
}

void checkRadixSort(VkContext& ctx, KernelRegistry& registry) {
    std::printf("radix sort\n");
    std::mt19937 rng(2);
    const std::pair<uint32_t, uint32_t> cases[] = {{1, 32},      {7, 32},      {1024, 32},   {1025, 13},
                                                   {100000, 32}, {777777, 13}, {2500000, 12}};
    for (auto [n, bits] : cases) {
        // Shifting a 32-bit value by 32 is undefined, so the full mask is a case of its own; 13
        // bits give 0x1FFF.
        const uint32_t mask = bits < 32 ? (1u << bits) - 1 : 0xFFFFFFFFu;
        std::vector<uint32_t> keys(n), values(n);
        for (uint32_t i = 0; i < n; ++i) {
            keys[i] = static_cast<uint32_t>(rng()) & mask;
            // Squeezing every fifth key into 64 values forces many duplicates, which a stability
            // test needs.
            if (i % 5 == 0) keys[i] &= 0x3Fu;
            // The value is the element's original index, so it shows where equal keys ended up.
            values[i] = i;
        }
        bool ok = true;
        {
            const size_t bytes = n * 4ull;
            GpuBuffer k(ctx, bytes, MemoryKind::DeviceLocal, "");
            GpuBuffer v(ctx, bytes, MemoryKind::DeviceLocal, "");
            GpuBuffer kt(ctx, bytes, MemoryKind::DeviceLocal, "");
            GpuBuffer vt(ctx, bytes, MemoryKind::DeviceLocal, "");
            Transfer xfer(ctx);
            xfer.upload(k, keys.data(), bytes);
            xfer.upload(v, values.data(), bytes);
            RadixSorter sorter(ctx);
            sorter.reserve(n);
            Recorder rec(ctx, registry);
            // The result says which pair of buffers holds the sorted data, and both downloads must
            // follow it.
            const bool inTmp = sorter.sort(rec, k, v, kt, vt, n, bits);
            rec.submitAndWait();
            std::vector<uint32_t> outKeys(n), outValues(n);
            xfer.download(inTmp ? kt : k, outKeys.data(), bytes);
            xfer.download(inTmp ? vt : v, outValues.data(), bytes);

            std::vector<uint32_t> order(n);
            std::iota(order.begin(), order.end(), 0u);
            // Sorts indices by key on the CPU; ties stay in input order, so exactly one output is
            // correct.
            std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
            for (uint32_t p = 0; p < n && ok; ++p) ok = outValues[p] == order[p] && outKeys[p] == keys[order[p]];
        }
        report(ok, ("stable sort n=" + std::to_string(n) + " bits=" + std::to_string(bits)).c_str());
    }
}

}  // namespace vexa::gs

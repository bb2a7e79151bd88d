// GPU radix sort and prefix scan, in each block layout, beside the standard
// library on the same data.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <random>
#include <vector>

#include "gs/kernel_registry.h"
#include "gs/radix_sorter.h"
#include "gs/recorder.h"
#include "gs/scanner.h"
#include "gs/transfer.h"
#include "gs/vk_context.h"

using namespace vexa::gs;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

template <class F>
double bestOf(int runs, F&& f) {
    // f returns its own measured time, which lets it prepare data before starting its clock. The
    // minimum is the run least disturbed by other load.
    double best = 1e30;
    for (int r = 0; r < runs; ++r) best = std::min(best, f());
    return best;
}

// Keys and values of n pairs, and their ping-pong partners.
struct SortBuffers {
    // Keys and values are 32-bit, hence 4 bytes each; the ull suffix makes the size a 64-bit
    // product.
    SortBuffers(VkContext& ctx, uint32_t n)
        : k(ctx, n * 4ull, MemoryKind::DeviceLocal, "keys"),
          v(ctx, n * 4ull, MemoryKind::DeviceLocal, "values"),
          kt(ctx, n * 4ull, MemoryKind::DeviceLocal, "keys_tmp"),
          vt(ctx, n * 4ull, MemoryKind::DeviceLocal, "values_tmp") {}
    GpuBuffer k, v, kt, vt;
};

// Sizes of a training step's sorts and scans, where the per-dispatch cost
// weighs most, in the layout this device runs.
void smallInputs(VkContext& ctx, Recorder& rec, Transfer& xfer, std::mt19937& rng) {
    const BlockLayout layout = blockLayout(ctx.info);
    for (uint32_t n : {1000u, 4000u, 16000u, 32000u, 64000u, 131072u}) {
        std::vector<uint32_t> keys(n);
        SortBuffers b(ctx, n);
        GpuBuffer &k = b.k, &v = b.v, &kt = b.kt, &vt = b.vt;
        // Built and reserved once per size, so that scratch memory is not allocated inside the
        // timed part.
        RadixSorter sorter(ctx, layout);
        sorter.reserve(n);
        Scanner scanner(ctx, layout);
        scanner.reserve(n);
        for (uint32_t bits : {9u, 32u}) {
            // For 9 bits the mask is (1 << 9) - 1 = 511. The 32-bit case is written out because
            // shifting a 32-bit value by 32 is undefined.
            for (auto& key : keys) key = rng() & (bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1);
            double gpu = bestOf(7, [&] {
                // Sorting changes the key buffer, so the unsorted keys are uploaded again for each
                // run, before the clock starts.
                xfer.upload(k, keys.data(), n * 4ull);
                auto t0 = Clock::now();
                sorter.sort(rec, k, v, kt, vt, n, bits);
                rec.submitAndWait();
                return ms(t0, Clock::now());
            });
            std::printf("sort %7u pairs, %2u bits %24s %12.3f\n", n, bits, "", gpu);
        }
        double gpu = bestOf(7, [&] {
            // Scans the keys left by the last pass of the loop above, the full 32-bit ones.
            xfer.upload(k, keys.data(), n * 4ull);
            auto t0 = Clock::now();
            scanner.scan(rec, k, n);
            rec.submitAndWait();
            return ms(t0, Clock::now());
        });
        std::printf("scan %7u values %31s %12.3f\n", n, "", gpu);
    }
}

}  // namespace

int main() {
    try {
        disableImplicitLayers();
        VkContext ctx{VkContextOptions{}};
        KernelRegistry registry(ctx);
        // Compiles ahead of time, so that no first run pays for a pipeline.
        registry.precompileAll();
        Recorder rec(ctx, registry);
        Transfer xfer(ctx);
        std::printf("device: %s\n", ctx.info.describe().c_str());
        std::printf("%-48s %12s %12s %8s\n", "case", "gpu ms", "cpu ms", "cpu/gpu");
        // The fixed seed makes each start of the benchmark use the same sequence of data.
        std::mt19937 rng(1);

        for (uint32_t n : {1000000u, 8000000u}) {
            std::vector<uint32_t> keys(n), values(n);
            // Each value is the pair's starting position, so it tells pairs with equal keys apart.
            for (uint32_t i = 0; i < n; ++i) values[i] = i;
            SortBuffers b(ctx, n);
            GpuBuffer &k = b.k, &v = b.v, &kt = b.kt, &vt = b.vt;
            // The buffers are shared by the layouts, while each layout gets a sorter of its own
            // with its own reserve.
            for (BlockLayout layout : kBlockLayouts) {
                RadixSorter sorter(ctx, layout);
                sorter.reserve(n);
                for (uint32_t bits : {13u, 32u}) {
                    const uint32_t mask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
                    // Drawn anew for each row, so GPU and CPU sort identical keys within a row,
                    // while rows of different layouts use different draws from the same range.
                    for (auto& key : keys) key = rng() & mask;
                    double gpu = bestOf(3, [&] {
                        xfer.upload(k, keys.data(), n * 4ull);
                        xfer.upload(v, values.data(), n * 4ull);
                        auto t0 = Clock::now();
                        sorter.sort(rec, k, v, kt, vt, n, bits);
                        rec.submitAndWait();
                        return ms(t0, Clock::now());
                    });
                    // The pairs are rebuilt for each run because the sort overwrites them;
                    // building them stays outside the clock.
                    double cpu = bestOf(3, [&] {
                        std::vector<std::pair<uint32_t, uint32_t>> pairs(n);
                        for (uint32_t i = 0; i < n; ++i) pairs[i] = {keys[i], values[i]};
                        auto t0 = Clock::now();
                        // Compares keys alone and is stable, so pairs with equal keys keep their
                        // starting order.
                        std::stable_sort(pairs.begin(), pairs.end(),
                                         [](const auto& a, const auto& b) { return a.first < b.first; });
                        return ms(t0, Clock::now());
                    });
                    char label[64];
                    std::snprintf(label, sizeof label, "sort %uM pairs, %u bits, %s", n / 1000000, bits,
                                  embeddedShader(blockKernels(layout).radixScatter).name);
                    // The last column is CPU time over GPU time: above 1 the GPU is faster. The
                    // GPU time includes recording, submission and the wait, but not the uploads.
                    std::printf("%-48s %12.2f %12.2f %8.2f\n", label, gpu, cpu, cpu / gpu);
                }
            }
        }

        smallInputs(ctx, rec, xfer, rng);

        // An odd count, so for any even block size the last block is only partly filled.
        const uint32_t n = 3000001;
        std::vector<uint32_t> in(n), out(n);
        // Values of 0 to 16 keep the largest possible sum at 3000001 * 16 = 48000016, well inside
        // 32 bits.
        for (auto& x : in) x = rng() % 17;
        GpuBuffer data(ctx, n * 4ull, MemoryKind::DeviceLocal, "data");
        // The CPU result does not depend on a block layout, so it is measured once and repeated in
        // each row. Writing to a separate vector leaves the input intact for the later runs and
        // uploads.
        const double cpu = bestOf(5, [&] {
            auto t0 = Clock::now();
            std::inclusive_scan(in.begin(), in.end(), out.begin());
            return ms(t0, Clock::now());
        });
        for (BlockLayout layout : kBlockLayouts) {
            Scanner scanner(ctx, layout);
            scanner.reserve(n);
            double gpu = bestOf(5, [&] {
                // Uploaded before each run and outside the clock, so every run scans the same
                // input whatever the previous one left in the buffer.
                xfer.upload(data, in.data(), n * 4ull);
                auto t0 = Clock::now();
                scanner.scan(rec, data, n);
                rec.submitAndWait();
                return ms(t0, Clock::now());
            });
            char label[64];
            std::snprintf(label, sizeof label, "scan %u values, %s", n,
                          embeddedShader(blockKernels(layout).scanBlock).name);
            std::printf("%-48s %12.2f %12.2f %8.2f\n", label, gpu, cpu, cpu / gpu);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
}

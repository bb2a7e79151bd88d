/*
 * Runs the GPU prefix sum and the GPU radix sort on generated data and compares the results with
 * what the standard library computes on the CPU. Room is reserved and input uploaded first, then
 * the work is recorded, submitted and waited for, and only after the wait is the result
 * downloaded. Both algorithms run in each block layout, at sizes on either side of the limit up to
 * which one dispatch is enough. A separate test asks for more than was reserved and expects a
 * logic_error.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "gpu_fixture.h"
#include "gs/kernel_registry.h"
#include "gs/radix_sorter.h"
#include "gs/recorder.h"
#include "gs/scanner.h"
#include "gs/transfer.h"

using namespace vexa::gs;
using vexa::gs::testing::gpu;
using vexa::gs::testing::kernels;

namespace {

// An empty array still gets a 4-byte buffer. The sort test needs that when n is 0, because it
// writes a one-word sentinel into `keys_tmp`.
GpuBuffer uintBuffer(size_t n, const char* name) {
    return GpuBuffer(gpu(), std::max<size_t>(n, 1) * 4, MemoryKind::DeviceLocal, name);
}

std::string layoutName(BlockLayout layout) { return embeddedShader(blockKernels(layout).scanBlock).name; }

}  // namespace

// Every layout against std::exclusive_scan: partial blocks and lane runs, one
// to three levels, sums wrapping modulo 2^32.
TEST(Scanner, MatchesTheCpuPrefixSum) {
    Recorder rec(gpu(), kernels());
    Transfer xfer(gpu());
    for (BlockLayout layout : kBlockLayouts) {
        Scanner scanner(gpu(), layout);
        std::mt19937 rng(7);
        const uint32_t whole = blockKernels(layout).wholeScanLimit;  // one dispatch up to here
        for (uint32_t n : {1u, 5u, 700u, 1023u, 1024u, 1025u, 3000u, 70000u, whole, whole + 1, 3000001u}) {
            SCOPED_TRACE(layoutName(layout) + " n " + std::to_string(n));
            std::vector<uint32_t> in(n), out(n);
            // At n 3000 the sum wraps by the third element: 3 x 0x7FFFFFFF is 0x17FFFFFFD, which
            // must come out as 0x7FFFFFFD. Other sizes draw values from 0 to 16.
            for (auto& v : in) v = n == 3000 ? 0x7FFFFFFFu : rng() % 17;
            std::vector<uint32_t> want(n);
            std::exclusive_scan(in.begin(), in.end(), want.begin(), 0u);
            GpuBuffer data = uintBuffer(n, "data");
            xfer.upload(data, in.data(), n * 4);
            scanner.reserve(n);
            scanner.scan(rec, data, n);
            rec.submitAndWait();
            xfer.download(data, out.data(), n * 4);
            EXPECT_TRUE(out == want);
        }
        EXPECT_EQ(scanner.levelCount(), 3u);  // 3000001 needs three levels
    }
}

TEST(Scanner, RefusesSizesBeyondItsReservation) {
    Scanner scanner(gpu());
    Recorder rec(gpu(), kernels());
    GpuBuffer data = uintBuffer(5000, "data");
    scanner.reserve(1000);
    try {
        scanner.scan(rec, data, 5000);
        ADD_FAILURE();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Scanner used beyond its reserved size; call reserve() before recording");
    }
    // Leaves the recorder idle after the scanner's refusal, so that the isRecording check at the
    // end speaks for the refused sort alone.
    rec.submitAndWait();

    RadixSorter sorter(gpu());
    sorter.reserve(1000);  // 96 blocks of room
    GpuBuffer k = uintBuffer(16, "k"), v = uintBuffer(16, "v");
    try {
        sorter.sort(rec, k, v, k, v, 2000000, 32);
        ADD_FAILURE();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "RadixSorter used beyond its reserved size");
    }
    EXPECT_FALSE(rec.isRecording());
}

// Every layout of the sort against std::stable_sort: partial blocks and lane
// runs, one and two keys, odd digit widths, many equal keys.
TEST(RadixSorter, StableSortOverLayoutsBitsAndSizes) {
    Recorder rec(gpu(), kernels());
    Transfer xfer(gpu());
    for (BlockLayout layout : kBlockLayouts) {
        RadixSorter sorter(gpu(), layout);
        sorter.reserve(1000000);
        std::mt19937 rng(11);
        const uint32_t whole = blockKernels(layout).wholeSortLimit;  // one dispatch up to here
        for (uint32_t n : {0u, 1u, 2u, 700u, 1025u, whole, whole + 1, 1000000u}) {
            std::vector<uint32_t> keys(n), values(n);
            for (uint32_t i = 0; i < n; ++i) {
                keys[i] = rng();
                if (i % 5 == 0) keys[i] &= 63;           // many duplicates
                if (i % 97 == 3) keys[i] = 0xFFFFFFFFu;  // real all-ones keys
                // The value is the key's original position, so equal keys that changed places show
                // up here although the keys themselves look right.
                values[i] = i;
            }
            GpuBuffer k = uintBuffer(n, "keys"), v = uintBuffer(n, "values");
            GpuBuffer kt = uintBuffer(n, "keys_tmp"), vt = uintBuffer(n, "values_tmp");
            for (uint32_t bits : {1u, 9u, 12u, 13u, 17u, 32u}) {
                SCOPED_TRACE(layoutName(layout) + " n " + std::to_string(n) + " bits " + std::to_string(bits));
                // The previous sort may have overwritten both buffers, so each bit count starts
                // from a fresh upload.
                xfer.upload(k, keys.data(), n * 4);
                xfer.upload(v, values.data(), n * 4);
                const uint32_t sentinel[1] = {0xDEADBEEFu};
                xfer.upload(kt, sentinel, 4);
                bool inTmp = sorter.sort(rec, k, v, kt, vt, n, bits);
                rec.submitAndWait();

                const uint32_t digitBits = n <= whole ? 9 : 8;  // the one-group sort takes 9-bit digits
                // Rounds up: 17 bits take (17 + 8) / 9 = 2 passes with 9-bit digits but (17 + 7) /
                // 8 = 3 with 8-bit ones. An odd number of passes leaves the result in the
                // temporary buffers.
                const uint32_t passes = (bits + digitBits - 1) / digitBits;
                // Shifting a 32-bit value by 32 is undefined, so the full width has its own case.
                const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
                EXPECT_EQ(inTmp, n >= 2 && passes % 2 == 1);

                std::vector<uint32_t> order(n);
                std::iota(order.begin(), order.end(), 0u);
                std::stable_sort(order.begin(), order.end(),
                                 [&](uint32_t a, uint32_t b) { return (keys[a] & mask) < (keys[b] & mask); });
                std::vector<uint32_t> gotK(n), gotV(n);
                xfer.download(inTmp ? kt : k, gotK.data(), n * 4);
                xfer.download(inTmp ? vt : v, gotV.data(), n * 4);
                bool same = true;
                // Compares whole keys: bits above the mask do not affect the order but must still
                // travel with their key.
                for (uint32_t i = 0; i < n && same; ++i) same = gotV[i] == order[i] && gotK[i] == keys[order[i]];
                EXPECT_TRUE(same);
                if (n < 2) {
                    uint32_t untouched = 0;
                    xfer.download(kt, &untouched, 4);
                    EXPECT_EQ(untouched, 0xDEADBEEFu);
                }
            }
        }
    }
}

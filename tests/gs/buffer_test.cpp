/*
 * Checks GPU buffer allocation and the copies between host memory and device-local buffers.
 * Buffers are created on the shared test context, and a running total of allocated bytes shows
 * whether moves and destruction release memory exactly once. Transfers go through a staging buffer
 * that grows on demand, so data is written to the GPU, read back and compared on the host. Sizes
 * and offsets are in bytes throughout.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "gpu_fixture.h"
#include "gs/gpu_buffer.h"
#include "gs/transfer.h"

using namespace vexa::gs;
using vexa::gs::testing::gpu;

TEST(GpuBuffer, SizesAreRoundedTo16) {
    // Even a request for 0 bytes gets 16, and 1000 becomes 63 blocks of 16, or 1008.
    const std::pair<size_t, uint64_t> cases[] = {{0, 16}, {1, 16}, {16, 16}, {17, 32}, {1000, 1008}};
    for (auto [request, size] : cases) {
        GpuBuffer b(gpu(), request, MemoryKind::DeviceLocal, "rounding");
        EXPECT_EQ(b.size, size) << request;
    }
}

TEST(GpuBuffer, KindsAndCounter) {
    // The total is shared by all buffers, so the checks compare against this starting value
    // instead of zero.
    const uint64_t before = GpuBuffer::totalAllocated();
    {
        GpuBuffer local(gpu(), 100, MemoryKind::DeviceLocal, "local");
        GpuBuffer visible(gpu(), 100, MemoryKind::HostVisible, "visible");
        GpuBuffer cached(gpu(), 100, MemoryKind::HostCached, nullptr);
        EXPECT_EQ(local.mapped, nullptr);
        EXPECT_NE(visible.mapped, nullptr);
        EXPECT_NE(cached.mapped, nullptr);
        EXPECT_EQ(cached.name, "");
        // Each request of 100 bytes is counted at its rounded size of 112.
        EXPECT_EQ(GpuBuffer::totalAllocated(), before + 3 * 112);

        // A move hands over the handle without changing the total. The source is left empty, so
        // its destructor has nothing to release a second time.
        GpuBuffer moved(std::move(local));
        EXPECT_EQ(GpuBuffer::totalAllocated(), before + 3 * 112);
        EXPECT_EQ(local.buffer, VK_NULL_HANDLE);
        EXPECT_EQ(local.size, 0u);
        EXPECT_EQ(local.name, "");
        EXPECT_EQ(moved.name, "local");

        visible = std::move(moved);  // releases the old "visible"
        EXPECT_EQ(visible.name, "local");
        EXPECT_EQ(GpuBuffer::totalAllocated(), before + 2 * 112);
        // Self-assignment must not release the buffer it is about to keep.
        visible = std::move(visible);
        EXPECT_EQ(visible.size, 112u);
    }
    EXPECT_EQ(GpuBuffer::totalAllocated(), before);
}

TEST(GpuBuffer, RefusesSizesAboveTheAllocationLimit) {
    VkContext& ctx = gpu();
    // The context is shared with other tests, so the lowered limit has to be put back at the end.
    const uint64_t savedLimit = ctx.info.maxAllocationBytes;
    ctx.info.maxAllocationBytes = 4 << 20;
    const uint64_t before = GpuBuffer::totalAllocated();
    EXPECT_NO_THROW(GpuBuffer(ctx, 4 << 20, MemoryKind::DeviceLocal, "exact"));
    try {
        // One byte over the limit is refused, although both figures in the message come out as 4
        // MB.
        GpuBuffer b(ctx, (4 << 20) + 1, MemoryKind::DeviceLocal, "splats");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Buffer 'splats' needs 4 MB, above this GPU's single-allocation limit of 4 MB");
    }
    ctx.info.maxAllocationBytes = savedLimit;
    EXPECT_EQ(GpuBuffer::totalAllocated(), before);
}

TEST(Transfer, BoundsAreChecked) {
    Transfer xfer(gpu());
    GpuBuffer b(gpu(), 64, MemoryKind::DeviceLocal, "target");
    std::vector<uint8_t> data(65, 7);
    // A copy of zero bytes is accepted even at offset 1000 of a 64-byte buffer.
    EXPECT_NO_THROW(xfer.upload(b, data.data(), 0, 1000));  // nothing to do
    EXPECT_NO_THROW(xfer.upload(b, data.data(), 48, 16));
    // The inner handler checks the text and rethrows, so the outer macro can check the type. The
    // range ends at 49 + 16 = 65, one byte too far.
    EXPECT_THROW(
        {
            try {
                xfer.upload(b, data.data(), 49, 16);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "upload past the end of 'target'");
                throw;
            }
        },
        std::runtime_error);
    try {
        xfer.download(b, data.data(), 65, 0);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "download past the end of 'target'");
    }
}

TEST(Transfer, StagingGrowsAndLargeCopiesGoInChunks) {
    Transfer xfer(gpu());
    EXPECT_EQ(xfer.stagingBuffer(), nullptr);
    GpuBuffer small(gpu(), 3 << 20, MemoryKind::DeviceLocal, "small");
    std::vector<uint8_t> bytes(3 << 20, 1);
    xfer.upload(small, bytes.data(), 100);
    // Staging is created on first use with at least 1 MB, then grows to fit the 3 MB copy.
    EXPECT_EQ(xfer.stagingBuffer()->size, 1u << 20);
    xfer.upload(small, bytes.data(), bytes.size());
    EXPECT_EQ(xfer.stagingBuffer()->size, 3u << 20);

    const size_t n = (100u << 20) / 4;
    std::vector<uint32_t> in(n), out(n, 0);
    std::iota(in.begin(), in.end(), 0x1234u);
    GpuBuffer big(gpu(), n * 4, MemoryKind::DeviceLocal, "big");
    const size_t before = xfer.submissions();
    xfer.upload(big, in.data(), n * 4);
    // Staging stops growing at 64 MB, so 100 MB goes in two submissions, of 64 and 36 MB.
    EXPECT_EQ(xfer.stagingBuffer()->size, 64u << 20);
    EXPECT_EQ(xfer.submissions() - before, 2u);
    xfer.download(big, out.data(), n * 4);
    EXPECT_TRUE(in == out);

    // Offsets apply on the GPU side of both directions.
    uint32_t probe[4] = {};
    // Byte offset 4000 is element 1000 of four-byte values.
    xfer.download(big, probe, sizeof probe, 4000);
    EXPECT_EQ(probe[0], in[1000]);
    EXPECT_EQ(probe[3], in[1003]);
}

TEST(Transfer, FillWritesAPattern) {
    Transfer xfer(gpu());
    GpuBuffer b(gpu(), 64, MemoryKind::DeviceLocal, "fill");
    xfer.fill(b, 0);
    // Size comes before offset: this fills from byte 32 to the end, words 8 to 15. The next call
    // writes 8 bytes at offset 8, words 2 and 3.
    xfer.fill(b, 0xABCD1234u, VK_WHOLE_SIZE, 32);
    xfer.fill(b, 7u, 8, 8);
    uint32_t out[16];
    xfer.download(b, out, sizeof out);
    for (int i = 0; i < 16; ++i) {
        uint32_t want = i >= 8 ? 0xABCD1234u : (i == 2 || i == 3) ? 7u : 0u;
        EXPECT_EQ(out[i], want) << i;
    }
}

/*
 * Copies between host memory and GPU buffers with one command buffer, one fence and one reusable
 * staging buffer. upload and download cut the data into chunks of at most the staging size, and
 * submit records, submits and waits for each chunk, so the staging memory is free again before the
 * next one. The inFlight flag outlives a failed wait and makes the next submit, or the destructor,
 * wait for the device first.
 */
#include "gs/transfer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "gs/vk_context.h"

namespace vexa::gs {

namespace {
constexpr size_t kMiB = 1048576;
constexpr size_t kStagingLimit = 64 * kMiB;
}  // namespace

Transfer::Transfer(VkContext& ctx) : context(&ctx), commands(createCommandObjects(ctx)) {}

Transfer::~Transfer() {
    // Never free a command buffer the GPU may still be executing.
    if (inFlight && !waitDeviceIdle(*context)) return;
    staging.reset();
    destroyCommandObjects(*context, commands);
}

// Asks for at least 1 MiB and at most 64 MiB: 10 bytes ask for 1 MiB, 5 MiB for 5 MiB, 200 MiB for
// 64 MiB. A buffer that is already large enough is kept.
void Transfer::ensureStaging(size_t bytes) {
    size_t have = staging ? staging->size : 0;
    size_t want;
    if (bytes > kStagingLimit) {
        if (staging && have >= kStagingLimit) return;
        want = kStagingLimit;
    } else {
        if (staging && have >= bytes) return;
        want = std::max(bytes, kMiB);
    }
    // Released first, so the old and new buffers do not take up memory at the same time.
    staging.reset();
    staging = std::make_unique<GpuBuffer>(*context, want, MemoryKind::HostCached, "staging");
}

void Transfer::submit(const std::function<void(VkCommandBuffer)>& record) {
    if (inFlight) {
        if (!waitDeviceIdle(*context))
            throw std::runtime_error("vkQueueSubmit failed: the GPU device was lost (driver reset or hang)");
        // The idle wait has covered the earlier submission, so its fence can be reset; a fence
        // must be unsignalled when it is submitted.
        inFlight = false;
        vkResetFences(context->device, 1, &commands.fence);
    }
    vkCheck(vkResetCommandBuffer(commands.buffer, 0), "vkResetCommandBuffer");
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkCheck(vkBeginCommandBuffer(commands.buffer, &bi), "vkBeginCommandBuffer");

    // Makes earlier shader and transfer writes visible to the copy; without it a download could
    // read stale data.
    VkMemoryBarrier before{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    before.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
    before.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
    vkCmdPipelineBarrier(commands.buffer, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                         VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &before, 0, nullptr, 0, nullptr);
    record(commands.buffer);
    VkMemoryBarrier after{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    after.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    after.dstAccessMask = VK_ACCESS_HOST_READ_BIT | VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
    vkCmdPipelineBarrier(commands.buffer, VK_PIPELINE_STAGE_TRANSFER_BIT,
                         VK_PIPELINE_STAGE_HOST_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &after, 0, nullptr, 0,
                         nullptr);
    vkCheck(vkEndCommandBuffer(commands.buffer), "vkEndCommandBuffer");

    submitToComputeQueue(*context, commands);
    ++submitCount;
    // Set until the fence wait succeeds: vkCheck throws on a failed wait and leaves it true.
    inFlight = true;
    vkCheck(vkWaitForFences(context->device, 1, &commands.fence, VK_TRUE, UINT64_MAX), "vkWaitForFences");
    inFlight = false;
    vkCheck(vkResetFences(context->device, 1, &commands.fence), "vkResetFences");
}

void Transfer::upload(GpuBuffer& dst, const void* src, unsigned long bytes, unsigned long offset) {
    if (bytes == 0) return;
    if (dst.size < static_cast<uint64_t>(offset) + bytes)
        throw std::runtime_error("upload past the end of '" + dst.name + "'");
    ensureStaging(bytes);
    unsigned long done = 0;
    while (done < bytes) {
        // With 64 MiB of staging, 150 MiB goes as 64, 64 and 22 MiB in three submissions.
        unsigned long chunk = std::min<unsigned long>(staging->size, bytes - done);
        std::memcpy(staging->mapped, static_cast<const char*>(src) + done, chunk);
        VkBufferCopy region{0, offset + done, chunk};
        submit([&](VkCommandBuffer cb) { vkCmdCopyBuffer(cb, staging->buffer, dst.buffer, 1, &region); });
        done += chunk;
    }
}

void Transfer::download(const GpuBuffer& src, void* dst, unsigned long bytes, unsigned long offset) {
    if (bytes == 0) return;
    if (src.size < static_cast<uint64_t>(offset) + bytes)
        throw std::runtime_error("download past the end of '" + src.name + "'");
    ensureStaging(bytes);
    unsigned long done = 0;
    while (done < bytes) {
        unsigned long chunk = std::min<unsigned long>(staging->size, bytes - done);
        VkBufferCopy region{offset + done, 0, chunk};
        submit([&](VkCommandBuffer cb) { vkCmdCopyBuffer(cb, src.buffer, staging->buffer, 1, &region); });
        // Read only after submit has waited and its final barrier has made the copy visible to the
        // host.
        std::memcpy(static_cast<char*>(dst) + done, staging->mapped, chunk);
        done += chunk;
    }
}

void Transfer::fill(GpuBuffer& dst, unsigned int value, unsigned long size, unsigned long offset) {
    submit([&](VkCommandBuffer cb) { vkCmdFillBuffer(cb, dst.buffer, offset, size, value); });
}

}  // namespace vexa::gs

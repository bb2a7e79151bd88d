/*
 * Records compute dispatches, fills and copies into one command buffer, then submits it and waits.
 * Recording opens itself at the first command and closes in submitAndWait, so callers needn't call
 * begin. Every fill, copy and dispatch is followed by a barrier, which lets the next one read its
 * results without the caller tracking dependencies. Descriptor sets come from a growing list of
 * pools and are given back all together once the GPU is done. inFlight stays set when a wait
 * fails, and begin and the destructor look at it before reusing or freeing anything.
 */
#include "gs/recorder.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "gs/kernel_registry.h"
#include "gs/vk_context.h"

namespace vexa::gs {

namespace {

constexpr uint32_t kSetsPerPool = 512;
constexpr uint32_t kDescriptorsPerPool = 8192;
constexpr uint64_t kSubmitTimeoutNs = 120000000000ull;

std::string mib(uint64_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

}  // namespace

// Spreads groups over rows of x when they don't fit one dimension. 100000 groups with a limit of
// 65535 give 65535 by 2, which is 131070, so a kernel must ignore the groups past its count.
DispatchGrid dispatchGrid(size_t groups, uint32_t maxX, uint32_t maxY) {
    DispatchGrid g;
    if (groups == 0) return g;
    size_t x = std::min<size_t>({groups, maxX, 65535});
    size_t y = (groups + x - 1) / x;
    g.x = static_cast<uint32_t>(x);
    // Zero marks a grid that doesn't fit, which dispatchGroups turns into an exception.
    g.y = y > maxY ? 0 : static_cast<uint32_t>(y);
    return g;
}

Recorder::Recorder(VkContext& ctx, KernelRegistry& reg)
    : context(&ctx), registry(&reg), commands(createCommandObjects(ctx)) {}

// If the device can't be brought to idle, the pools and command objects are left unfreed, because
// the GPU may still be using them.
Recorder::~Recorder() {
    VkDevice device = context->device;
    // GPU work may still run after a timeout: wait before freeing what it uses.
    if (inFlight && !waitDeviceIdle(*context)) return;
    if (recording) vkEndCommandBuffer(commands.buffer);
    for (VkDescriptorPool p : descriptorPools) vkDestroyDescriptorPool(device, p, nullptr);
    destroyCommandObjects(*context, commands);
}

void Recorder::begin() {
    // Still set only if the last submitAndWait threw while waiting. The resets that call didn't
    // reach are done here, after the device is idle, since neither a fence nor a pool in use may
    // be reset.
    if (inFlight) {
        if (!waitDeviceIdle(*context)) throw std::runtime_error("The GPU device was lost (driver reset or hang).");
        inFlight = false;
        vkResetFences(context->device, 1, &commands.fence);
        for (VkDescriptorPool p : descriptorPools) vkResetDescriptorPool(context->device, p, 0);
        poolIndex = 0;
        setsFromPool = 0;
    }
    vkCheck(vkResetCommandBuffer(commands.buffer, 0), "vkResetCommandBuffer");
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkCheck(vkBeginCommandBuffer(commands.buffer, &bi), "vkBeginCommandBuffer");
    // Makes writes by the host and by earlier submissions visible to the first command, which has
    // no other barrier before it.
    VkMemoryBarrier mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    mb.srcAccessMask = VK_ACCESS_HOST_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_SHADER_WRITE_BIT;
    mb.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT |
                       VK_ACCESS_TRANSFER_WRITE_BIT;
    vkCmdPipelineBarrier(
        commands.buffer,
        VK_PIPELINE_STAGE_HOST_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
        VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &mb, 0, nullptr, 0, nullptr);
    if (profiler) profiler->begin(commands.buffer);
    // Set last, so a failed begin leaves the recorder closed and the next command tries again.
    recording = true;
}

void Recorder::ensureRecording() {
    if (!recording) begin();
}

void Recorder::barrier() {
    // Covers all memory rather than single buffers, and so also keeps independent dispatches from
    // overlapping.
    VkMemoryBarrier mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    mb.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
    mb.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT |
                       VK_ACCESS_TRANSFER_WRITE_BIT;
    const VkPipelineStageFlags stages = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
    vkCmdPipelineBarrier(commands.buffer, stages, stages, 0, 1, &mb, 0, nullptr, 0, nullptr);
}

void Recorder::fill(GpuBuffer& buffer, uint32_t value, size_t size, size_t offset) {
    if (size == 0) return;
    ensureRecording();
    VkDeviceSize bytes = size;
    if (size != VK_WHOLE_SIZE) {
        // Vulkan fills whole 4-byte words: 5 bytes become 8, cut back where that would pass the
        // buffer's end. Up to 3 bytes after the asked size can be overwritten.
        bytes = (static_cast<VkDeviceSize>(size) + 3) & ~VkDeviceSize(3);
        if (offset + bytes > buffer.size) bytes = buffer.size - offset;
    }
    vkCmdFillBuffer(commands.buffer, buffer.buffer, offset, bytes, value);
    barrier();
}

void Recorder::copy(const GpuBuffer& src, GpuBuffer& dst, size_t size, size_t srcOffset, size_t dstOffset) {
    if (size == 0) return;
    ensureRecording();
    VkBufferCopy region{srcOffset, dstOffset, size};
    vkCmdCopyBuffer(commands.buffer, src.buffer, dst.buffer, 1, &region);
    barrier();
}

// Sets are never freed one by one. poolIndex moves at most one past the last pool before the loop
// adds another, and pools left from earlier submissions are reused first.
VkDescriptorSet Recorder::allocateDescriptorSet(VkDescriptorSetLayout layout) {
    for (;;) {
        // Drivers need not report an exhausted pool; never exceed its set count.
        if (setsFromPool >= kSetsPerPool) {
            ++poolIndex;
            setsFromPool = 0;
        }
        if (poolIndex >= descriptorPools.size()) {
            // Room for 16 buffers a set on average; a run of larger sets empties the pool before
            // its set count is reached.
            VkDescriptorPoolSize ps{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, kDescriptorsPerPool};
            VkDescriptorPoolCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
            ci.maxSets = kSetsPerPool;
            ci.poolSizeCount = 1;
            ci.pPoolSizes = &ps;
            VkDescriptorPool pool = VK_NULL_HANDLE;
            vkCheck(vkCreateDescriptorPool(context->device, &ci, nullptr, &pool), "vkCreateDescriptorPool");
            descriptorPools.push_back(pool);
        }
        VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
        ai.descriptorPool = descriptorPools[poolIndex];
        ai.descriptorSetCount = 1;
        ai.pSetLayouts = &layout;
        VkDescriptorSet set = VK_NULL_HANDLE;
        VkResult r = vkAllocateDescriptorSets(context->device, &ai, &set);
        if (r == VK_SUCCESS) {
            ++setsFromPool;
            return set;
        }
        if (r == VK_ERROR_OUT_OF_POOL_MEMORY || r == VK_ERROR_FRAGMENTED_POOL) {
            ++poolIndex;
            setsFromPool = 0;
            continue;
        }
        vkCheck(r, "vkAllocateDescriptorSets");
    }
}

void Recorder::dispatch(const std::string& name, Bindings bindings, const void* push, uint32_t pushBytes,
                        uint32_t groupsX, uint32_t groupsY, uint32_t groupsZ) {
    // Returns before the name lookup, so an empty dispatch doesn't fail on its name.
    if (groupsX == 0 || groupsY == 0 || groupsZ == 0) return;
    dispatch(kernelId(name), bindings, push, pushBytes, groupsX, groupsY, groupsZ);
}

void Recorder::dispatch1D(const std::string& name, Bindings bindings, const void* push, uint32_t pushBytes,
                          size_t threads) {
    if (threads == 0) return;
    dispatch1D(kernelId(name), bindings, push, pushBytes, threads);
}

void Recorder::dispatch(KernelId id, Bindings bindings, const void* push, uint32_t pushBytes, uint32_t groupsX,
                        uint32_t groupsY, uint32_t groupsZ) {
    if (groupsX == 0 || groupsY == 0 || groupsZ == 0) return;
    const Kernel& kernel = registry->get(id);
    const auto name = [id] { return std::string(embeddedShader(id).name); };
    if (bindings.size() != kernel.bindingCount)
        throw std::runtime_error("kernel '" + name() + "' expects " + std::to_string(kernel.bindingCount) +
                                 " buffers, got " + std::to_string(bindings.size()));
    // 128 bytes is the push-constant space every Vulkan device offers, and sizes must be multiples
    // of 4.
    if (pushBytes > 128 || pushBytes % 4 != 0) throw std::runtime_error("bad push constant size for " + name());
    // Every binding is checked before anything is recorded.
    const uint64_t range = context->info.maxStorageBufferRange;
    uint32_t i = 0;
    for (const BufferBinding& b : bindings) {
        if (!b.buffer || !b.buffer->buffer)
            throw std::runtime_error("kernel '" + name() + "' binding " + std::to_string(i) + " is not allocated");
        // The whole buffer is measured, even when the binding covers a part of it; a limit of 0
        // switches the check off.
        if (range && b.buffer->size > range)
            throw std::runtime_error("kernel '" + name() + "' binding " + std::to_string(i) + ": buffer '" +
                                     b.buffer->name + "' holds " + mib(b.buffer->size) +
                                     ", above this GPU's storage-buffer limit of " + mib(range) +
                                     ". Lower the splat budget or the training resolution.");
        ++i;
    }

    ensureRecording();
    // Each dispatch takes a new set, since one already bound in this command buffer must not be
    // rewritten before the GPU has run it.
    VkDescriptorSet set = allocateDescriptorSet(kernel.setLayout);
    std::vector<VkDescriptorBufferInfo> infos;
    infos.reserve(bindings.size());
    // infos is complete before the writes take pointers into it, so it can't move under them.
    for (const BufferBinding& b : bindings) infos.push_back({b.buffer->buffer, b.offset, b.range});
    std::vector<VkWriteDescriptorSet> writes(bindings.size());
    for (size_t w = 0; w < writes.size(); ++w) {
        writes[w] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        writes[w].dstSet = set;
        // Buffers get their binding numbers from their place in the list, so callers must keep the
        // kernel's order.
        writes[w].dstBinding = static_cast<uint32_t>(w);
        writes[w].descriptorCount = 1;
        writes[w].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        writes[w].pBufferInfo = &infos[w];
    }
    if (!writes.empty())
        vkUpdateDescriptorSets(context->device, static_cast<uint32_t>(writes.size()), writes.data(), 0, nullptr);
    vkCmdBindPipeline(commands.buffer, VK_PIPELINE_BIND_POINT_COMPUTE, kernel.pipeline);
    vkCmdBindDescriptorSets(commands.buffer, VK_PIPELINE_BIND_POINT_COMPUTE, kernel.layout, 0, 1, &set, 0, nullptr);
    if (pushBytes > 0)
        vkCmdPushConstants(commands.buffer, kernel.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, pushBytes, push);
    vkCmdDispatch(commands.buffer, groupsX, groupsY, groupsZ);
    barrier();
}

void Recorder::dispatch1D(KernelId id, Bindings bindings, const void* push, uint32_t pushBytes, size_t threads) {
    if (threads == 0) return;
    const size_t local = std::max<uint32_t>(registry->get(id).localSize[0], 1);
    // 1000 threads at a local size of 64 make 16 groups, 1024 invocations; the kernel has to skip
    // the 24 extra.
    dispatchGroups(id, bindings, push, pushBytes, (threads + local - 1) / local);
}

void Recorder::dispatchGroups(KernelId id, Bindings bindings, const void* push, uint32_t pushBytes, size_t groups) {
    if (groups == 0) return;
    DispatchGrid grid = dispatchGrid(groups, context->info.maxWorkGroupCount[0], context->info.maxWorkGroupCount[1]);
    if (grid.y == 0) throw std::runtime_error(std::string("dispatch too large for ") + embeddedShader(id).name);
    dispatch(id, bindings, push, pushBytes, grid.x, grid.y, 1);
}

void Recorder::submitAndWait() {
    if (!recording) return;
    VkMemoryBarrier mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    mb.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
    // Without host access here, a read through mapped memory might not show what the GPU wrote.
    mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(commands.buffer, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                         VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &mb, 0, nullptr, 0, nullptr);
    // Cleared before the calls that can throw, so a failed submission is not recorded into again;
    // the next command starts afresh.
    recording = false;
    if (profiler) profiler->end(commands.buffer);
    vkCheck(vkEndCommandBuffer(commands.buffer), "vkEndCommandBuffer");
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    submitToComputeQueue(*context, commands);
    // From here until the wait succeeds, a throw leaves the flag set, and the resources are held
    // until the device is idle.
    inFlight = true;
    const auto t1 = Clock::now();
    VkResult r = vkWaitForFences(context->device, 1, &commands.fence, VK_TRUE, kSubmitTimeoutNs);
    if (profiler) {
        const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
        profiler->addHost(HostTime::Submit, ms(t1 - t0));
        profiler->addHost(HostTime::Wait, ms(Clock::now() - t1));
    }
    if (r == VK_TIMEOUT) throw std::runtime_error("GPU work did not finish within 120 s");
    if (r != VK_SUCCESS) {
        context->markLost();
        vkCheck(r, "vkWaitForFences");
    }
    inFlight = false;
    if (profiler) profiler->collect();
    vkCheck(vkResetFences(context->device, 1, &commands.fence), "vkResetFences");
    // Resetting a pool returns all its sets, which is allowed now that no pending command buffer
    // uses them.
    for (VkDescriptorPool p : descriptorPools) vkResetDescriptorPool(context->device, p, 0);
    poolIndex = 0;
    setsFromPool = 0;
}

}  // namespace vexa::gs

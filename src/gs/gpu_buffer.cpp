/*
 * Ties one Vulkan buffer to a memory allocation of its own and keeps a process-wide total of the
 * bytes held. The constructor creates, allocates, binds and, for the host kinds, maps the memory
 * until release. Moving hands over the handles and leaves the source empty, so each allocation has
 * one owner. A size joins the total once construction has succeeded and leaves it when the memory
 * is freed.
 */
#include "gs/gpu_buffer.h"

#include <atomic>
#include <stdexcept>
#include <utility>

#include "gs/vk_context.h"

namespace vexa::gs {

namespace {

// Atomic, so that buffers made and freed on different threads keep the total right.
std::atomic<uint64_t> gTotalAllocated{0};

struct KindFlags {
    VkMemoryPropertyFlags required, preferred;
    VkBufferUsageFlags usage;
    bool mapped;
};

KindFlags kindFlags(MemoryKind kind) {
    const VkBufferUsageFlags transfer = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    // Coherent memory spares the users of mapped explicit flush and invalidate calls.
    const VkMemoryPropertyFlags host = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    switch (kind) {
    case MemoryKind::DeviceLocal:
        return {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | transfer, false};
    case MemoryKind::HostVisible: return {host, 0, transfer, true};
    case MemoryKind::HostCached: return {host, VK_MEMORY_PROPERTY_HOST_CACHED_BIT, transfer, true};
    }
    throw std::logic_error("unknown memory kind");
}

}  // namespace

uint64_t GpuBuffer::roundedSize(size_t bytes) {
    // Vulkan does not allow a buffer of size zero.
    if (bytes == 0) return 16;
    // Adding 15 and clearing the low four bits rounds up: 17 becomes 32, while 16 stays 16.
    return (static_cast<uint64_t>(bytes) + 15) & ~uint64_t(15);
}

GpuBuffer::GpuBuffer(VkContext& ctx, size_t bytes, MemoryKind kind, const char* label, VkBufferUsageFlags extraUsage)
    : context(&ctx), name(label ? label : "") {
    size = roundedSize(bytes);
    // Tested before any Vulkan object exists, so this throw has nothing to free.
    if (ctx.info.maxAllocationBytes < size) {
        uint64_t wanted = size;
        size = 0;
        throw std::runtime_error("Buffer '" + name + "' needs " + std::to_string(wanted >> 20) +
                                 " MB, above this GPU's single-allocation limit of " +
                                 std::to_string(ctx.info.maxAllocationBytes >> 20) + " MB");
    }
    const KindFlags flags = kindFlags(kind);
    // A constructor that throws gets no destructor call, so the handler below has to free the
    // parts itself.
    try {
        VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        bi.size = size;
        bi.usage = flags.usage | extraUsage;
        bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        vkCheck(vkCreateBuffer(ctx.device, &bi, nullptr, &buffer), "vkCreateBuffer");

        VkMemoryRequirements req{};
        vkGetBufferMemoryRequirements(ctx.device, buffer, &req);
        VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        // The driver may ask for more than the buffer's size. The total counts size, not this
        // figure.
        ai.allocationSize = req.size;
        ai.memoryTypeIndex = ctx.findMemoryType(req.memoryTypeBits, flags.required, flags.preferred);
        // Checked by hand rather than with vkCheck, to tell the user what to lower.
        if (vkAllocateMemory(ctx.device, &ai, nullptr, &memory) != VK_SUCCESS) {
            memory = VK_NULL_HANDLE;
            throw std::runtime_error("Out of GPU memory allocating '" + name + "' (" + std::to_string(size >> 20) +
                                     " MB). Lower the splat budget or the training resolution.");
        }
        vkCheck(vkBindBufferMemory(ctx.device, buffer, memory, 0), "vkBindBufferMemory");
        if (flags.mapped) vkCheck(vkMapMemory(ctx.device, memory, 0, VK_WHOLE_SIZE, 0, &mapped), "vkMapMemory");
    } catch (...) {
        // Nothing was counted yet: free what was created and report.
        if (memory) vkFreeMemory(ctx.device, memory, nullptr);
        if (buffer) vkDestroyBuffer(ctx.device, buffer, nullptr);
        buffer = VK_NULL_HANDLE;
        memory = VK_NULL_HANDLE;
        mapped = nullptr;
        size = 0;
        throw;
    }
    gTotalAllocated += size;
}

// The emptied source may still be destroyed: with null handles its release frees nothing.
GpuBuffer::GpuBuffer(GpuBuffer&& other) noexcept
    : context(other.context),
      buffer(std::exchange(other.buffer, VK_NULL_HANDLE)),
      memory(std::exchange(other.memory, VK_NULL_HANDLE)),
      size(std::exchange(other.size, 0)),
      mapped(std::exchange(other.mapped, nullptr)),
      name(std::move(other.name)) {
    other.name.clear();
}

GpuBuffer& GpuBuffer::operator=(GpuBuffer&& other) noexcept {
    // Without this test a self-move would release the very buffer it is meant to keep.
    if (this == &other) return *this;
    release();
    context = other.context;
    buffer = std::exchange(other.buffer, VK_NULL_HANDLE);
    memory = std::exchange(other.memory, VK_NULL_HANDLE);
    size = std::exchange(other.size, 0);
    mapped = std::exchange(other.mapped, nullptr);
    name = std::move(other.name);
    other.name.clear();
    return *this;
}

GpuBuffer::~GpuBuffer() { release(); }

// The GPU must have finished with the buffer. Calling this again, or on a default-constructed
// object, does nothing.
void GpuBuffer::release() {
    if (context) {
        VkDevice device = context->device;
        if (mapped) vkUnmapMemory(device, memory);
        if (buffer) vkDestroyBuffer(device, buffer, nullptr);
        if (memory) {
            vkFreeMemory(device, memory, nullptr);
            // Needs size as it was counted, hence before the reset below.
            gTotalAllocated -= size;
        }
    }
    buffer = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
    mapped = nullptr;
    size = 0;
}

uint64_t GpuBuffer::totalAllocated() { return gTotalAllocated.load(); }

}  // namespace vexa::gs

// One Vulkan buffer with its own memory allocation.
#pragma once

#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexa::gs {

class VkContext;

enum class MemoryKind : int {
    DeviceLocal = 0,  // storage buffers bound to kernels
    HostVisible = 1,  // host-written upload staging
    HostCached = 2,   // host-read readback and transfer staging
};

class GpuBuffer {
public:
    GpuBuffer() = default;  // empty: holds no Vulkan objects
    // `extraUsage` adds to the kind's usage (e.g. vertex or index buffer).
    GpuBuffer(VkContext& context, size_t bytes, MemoryKind kind, const char* name, VkBufferUsageFlags extraUsage = 0);
    GpuBuffer(GpuBuffer&& other) noexcept;
    GpuBuffer& operator=(GpuBuffer&& other) noexcept;
    GpuBuffer(const GpuBuffer&) = delete;
    GpuBuffer& operator=(const GpuBuffer&) = delete;
    ~GpuBuffer();

    void release();
    static uint64_t totalAllocated();

    // Requested size rounded up to a multiple of 16 (16 for a request of 0).
    static uint64_t roundedSize(size_t bytes);

    VkContext* context = nullptr;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    uint64_t size = 0;
    void* mapped = nullptr;
    std::string name;
};

}  // namespace vexa::gs

// Synchronous host <-> GPU copies through a staging buffer that grows on demand.
#pragma once

#include <vulkan/vulkan.h>

#include <functional>
#include <memory>

#include "gs/command_objects.h"
#include "gs/gpu_buffer.h"

namespace vexa::gs {

class Transfer {
public:
    explicit Transfer(VkContext& context);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    void upload(GpuBuffer& dst, const void* src, unsigned long bytes, unsigned long offset = 0);
    void download(const GpuBuffer& src, void* dst, unsigned long bytes, unsigned long offset = 0);
    // One vkCmdFillBuffer; size is VK_WHOLE_SIZE or a multiple of 4.
    void fill(GpuBuffer& dst, unsigned int value, unsigned long size = VK_WHOLE_SIZE, unsigned long offset = 0);
    void submit(const std::function<void(VkCommandBuffer)>& record);
    void ensureStaging(size_t bytes);

    const GpuBuffer* stagingBuffer() const { return staging.get(); }
    size_t submissions() const { return submitCount; }

private:
    VkContext* context;
    CommandObjects commands;
    std::unique_ptr<GpuBuffer> staging;
    size_t submitCount = 0;
    bool inFlight = false;  // a submission whose completion was never observed
};

}  // namespace vexa::gs

/*
 * Makes, frees and submits a pool, command buffer and fence as one unit, with null handles marking
 * what does not exist.
 */
#include "gs/command_objects.h"

#include "gs/vk_context.h"

namespace vexa::gs {

CommandObjects createCommandObjects(VkContext& ctx) {
    CommandObjects o;
    try {
        VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        pi.queueFamilyIndex = ctx.computeFamily;
        vkCheck(vkCreateCommandPool(ctx.device, &pi, nullptr, &o.pool), "vkCreateCommandPool");
        VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        ai.commandPool = o.pool;
        ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        ai.commandBufferCount = 1;
        vkCheck(vkAllocateCommandBuffers(ctx.device, &ai, &o.buffer), "vkAllocateCommandBuffers");
        VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        vkCheck(vkCreateFence(ctx.device, &fi, nullptr, &o.fence), "vkCreateFence");
    } catch (...) {
        // Handles not yet created are still null and get skipped, so a failure at any step frees
        // just the earlier ones.
        destroyCommandObjects(ctx, o);
        throw;
    }
    return o;
}

void destroyCommandObjects(VkContext& ctx, CommandObjects& o) {
    if (o.fence) vkDestroyFence(ctx.device, o.fence, nullptr);
    // Destroying the pool also frees the command buffer allocated from it.
    if (o.pool) vkDestroyCommandPool(ctx.device, o.pool, nullptr);
    // Null handles make a repeated call do nothing.
    o = CommandObjects{};
}

// The fence must be unsignalled here; Vulkan signals it when the work has finished.
void submitToComputeQueue(VkContext& ctx, const CommandObjects& o) {
    VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    si.commandBufferCount = 1;
    si.pCommandBuffers = &o.buffer;
    vkCheck(ctx.submitCompute(si, o.fence), "vkQueueSubmit");
}

}  // namespace vexa::gs

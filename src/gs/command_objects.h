// The command pool, command buffer and fence that a Recorder or a Transfer
// records and submits with. Internal to src/gs.
#pragma once

#include <vulkan/vulkan.h>

namespace vexa::gs {

class VkContext;

struct CommandObjects {
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer buffer = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
};

// Creates a resettable pool on the compute family, one primary command buffer
// and an unsignalled fence; on failure frees what it made and throws.
CommandObjects createCommandObjects(VkContext& context);
void destroyCommandObjects(VkContext& context, CommandObjects& objects);

// Submits the one command buffer to the compute queue under its mutex.
void submitToComputeQueue(VkContext& context, const CommandObjects& objects);

}  // namespace vexa::gs

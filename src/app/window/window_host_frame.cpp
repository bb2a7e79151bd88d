// Recording, submitting and presenting one frame of the window. Nothing here
// throws: a lost device ends the loop, other failures skip the frame and
// rebuild the swapchain.
#include "app/window/window_host.h"

#include <cstdio>

#include "app/window/interface_renderer.h"
#include "gs/vk_context.h"

#include <GLFW/glfw3.h>

namespace vexa {
namespace {

// Longest wait for a frame's fence before the device is taken as hung.
constexpr uint64_t kFenceWaitNanoseconds = 20'000'000'000ull;

}  // namespace

void WindowHost::renderFrame(ImDrawData* drawData) {
    VkDevice device = context->device;
    ImGui_ImplVulkanH_FrameSemaphores& semaphores = mainWindow.FrameSemaphores[mainWindow.SemaphoreIndex];
    VkResult result = vkAcquireNextImageKHR(device, mainWindow.Swapchain, UINT64_MAX, semaphores.ImageAcquiredSemaphore,
                                            VK_NULL_HANDLE, &mainWindow.FrameIndex);
    if (result == VK_ERROR_OUT_OF_DATE_KHR || result == VK_SUBOPTIMAL_KHR) swapchainRebuild = true;
    if (result == VK_ERROR_OUT_OF_DATE_KHR) return;
    if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR) {
        frameFailed(result, "acquire the next window image");
        return;
    }

    ImGui_ImplVulkanH_Frame& frame = mainWindow.Frames[mainWindow.FrameIndex];
    result = vkWaitForFences(device, 1, &frame.Fence, VK_TRUE, kFenceWaitNanoseconds);
    if (result != VK_SUCCESS) {
        // The acquired image's semaphore is signalled and never waited on:
        // the swapchain and its semaphores are rebuilt.
        frameFailed(result == VK_TIMEOUT ? VK_ERROR_DEVICE_LOST : result, "finish the previous frame");
        return;
    }
    vkResetFences(device, 1, &frame.Fence);
    vkResetCommandPool(device, frame.CommandPool, 0);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(frame.CommandBuffer, &begin);
    VkRenderPassBeginInfo pass{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    pass.renderPass = mainWindow.RenderPass;
    pass.framebuffer = frame.Framebuffer;
    pass.renderArea.extent = {static_cast<uint32_t>(mainWindow.Width), static_cast<uint32_t>(mainWindow.Height)};
    pass.clearValueCount = 1;
    pass.pClearValues = &mainWindow.ClearValue;
    vkCmdBeginRenderPass(frame.CommandBuffer, &pass, VK_SUBPASS_CONTENTS_INLINE);
    renderer->render(drawData, frame.CommandBuffer, mainWindow.FrameIndex);
    vkCmdEndRenderPass(frame.CommandBuffer);
    vkEndCommandBuffer(frame.CommandBuffer);

    const VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &semaphores.ImageAcquiredSemaphore;
    submit.pWaitDstStageMask = &waitStage;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &frame.CommandBuffer;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &semaphores.RenderCompleteSemaphore;
    result = context->submitMain(submit, frame.Fence);
    if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR) {
        std::fprintf(stderr, "[vulkan] VkResult %d\n", result);
        // The fence was reset and will never be signalled: the rebuild
        // replaces it (and the semaphores) before the next frame waits on it.
        frameFailed(result, "submit a frame");
    }
}

void WindowHost::presentFrame() {
    struct Timed {
        WindowHost& host;
        ~Timed() {
            host.frameEndedAt = glfwGetTime();
            host.frameSeconds[host.frameCount++ % host.frameSeconds.size()] = host.frameEndedAt - host.frameStartedAt;
        }
    } timed{*this};
    if (swapchainRebuild || failed) return;
    ImGui_ImplVulkanH_FrameSemaphores& semaphores = mainWindow.FrameSemaphores[mainWindow.SemaphoreIndex];
    VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    info.waitSemaphoreCount = 1;
    info.pWaitSemaphores = &semaphores.RenderCompleteSemaphore;
    info.swapchainCount = 1;
    info.pSwapchains = &mainWindow.Swapchain;
    info.pImageIndices = &mainWindow.FrameIndex;
    const VkResult result = context->presentMain(info);
    if (result == VK_ERROR_OUT_OF_DATE_KHR || result == VK_SUBOPTIMAL_KHR) swapchainRebuild = true;
    if (result == VK_ERROR_OUT_OF_DATE_KHR) return;
    if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR) {
        frameFailed(result, "show a frame");
        return;
    }
    mainWindow.SemaphoreIndex = (mainWindow.SemaphoreIndex + 1) % mainWindow.ImageCount;
}

// A lost device (or a frame that never finishes) ends the loop; any other
// failure drops this frame and rebuilds the swapchain with fresh fences and
// semaphores.
void WindowHost::frameFailed(VkResult result, const char* step) {
    if (result == VK_ERROR_DEVICE_LOST || result == VK_ERROR_SURFACE_LOST_KHR) {
        context->markLost();
        failed = true;
        failure = std::string("The GPU stopped working while trying to ") + step + " (VkResult " +
                  std::to_string(result) + "). The window closes; finished files are kept.";
        return;
    }
    swapchainRebuild = true;
}

}  // namespace vexa

// window/: window and swapchain, frame submission, the interface renderer, textures and shaders.
//
// Draws Dear ImGui's draw data with Vulkan, binding the texture of each draw
// command, so images other than the font atlas can be shown.
#pragma once

#include <vulkan/vulkan.h>

#include <imgui.h>

#include <cstdint>
#include <vector>

#include "gs/gpu_buffer.h"

namespace vexa {

namespace gs {
class VkContext;
}
struct Texture;

// The pool the renderer takes its texture descriptor sets from: 64 combined
// image samplers, each set freed on its own. Throws naming the failed call.
VkDescriptorPool createTextureDescriptorPool(VkDevice device);

class InterfaceRenderer {
public:
    // The pool gives one combined-image-sampler set per texture.
    InterfaceRenderer(gs::VkContext& context, VkRenderPass renderPass, VkDescriptorPool pool);
    ~InterfaceRenderer();
    InterfaceRenderer(const InterfaceRenderer&) = delete;
    InterfaceRenderer& operator=(const InterfaceRenderer&) = delete;

    // Builds the font atlas image of the current ImGui context and sets it as
    // the atlas's texture id; the upload goes through the main queue.
    void createFontsTexture();
    void destroyFontsTexture();

    VkDescriptorSet addTexture(VkSampler sampler, VkImageView view, VkImageLayout layout);
    void removeTexture(VkDescriptorSet set);

    // Records the draw data into a command buffer inside a render pass.
    // `slot` names the frame in flight whose vertex and index buffers are
    // free (its fence was waited for).
    void render(ImDrawData* drawData, VkCommandBuffer commands, uint32_t slot);

    // The renderer alive now (one at a time), or null.
    static InterfaceRenderer* current();

private:
    struct FrameBuffers {
        gs::GpuBuffer vertices;
        gs::GpuBuffer indices;
    };
    void createPipeline(VkRenderPass renderPass);
    void ensureBuffer(gs::GpuBuffer& buffer, VkDeviceSize wanted, VkBufferUsageFlags usage, const char* name);
    void upload(ImDrawData* drawData, FrameBuffers& frame);
    void setupState(ImDrawData* drawData, VkCommandBuffer commands, FrameBuffers& frame, int width, int height);

    gs::VkContext& ctx;
    VkDescriptorPool pool;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    std::vector<FrameBuffers> frames;
    Texture* fonts = nullptr;
};

}  // namespace vexa

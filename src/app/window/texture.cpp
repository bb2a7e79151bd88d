/*
 * Builds sampled RGBA images on the GPU, from raw pixels or from the embedded table.
 * loadEmbedded() decodes and passes the pixels to upload(), which copies them through a staging
 * buffer and blocks until the main queue is idle. A non-null ctx marks a texture that may own
 * handles, and reset(), also run by the destructor, frees whichever of them were made.
 */
#include "app/window/texture.h"

#include <stb_image.h>

#include <cstring>

#include "app/window/gpu_image.h"
#include "app/window/interface_renderer.h"
#include "gs/gpu_buffer.h"
#include "gs/vk_context.h"

namespace vexa {
namespace {

// Records, submits and waits for a one-off copy of a staging buffer into an
// image, leaving the image ready for sampling.
void copyIntoImage(gs::VkContext& ctx, VkBuffer staging, VkImage image, int32_t width, int32_t height) {
    VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    poolInfo.queueFamilyIndex = ctx.mainFamily;
    VkCommandPool pool = VK_NULL_HANDLE;
    vkCreateCommandPool(ctx.device, &poolInfo, nullptr, &pool);
    VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    allocate.commandPool = pool;
    allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocate.commandBufferCount = 1;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    vkAllocateCommandBuffers(ctx.device, &allocate, &commands);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(commands, &begin);

    // The undefined old layout lets the driver discard what the image held, which is fine because
    // upload() has just created it.
    recordImageUpload(commands, staging, image, width, height, VK_IMAGE_LAYOUT_UNDEFINED);
    vkEndCommandBuffer(commands);

    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    ctx.submitMain(submit, VK_NULL_HANDLE);
    // The command pool destroyed next and the caller's staging buffer are both in use until the
    // copy ends, so neither may go before this wait.
    ctx.waitMainIdle();
    vkDestroyCommandPool(ctx.device, pool, nullptr);
}

}  // namespace

const EmbeddedAsset* findEmbeddedAsset(const char* name) {
    if (!name) return nullptr;
    for (const EmbeddedAsset* asset = embeddedAssets; asset->name; ++asset)
        if (std::strcmp(asset->name, name) == 0) return asset;
    return nullptr;
}

Texture::~Texture() { reset(); }

void Texture::reset() {
    if (!ctx) return;
    // The descriptor refers to the sampler and view, so it is given back before they are
    // destroyed.
    if (descriptor) {
        if (InterfaceRenderer* renderer = InterfaceRenderer::current()) renderer->removeTexture(descriptor);
    }
    if (sampler) vkDestroySampler(ctx->device, sampler, nullptr);
    if (view) vkDestroyImageView(ctx->device, view, nullptr);
    if (image) vkDestroyImage(ctx->device, image, nullptr);
    if (memory) vkFreeMemory(ctx->device, memory, nullptr);
    ctx = nullptr;
    image = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
    view = VK_NULL_HANDLE;
    sampler = VK_NULL_HANDLE;
    descriptor = VK_NULL_HANDLE;
}

bool Texture::upload(gs::VkContext& context, const void* pixels, int32_t w, int32_t h) {
    reset();
    // Set before anything is created: if a later step throws, the next reset() or the destructor
    // still frees the handles filled in so far.
    ctx = &context;
    width = w;
    height = h;

    createSampledImage(context, w, h, image, memory, view);

    // The cast widens the product before it is formed: 32768 x 32768 x 4 is 4294967296, one more
    // than 32 bits can hold.
    const VkDeviceSize bytes = static_cast<VkDeviceSize>(w) * h * 4;
    gs::GpuBuffer staging(context, bytes, gs::MemoryKind::HostVisible, "texture staging");
    std::memcpy(staging.mapped, pixels, bytes);
    copyIntoImage(context, staging.buffer, image, w, h);

    sampler = createEdgeClampedSampler(context.device);

    // Without an interface renderer (headless use) the image has no descriptor.
    if (InterfaceRenderer* renderer = InterfaceRenderer::current())
        descriptor = renderer->addTexture(sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    return true;
}

bool Texture::loadEmbedded(gs::VkContext& context, const char* name) {
    const EmbeddedAsset* asset = findEmbeddedAsset(name);
    if (!asset) return false;
    int w = 0, h = 0, channels = 0;
    // The final 4 makes the decoder return four channels whatever the image stores, which is the
    // layout upload() counts on.
    stbi_uc* pixels = stbi_load_from_memory(asset->bytes, static_cast<int>(asset->size), &w, &h, &channels, 4);
    if (!pixels) return false;
    bool ok = false;
    // The decoder's buffer has no owner that frees it on unwinding, so it is released here before
    // the exception travels on.
    try {
        ok = upload(context, pixels, w, h);
    } catch (...) {
        stbi_image_free(pixels);
        throw;
    }
    stbi_image_free(pixels);
    return ok;
}

}  // namespace vexa

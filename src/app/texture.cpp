/*
 * Turns RGBA pixels, or an image file embedded in the program, into a sampled Vulkan image that
 * the interface can draw. loadEmbedded() looks the asset up, decodes it and hands the pixels to
 * upload(), which fills a device-local image through a temporary staging buffer and then adds a
 * view, a sampler and, when an interface renderer exists, a descriptor. The Texture owns these
 * handles, and reset() releases them through the context kept from upload(), so that context must
 * outlive the texture's contents.
 */
#include "app/texture.h"

#include <stb_image.h>

#include <cstring>
#include <mutex>

#include "app/imgui_renderer.h"
#include "gs/vk_context.h"

namespace vexa {
namespace {

// Records, submits and waits for a one-off copy of a staging buffer into an
// image, leaving the image ready for sampling.
void copyIntoImage(gs::VkContext& ctx, VkBuffer staging, VkImage image, int32_t width, int32_t height) {
    VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // The pool's family has to match the queue the commands are submitted to, here mainQueue.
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

    VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    // Undefined as the old layout lets the driver drop the previous contents, which is fine
    // because the copy overwrites the whole image.
    barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr,
                         0, nullptr, 1, &barrier);
    // The zeroed row length and image height tell Vulkan that the rows are tightly packed, as
    // upload() writes them.
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1};
    vkCmdCopyBufferToImage(commands, staging, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    // The second transition makes the copied pixels visible to fragment shaders and leaves the
    // layout that upload() names when it registers the descriptor.
    barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &barrier);
    vkEndCommandBuffer(commands);

    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    {
        // Vulkan requires access to a queue to be synchronised by the caller, for the wait as much
        // as for the submit, so both stay under the lock. After the wait the GPU is done with the
        // commands and the staging buffer.
        std::lock_guard<std::mutex> lock(ctx.mainMutex);
        vkQueueSubmit(ctx.mainQueue, 1, &submit, VK_NULL_HANDLE);
        vkQueueWaitIdle(ctx.mainQueue);
    }
    // Destroying the pool also frees the command buffer allocated from it.
    vkDestroyCommandPool(ctx.device, pool, nullptr);
}

}  // namespace

// Walks the table up to the entry whose name is null, which marks its end. The result points into
// the table, so callers must not free it; an unknown or null name gives null.
const EmbeddedAsset* findEmbeddedAsset(const char* name) {
    if (!name) return nullptr;
    for (const EmbeddedAsset* asset = embeddedAssets; asset->name; ++asset)
        if (std::strcmp(asset->name, name) == 0) return asset;
    return nullptr;
}

Texture::~Texture() { reset(); }

// Releases everything and returns to the empty state. A null ctx means nothing is held, so
// repeated calls do nothing, and each handle is tested because an upload may have stopped halfway.
void Texture::reset() {
    if (!ctx) return;
    // The descriptor refers to the view and the sampler, so it goes before them. The renderer may
    // already be gone, in which case there is nothing to remove it from.
    if (descriptor) {
        if (ImguiRenderer* renderer = ImguiRenderer::current()) renderer->removeTexture(descriptor);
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

// Replaces the contents with w x h pixels of 4 bytes each, tightly packed; both sizes must be
// above zero. Blocks until the GPU has finished the copy.
bool Texture::upload(gs::VkContext& context, const void* pixels, int32_t w, int32_t h) {
    reset();
    // Set before anything is created, so that if a later step throws, reset() or the destructor
    // can still release the handles made so far.
    ctx = &context;
    width = w;
    height = h;
    VkDevice device = context.device;

    VkImageCreateInfo imageInfo{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    imageInfo.imageType = VK_IMAGE_TYPE_2D;
    imageInfo.format = VK_FORMAT_R8G8B8A8_UNORM;
    imageInfo.extent = {static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1};
    imageInfo.mipLevels = 1;
    imageInfo.arrayLayers = 1;
    imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
    imageInfo.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Transfer source too, so the pixels can be read back and checked.
    imageInfo.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    imageInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    gs::vkCheck(vkCreateImage(device, &imageInfo, nullptr, &image), "vkCreateImage");
    VkMemoryRequirements needs{};
    vkGetImageMemoryRequirements(device, image, &needs);
    VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    allocate.allocationSize = needs.size;
    allocate.memoryTypeIndex =
        context.findMemoryType(needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0);
    gs::vkCheck(vkAllocateMemory(device, &allocate, nullptr, &memory), "vkAllocateMemory");
    vkBindImageMemory(device, image, memory, 0);

    // Widened before multiplying, so that large images do not overflow 32 bits. A 1024 x 512 image
    // takes 2,097,152 bytes.
    const VkDeviceSize bytes = static_cast<VkDeviceSize>(w) * h * 4;
    VkBufferCreateInfo bufferInfo{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bufferInfo.size = bytes;
    bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer staging = VK_NULL_HANDLE;
    gs::vkCheck(vkCreateBuffer(device, &bufferInfo, nullptr, &staging), "vkCreateBuffer");
    VkDeviceMemory stagingMemory = VK_NULL_HANDLE;
    // The staging buffer is a local handle that reset() knows nothing of, so it has to be
    // destroyed here before the exception travels on.
    try {
        vkGetBufferMemoryRequirements(device, staging, &needs);
        allocate.allocationSize = needs.size;
        // Host-visible memory can be mapped, and coherent memory needs no explicit flush after the
        // memcpy.
        allocate.memoryTypeIndex = context.findMemoryType(
            needs.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 0);
        gs::vkCheck(vkAllocateMemory(device, &allocate, nullptr, &stagingMemory), "vkAllocateMemory");
    } catch (...) {
        vkDestroyBuffer(device, staging, nullptr);
        throw;
    }
    vkBindBufferMemory(device, staging, stagingMemory, 0);
    void* mapped = nullptr;
    vkMapMemory(device, stagingMemory, 0, bytes, 0, &mapped);
    std::memcpy(mapped, pixels, bytes);
    vkUnmapMemory(device, stagingMemory);
    copyIntoImage(context, staging, image, w, h);
    // Allowed at this point only because copyIntoImage() waited for the queue to become idle.
    vkDestroyBuffer(device, staging, nullptr);
    vkFreeMemory(device, stagingMemory, nullptr);

    VkImageViewCreateInfo viewInfo{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    viewInfo.image = image;
    viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
    viewInfo.format = VK_FORMAT_R8G8B8A8_UNORM;
    viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    gs::vkCheck(vkCreateImageView(device, &viewInfo, nullptr, &view), "vkCreateImageView");

    VkSamplerCreateInfo samplerInfo{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    samplerInfo.magFilter = VK_FILTER_LINEAR;
    samplerInfo.minFilter = VK_FILTER_LINEAR;
    samplerInfo.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    samplerInfo.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    samplerInfo.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    samplerInfo.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    gs::vkCheck(vkCreateSampler(device, &samplerInfo, nullptr, &sampler), "vkCreateSampler");

    // Without an interface renderer (headless use) the image has no descriptor.
    if (ImguiRenderer* renderer = ImguiRenderer::current())
        descriptor = renderer->addTexture(sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    return true;
}

// Returns false for an unknown name or undecodable bytes, and the texture then keeps what it held,
// since upload() has not run.
bool Texture::loadEmbedded(gs::VkContext& context, const char* name) {
    const EmbeddedAsset* asset = findEmbeddedAsset(name);
    if (!asset) return false;
    int w = 0, h = 0, channels = 0;
    // The final 4 makes stb_image deliver RGBA whatever the file holds, matching the image format
    // and byte count in upload(); channels receives the file's own count and is not used.
    stbi_uc* pixels = stbi_load_from_memory(asset->bytes, static_cast<int>(asset->size), &w, &h, &channels, 4);
    if (!pixels) return false;
    bool ok = false;
    try {
        ok = upload(context, pixels, w, h);
    } catch (...) {
        // The decoded pixels belong to this function, so they are freed on the throwing path as
        // well as on the normal one.
        stbi_image_free(pixels);
        throw;
    }
    stbi_image_free(pixels);
    return ok;
}

}  // namespace vexa

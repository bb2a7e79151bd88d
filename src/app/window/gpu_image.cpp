/*
 * Creates single-level RGBA8 images that shaders can sample, and records the commands that fill
 * them from a buffer. An image starts with undefined contents, so it has to go through
 * recordImageUpload before it is sampled; that leaves it in the shader-read layout, from which it
 * can be uploaded again. The record functions only write into the caller's command buffer:
 * submitting it, and keeping buffer and image alive until the GPU is done, is up to the caller.
 */
#include "app/window/gpu_image.h"

#include "gs/vk_context.h"

namespace vexa {

void createSampledImage(gs::VkContext& ctx, int32_t width, int32_t height, VkImage& image, VkDeviceMemory& memory,
                        VkImageView& view) {
    VkImageCreateInfo imageInfo{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    imageInfo.imageType = VK_IMAGE_TYPE_2D;
    imageInfo.format = VK_FORMAT_R8G8B8A8_UNORM;
    imageInfo.extent = {static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1};
    imageInfo.mipLevels = 1;
    imageInfo.arrayLayers = 1;
    imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
    imageInfo.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Transfer source too, so the pixels can be read back and checked.
    imageInfo.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    imageInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // The first upload must name this same layout as its `from`.
    imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    gs::vkCheck(vkCreateImage(ctx.device, &imageInfo, nullptr, &image), "vkCreateImage");
    VkMemoryRequirements needs{};
    vkGetImageMemoryRequirements(ctx.device, image, &needs);
    VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    // The driver's figure is used because alignment and tiling can make it larger than width *
    // height * 4.
    allocate.allocationSize = needs.size;
    allocate.memoryTypeIndex = ctx.findMemoryType(needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0);
    gs::vkCheck(vkAllocateMemory(ctx.device, &allocate, nullptr, &memory), "vkAllocateMemory");
    // Each image has its own allocation, hence offset 0. Memory must be bound before the view is
    // created.
    vkBindImageMemory(ctx.device, image, memory, 0);
    view = createColourView(ctx.device, image);
}

VkImageView createColourView(VkDevice device, VkImage image) {
    VkImageViewCreateInfo viewInfo{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    viewInfo.image = image;
    viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
    // Must equal the image's format, since the image is not created as mutable.
    viewInfo.format = VK_FORMAT_R8G8B8A8_UNORM;
    // Colour aspect, one mip level from 0, one layer from 0.
    viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageView view = VK_NULL_HANDLE;
    gs::vkCheck(vkCreateImageView(device, &viewInfo, nullptr, &view), "vkCreateImageView");
    return view;
}

void recordLayoutChange(VkCommandBuffer commands, VkImage image, VkImageLayout from, VkImageLayout to,
                        VkAccessFlags srcAccess, VkAccessFlags dstAccess, VkPipelineStageFlags srcStage,
                        VkPipelineStageFlags dstStage) {
    VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    // Ownership stays with the same queue family; only layout and access change.
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    barrier.oldLayout = from;
    barrier.newLayout = to;
    barrier.srcAccessMask = srcAccess;
    barrier.dstAccessMask = dstAccess;
    vkCmdPipelineBarrier(commands, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

void recordImageUpload(VkCommandBuffer commands, VkBuffer source, VkImage image, int32_t width, int32_t height,
                       VkImageLayout from) {
    // An image that was sampled before must wait for fragment shaders still reading it. From the
    // undefined layout there is nothing to wait for, so the source access is 0, and the old pixels
    // may be discarded because the copy replaces them all.
    recordLayoutChange(commands, image, from, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                       from == VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL ? VK_ACCESS_SHADER_READ_BIT : 0,
                       VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                       VK_PIPELINE_STAGE_TRANSFER_BIT);
    // Row length and image height stay 0, which tells Vulkan the rows are tightly packed. A 100 by
    // 50 image therefore reads 20,000 bytes from the start of the buffer.
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1};
    vkCmdCopyBufferToImage(commands, source, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    // Makes the copied pixels visible to fragment shaders recorded later; without it they could
    // read the image before the copy ends.
    recordLayoutChange(commands, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                       VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                       VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
}

VkSampler createEdgeClampedSampler(VkDevice device) {
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    info.magFilter = VK_FILTER_LINEAR;
    info.minFilter = VK_FILTER_LINEAR;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    // The zero default would be repeat, and linear filtering would then blend the opposite edge
    // into the border pixels.
    info.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    VkSampler sampler = VK_NULL_HANDLE;
    gs::vkCheck(vkCreateSampler(device, &info, nullptr, &sampler), "vkCreateSampler");
    return sampler;
}

}  // namespace vexa

// Sampled RGBA8 images filled from a host buffer: shared by the textures and
// the viewport's render target.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>

namespace vexa {

namespace gs {
class VkContext;
}

// A 2D RGBA8 image in device-local memory that can be copied into and
// sampled (and copied from, for checks), with its view. Throws naming the
// failed call; what was made before stays in the handles for release.
void createSampledImage(gs::VkContext& ctx, int32_t width, int32_t height, VkImage& image, VkDeviceMemory& memory,
                        VkImageView& view);

// A 2D view of a single-level RGBA8 image. Throws naming the failed call.
VkImageView createColourView(VkDevice device, VkImage image);

// Records a layout change of a single-level colour image with its access and
// stage masks.
void recordLayoutChange(VkCommandBuffer commands, VkImage image, VkImageLayout from, VkImageLayout to,
                        VkAccessFlags srcAccess, VkAccessFlags dstAccess, VkPipelineStageFlags srcStage,
                        VkPipelineStageFlags dstStage);

// Records the copy of a tightly packed buffer into the whole image, moving it
// from `from` (undefined or shader-read-only) to shader-read-only.
void recordImageUpload(VkCommandBuffer commands, VkBuffer source, VkImage image, int32_t width, int32_t height,
                       VkImageLayout from);

// A bilinear sampler clamped to the edges, for the single-level images above.
// Throws naming the failed call.
VkSampler createEdgeClampedSampler(VkDevice device);

}  // namespace vexa

// A sampled RGBA8 image the interface can draw, and the images built into
// the program.
#pragma once

#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>

namespace vexa {

namespace gs {
class VkContext;
}

// One record of the embedded image table; the table ends with a null name.
struct EmbeddedAsset {
    const char* name;
    const unsigned char* bytes;
    std::size_t size;
};

extern EmbeddedAsset embeddedAssets[];

// The record whose name matches exactly (case-sensitive), or null.
const EmbeddedAsset* findEmbeddedAsset(const char* name);

struct Texture {
    gs::VkContext* ctx = nullptr;  // null = empty
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VkSampler sampler = VK_NULL_HANDLE;
    VkDescriptorSet descriptor = VK_NULL_HANDLE;  // the interface's texture id
    int32_t width = 0;
    int32_t height = 0;

    Texture() = default;
    ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // Replaces the content with width x height RGBA pixels (rows from the top,
    // no padding). Throws when a Vulkan object cannot be made.
    bool upload(gs::VkContext& context, const void* pixels, int32_t width, int32_t height);
    // Decodes an embedded image and uploads it; false when the name is unknown
    // or the bytes do not decode.
    bool loadEmbedded(gs::VkContext& context, const char* name);
    void reset();
};

}  // namespace vexa

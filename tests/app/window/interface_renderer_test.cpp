// The interface renderer and textures on the GPU: uploads read back intact,
// and draw data with several textures renders the right pixels offscreen.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "app/kit/imgui_compat.h"
#include "app/window/gpu_image.h"
#include "app/window/interface_renderer.h"
#include "app/window/texture.h"
#include "gs/gpu_buffer.h"
#include "gs/vk_context.h"
#include "imgui_harness.h"

namespace vexa {
namespace {

// The target is as large as the harness's display, so one interface unit is one pixel and the
// coordinates drawn in a test can be looked up directly in the result.
constexpr int kWidth = 64;
constexpr int kHeight = 32;

using Pixel = std::array<uint8_t, 4>;

// A colour target with its render pass, a readback buffer and a command buffer.
class Offscreen {
public:
    // Builds the objects in the order they depend on each other: the framebuffer needs both the
    // render pass and the view, and the command buffer needs its pool. Each creation is checked,
    // so a failure is reported under the name of the call that caused it.
    explicit Offscreen(gs::VkContext& context) : ctx(context) {
        VkAttachmentDescription colour{};
        colour.format = VK_FORMAT_R8G8B8A8_UNORM;
        colour.samples = VK_SAMPLE_COUNT_1_BIT;
        colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        colour.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        colour.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // Undefined lets the driver discard the old contents, which is fine because each pass
        // starts with a clear. It also means that no layout has to be tracked between renders.
        colour.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        // The pass itself moves the image to the transfer layout at its end, so render() can copy
        // without a barrier. The layout given to copyOut there must match this one.
        colour.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
        VkSubpassDescription subpass{};
        subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        subpass.colorAttachmentCount = 1;
        subpass.pColorAttachments = &reference;
        // Makes the colour writes finish and become visible before the copy that follows the pass.
        // Without it the transfer could read pixels that are not written yet.
        VkSubpassDependency dependency{};
        dependency.srcSubpass = 0;
        dependency.dstSubpass = VK_SUBPASS_EXTERNAL;
        dependency.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        dependency.dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
        dependency.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        dependency.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
        VkRenderPassCreateInfo passInfo{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
        passInfo.attachmentCount = 1;
        passInfo.pAttachments = &colour;
        passInfo.subpassCount = 1;
        passInfo.pSubpasses = &subpass;
        passInfo.dependencyCount = 1;
        passInfo.pDependencies = &dependency;
        gs::vkCheck(vkCreateRenderPass(ctx.device, &passInfo, nullptr, &renderPass), "vkCreateRenderPass");

        VkImageCreateInfo imageInfo{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
        imageInfo.imageType = VK_IMAGE_TYPE_2D;
        imageInfo.format = VK_FORMAT_R8G8B8A8_UNORM;
        imageInfo.extent = {kWidth, kHeight, 1};
        imageInfo.mipLevels = 1;
        imageInfo.arrayLayers = 1;
        imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
        // The image is drawn to and then copied from, and Vulkan wants both uses declared at
        // creation.
        imageInfo.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
        gs::vkCheck(vkCreateImage(ctx.device, &imageInfo, nullptr, &image), "vkCreateImage");
        // Memory has to be bound before a view of the image can be created.
        imageMemory = bind(image);
        view = vexa::createColourView(ctx.device, image);
        VkFramebufferCreateInfo fbInfo{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
        fbInfo.renderPass = renderPass;
        fbInfo.attachmentCount = 1;
        fbInfo.pAttachments = &view;
        fbInfo.width = kWidth;
        fbInfo.height = kHeight;
        fbInfo.layers = 1;
        gs::vkCheck(vkCreateFramebuffer(ctx.device, &fbInfo, nullptr, &framebuffer), "vkCreateFramebuffer");

        // Sized once for the largest read: 4096 * 4096 * 4 is 67,108,864 bytes, while the 2944 x
        // 2300 background takes 27,084,800. copyOut does not check the size, so a bigger texture
        // needs a bigger buffer here.
        readback = gs::GpuBuffer(ctx, 4096 * 4096 * 4, gs::MemoryKind::HostCached, "readback");

        VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        // Allows the one command buffer to be reset by itself, which begin() does before each
        // recording.
        poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        poolInfo.queueFamilyIndex = ctx.mainFamily;
        gs::vkCheck(vkCreateCommandPool(ctx.device, &poolInfo, nullptr, &pool), "vkCreateCommandPool");
        VkCommandBufferAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        allocateInfo.commandPool = pool;
        allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocateInfo.commandBufferCount = 1;
        gs::vkCheck(vkAllocateCommandBuffers(ctx.device, &allocateInfo, &commands), "vkAllocateCommandBuffers");
    }
    // Users go before what they use: framebuffer, view, image, then its memory. Destroying the
    // pool also frees the command buffer. Nothing is still running, because finish() waits for the
    // queue before it returns.
    ~Offscreen() {
        vkDestroyCommandPool(ctx.device, pool, nullptr);
        vkDestroyFramebuffer(ctx.device, framebuffer, nullptr);
        vkDestroyImageView(ctx.device, view, nullptr);
        vkDestroyImage(ctx.device, image, nullptr);
        vkFreeMemory(ctx.device, imageMemory, nullptr);
        vkDestroyRenderPass(ctx.device, renderPass, nullptr);
    }

    // Renders the draw data over a black clear and returns the pixels.
    std::vector<Pixel> render(vexa::InterfaceRenderer& renderer, ImDrawData* drawData, uint32_t slot) {
        begin();
        // All zero, so the clear has alpha 0 as well: a pixel that nothing touched reads back as
        // {0, 0, 0, 0}.
        VkClearValue clear{};
        VkRenderPassBeginInfo passBegin{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
        passBegin.renderPass = renderPass;
        passBegin.framebuffer = framebuffer;
        passBegin.renderArea.extent = {kWidth, kHeight};
        passBegin.clearValueCount = 1;
        passBegin.pClearValues = &clear;
        vkCmdBeginRenderPass(commands, &passBegin, VK_SUBPASS_CONTENTS_INLINE);
        renderer.render(drawData, commands, slot);
        vkCmdEndRenderPass(commands);
        copyOut(image, kWidth, kHeight, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        return finish(kWidth, kHeight);
    }

    // Reads a sampled texture back (it is left ready for sampling).
    std::vector<Pixel> readTexture(const Texture& texture) {
        begin();
        // A copy needs the transfer layout, while drawing needs the shader layout. The second
        // barrier restores the latter, so the texture can be read again or drawn afterwards.
        barrier(texture.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        copyOut(texture.image, texture.width, texture.height, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        barrier(texture.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        return finish(texture.width, texture.height);
    }

    // Public because the fixture hands it to the renderer, whose drawing is recorded inside this
    // pass.
    VkRenderPass renderPass = VK_NULL_HANDLE;

private:
    // Gives the image an allocation of its own at offset 0. The caller owns the returned memory
    // and must free it after the image.
    VkDeviceMemory bind(VkImage target) {
        VkMemoryRequirements needs{};
        vkGetImageMemoryRequirements(ctx.device, target, &needs);
        VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        info.allocationSize = needs.size;
        info.memoryTypeIndex = ctx.findMemoryType(needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0);
        VkDeviceMemory memory = VK_NULL_HANDLE;
        gs::vkCheck(vkAllocateMemory(ctx.device, &info, nullptr, &memory), "vkAllocateMemory");
        vkBindImageMemory(ctx.device, target, memory, 0);
        return memory;
    }
    // Starts a recording that finish() must end. Resetting is allowed only while the buffer is not
    // pending on the GPU, which the wait in finish() guarantees.
    void begin() {
        vkResetCommandBuffer(commands, 0);
        VkCommandBufferBeginInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(commands, &info);
    }
    void barrier(VkImage target, VkImageLayout from, VkImageLayout to) {
        // One mask serves both directions, since the barrier is used from sampling to copying and
        // back. With all stages on both sides it is broad, which costs nothing that matters in a
        // test.
        const VkAccessFlags access = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_TRANSFER_READ_BIT;
        recordLayoutChange(commands, target, from, to, access, access, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                           VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    }
    void copyOut(VkImage source, int width, int height, VkImageLayout layout) {
        // The row length stays 0, which means tightly packed rows: 7 pixels take 28 bytes with no
        // padding. finish() relies on this when it copies the pixels as one block.
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1};
        vkCmdCopyImageToBuffer(commands, source, layout, readback.buffer, 1, &region);
    }
    // Ends the recording, submits it and blocks until the queue is idle; only then does the mapped
    // buffer hold the complete copy. The size must be the one given to copyOut.
    std::vector<Pixel> finish(int width, int height) {
        vkEndCommandBuffer(commands);
        VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &commands;
        gs::vkCheck(ctx.submitMain(submit, VK_NULL_HANDLE), "vkQueueSubmit");
        ctx.waitMainIdle();
        // Widening the width first makes the product a size_t, so it is not computed as an int.
        std::vector<Pixel> pixels(static_cast<size_t>(width) * height);
        std::memcpy(pixels.data(), readback.mapped, pixels.size() * 4);
        return pixels;
    }

    // Held by reference, so the context must outlive this object.
    gs::VkContext& ctx;
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory imageMemory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    gs::GpuBuffer readback;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer commands = VK_NULL_HANDLE;
};

// The fixture shares its name with the class under test, which is why that one is written
// vexa::InterfaceRenderer in here.
class InterfaceRenderer : public ::testing::Test {
protected:
    // The renderer comes last because it takes the context, the target's render pass and the
    // descriptor pool. The harness is created ahead of it, so ImGui is set up before the font
    // texture is made.
    void SetUp() override {
        gs::VkContextOptions options;
        options.graphics = true;
        options.instanceExtensions = {"VK_KHR_surface"};
        context = std::make_unique<gs::VkContext>(options);
        pool = createTextureDescriptorPool(context->device);
        ui = std::make_unique<test::ImGuiHarness>(ImVec2(kWidth, kHeight));
        ui->setBare(true);
        target = std::make_unique<Offscreen>(*context);
        renderer = std::make_unique<vexa::InterfaceRenderer>(*context, target->renderPass, pool);
        renderer->createFontsTexture();
    }
    // Releases in reverse, with the context last because everything else lives on its device. The
    // pool is a plain handle and needs an explicit call. Textures local to a test are already gone
    // by now.
    void TearDown() override {
        renderer.reset();
        target.reset();
        ui.reset();
        vkDestroyDescriptorPool(context->device, pool, nullptr);
        context.reset();
    }
    // Tightly packed RGBA bytes, row by row: a 2 x 2 image gives 16 bytes.
    static std::vector<uint8_t> solid(int width, int height, Pixel colour) {
        std::vector<uint8_t> pixels;
        for (int i = 0; i < width * height; ++i) pixels.insert(pixels.end(), colour.begin(), colour.end());
        return pixels;
    }

    std::unique_ptr<gs::VkContext> context;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    std::unique_ptr<test::ImGuiHarness> ui;
    std::unique_ptr<Offscreen> target;
    std::unique_ptr<vexa::InterfaceRenderer> renderer;
};

TEST_F(InterfaceRenderer, UploadedPixelsReadBackUnchanged) {
    // Odd sizes and distinct bytes per pixel catch row pitch and channel order.
    std::vector<uint8_t> pixels(7 * 5 * 4);
    // The factor is odd, so values repeat only after 256 steps and all 140 bytes differ. The first
    // pixel is 11, 48, 85, 122; swapped channels or shifted rows therefore show up.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37 + 11);
    Texture texture;
    ASSERT_TRUE(texture.upload(*context, pixels.data(), 7, 5));
    EXPECT_NE(texture.descriptor, VK_NULL_HANDLE);
    EXPECT_EQ(texture.width, 7);
    EXPECT_EQ(texture.height, 5);
    const std::vector<Pixel> back = target->readTexture(texture);
    // Stops the test here on a wrong count, so memcmp cannot read past the end of the result.
    ASSERT_EQ(back.size(), 35u);
    EXPECT_EQ(std::memcmp(back.data(), pixels.data(), pixels.size()), 0);
}

TEST_F(InterfaceRenderer, RepeatedLoadsKeepOneImageAndOneDescriptor) {
    // The pool holds 64 sets: leaking one per load would exhaust it.
    Texture texture;
    // The same Texture is loaded again and again, so each load has to release or reuse what the
    // previous one held; 100 rounds are well over the pool's 64.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(texture.loadEmbedded(*context, "AppMark.png"));
    EXPECT_EQ(texture.width, 256);
    EXPECT_EQ(texture.height, 256);
    // Embedded names are case-sensitive, and an unknown one is reported by the return value.
    EXPECT_FALSE(texture.loadEmbedded(*context, "appmark.png"));

    Texture background;
    ASSERT_TRUE(background.loadEmbedded(*context, "HomeBackground.jpg"));
    EXPECT_EQ(background.width, 2944);
    EXPECT_EQ(background.height, 2300);
    const std::vector<Pixel> pixels = target->readTexture(background);
    // Checks a sample of 679 out of 6,771,200 pixels. The step is no multiple of the width 2944,
    // so the samples fall in different columns.
    for (size_t i = 0; i < pixels.size(); i += 9973) EXPECT_EQ(pixels[i][3], 255);  // JPEG: opaque
    background.reset();
    EXPECT_EQ(background.ctx, nullptr);
    background.reset();  // a second release touches nothing

    Texture never;  // destroyed without an upload
}

TEST_F(InterfaceRenderer, EachDrawCommandSamplesItsOwnTexture) {
    const std::vector<uint8_t> red = solid(2, 2, {255, 0, 0, 255});
    const std::vector<uint8_t> blue = solid(2, 2, {0, 0, 255, 255});
    Texture left, right;
    ASSERT_TRUE(left.upload(*context, red.data(), 2, 2));
    ASSERT_TRUE(right.upload(*context, blue.data(), 2, 2));
    // Records one frame whose draw data stays valid until the next frame begins, so the loop below
    // can render it several times.
    ui->frame([&] {
        ImDrawList* list = ImGui::GetBackgroundDrawList();
        list->AddImage(ui::compat::toTextureId(left.descriptor), ImVec2(0, 0), ImVec2(32, 32));
        // Clipped to x < 48: the rest of the right half keeps the clear colour.
        list->PushClipRect(ImVec2(32, 0), ImVec2(48, 32));
        // The image reaches x = 64, so only the clip rectangle keeps it from covering the pixel
        // tested at x = 56.
        list->AddImage(ui::compat::toTextureId(right.descriptor), ImVec2(32, 0), ImVec2(64, 32));
        list->PopClipRect();
        // A filled rectangle samples the font atlas's white pixel.
        list->AddRectFilled(ImVec2(0, 24), ImVec2(8, 32), IM_COL32(0, 255, 0, 255));
        // Half-transparent white over the red: blended.
        list->AddRectFilled(ImVec2(16, 0), ImVec2(24, 8), IM_COL32(255, 255, 255, 128));
    });
    // One pixel for each thing drawn, plus one outside the clip. At (20, 4) white at alpha 128
    // lies over red: red stays 255, while green and blue become 255 * 128 / 255 = 128.
    struct Row {
        int x, y;
        Pixel want;
    } rows[] = {
        {10, 12, {255, 0, 0, 255}}, {40, 12, {0, 0, 255, 255}},    {56, 12, {0, 0, 0, 0}},
        {4, 28, {0, 255, 0, 255}},  {20, 4, {255, 128, 128, 255}},
    };
    // Going back to slot 0 after slot 1 checks that a slot can be reused and that the slots do not
    // disturb each other.
    for (uint32_t slot : {0u, 1u, 0u}) {
        SCOPED_TRACE(slot);
        const std::vector<Pixel> pixels = target->render(*renderer, ImGui::GetDrawData(), slot);
        for (const Row& row : rows) {
            // Pixels are stored row by row: (40, 12) is at 12 * 64 + 40 = 808.
            const Pixel got = pixels[row.y * kWidth + row.x];
            // A difference of 2 per channel is allowed for rounding in blending and filtering.
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(got[c], row.want[c], 2) << row.x << "," << row.y << " channel " << c;
        }
    }
}

}  // namespace
}  // namespace vexa

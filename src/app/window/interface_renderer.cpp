/*
 * Draws Dear ImGui's output with Vulkan through a single pipeline. Each texture is a descriptor
 * set whose handle travels as the ImTextureID: addTexture makes it, draw commands carry it and
 * render binds it. For a frame, render copies all draw lists into the buffers of the given slot,
 * sets the shared state, and then walks the same lists in the same order to issue the draws. The
 * font texture must be created after the renderer and before the first frame that shows text.
 * Resources may only be released or rewritten once the GPU has finished with them, which the
 * caller has to see to.
 */
#include "app/window/interface_renderer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "app/kit/imgui_compat.h"
#include "app/window/texture.h"
#include "gs/vk_context.h"

namespace vexa {
namespace {

// The included file supplies the array's initialiser. Words of 32 bits give the alignment Vulkan
// requires of shader code, and sizeof yields the byte count makeModule needs.
const uint32_t kVertexCode[] =
#include "interface_vert.inc"
    ;
const uint32_t kFragmentCode[] =
#include "interface_frag.inc"
    ;

VkShaderModule makeModule(VkDevice device, const uint32_t* code, size_t bytes) {
    VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    // Counted in bytes, not in 32-bit words.
    info.codeSize = bytes;
    info.pCode = code;
    VkShaderModule module = VK_NULL_HANDLE;
    gs::vkCheck(vkCreateShaderModule(device, &info, nullptr, &module), "vkCreateShaderModule");
    return module;
}

// The detour through uintptr_t lets the cast work whether ImTextureID is a pointer or an integer.
VkDescriptorSet descriptorOf(ImTextureID id) { return (VkDescriptorSet)(uintptr_t)id; }

// The renderer textures register with. Not kept in ImGui's renderer user
// data: the Vulkan window helpers of Dear ImGui read that slot as their own.
InterfaceRenderer* installed = nullptr;

}  // namespace

// Room for 64 sets of one texture each, the font texture included. Past that an allocation can
// fail, and addTexture then throws.
VkDescriptorPool createTextureDescriptorPool(VkDevice device) {
    VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 64};
    VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    // Needed so that removeTexture can give back single sets; otherwise the pool could only be
    // reset as a whole.
    info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    info.maxSets = 64;
    info.poolSizeCount = 1;
    info.pPoolSizes = &size;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    gs::vkCheck(vkCreateDescriptorPool(device, &info, nullptr, &pool), "vkCreateDescriptorPool");
    return pool;
}

InterfaceRenderer::InterfaceRenderer(gs::VkContext& context, VkRenderPass renderPass, VkDescriptorPool descriptorPool)
    : ctx(context), pool(descriptorPool) {
    // Binding 0 holds one combined image and sampler, read by the fragment shader. addTexture
    // writes the same slot and type, so the two must change together.
    VkDescriptorSetLayoutBinding binding{};
    binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    binding.descriptorCount = 1;
    binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
    VkDescriptorSetLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    layoutInfo.bindingCount = 1;
    layoutInfo.pBindings = &binding;
    gs::vkCheck(vkCreateDescriptorSetLayout(ctx.device, &layoutInfo, nullptr, &setLayout),
                "vkCreateDescriptorSetLayout");
    try {
        createPipeline(renderPass);
    } catch (...) {
        this->~InterfaceRenderer();
        throw;
    }
    // Set only once the pipeline exists, so current() does not hand out a renderer whose set-up
    // failed.
    installed = this;
    ImGuiIO& io = ImGui::GetIO();
    io.BackendRendererName = "vexa_vulkan";
    // Tells Dear ImGui that VtxOffset is honoured, as render does when drawing. One draw list may
    // then exceed 65,536 vertices even with 16-bit indices.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
}

InterfaceRenderer::~InterfaceRenderer() {
    // The font texture goes first, while current() still returns this renderer and the device
    // objects still exist.
    destroyFontsTexture();
    frames.clear();
    if (pipeline) vkDestroyPipeline(ctx.device, pipeline, nullptr);
    if (pipelineLayout) vkDestroyPipelineLayout(ctx.device, pipelineLayout, nullptr);
    if (setLayout) vkDestroyDescriptorSetLayout(ctx.device, setLayout, nullptr);
    pipeline = VK_NULL_HANDLE;
    pipelineLayout = VK_NULL_HANDLE;
    setLayout = VK_NULL_HANDLE;
    // The check leaves a newer renderer in place if one has been installed since.
    if (installed == this) installed = nullptr;
    // Dear ImGui may already have been shut down, and GetIO needs a live context.
    if (ImGui::GetCurrentContext()) {
        ImGuiIO& io = ImGui::GetIO();
        io.BackendRendererName = nullptr;
        io.BackendFlags &= ~ImGuiBackendFlags_RendererHasVtxOffset;
    }
}

InterfaceRenderer* InterfaceRenderer::current() { return installed; }

void InterfaceRenderer::createPipeline(VkRenderPass renderPass) {
    // Sixteen bytes for the vertex shader: two floats of scale and two of translation, filled by
    // setupState in that order.
    VkPushConstantRange range{VK_SHADER_STAGE_VERTEX_BIT, 0, 4 * sizeof(float)};
    VkPipelineLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    layoutInfo.setLayoutCount = 1;
    layoutInfo.pSetLayouts = &setLayout;
    layoutInfo.pushConstantRangeCount = 1;
    layoutInfo.pPushConstantRanges = &range;
    gs::vkCheck(vkCreatePipelineLayout(ctx.device, &layoutInfo, nullptr, &pipelineLayout), "vkCreatePipelineLayout");

    VkShaderModule vertex = makeModule(ctx.device, kVertexCode, sizeof kVertexCode);
    VkShaderModule fragment = VK_NULL_HANDLE;
    try {
        fragment = makeModule(ctx.device, kFragmentCode, sizeof kFragmentCode);
    } catch (...) {
        // The vertex module has no owner object, so it must be released by hand if the second one
        // fails.
        vkDestroyShaderModule(ctx.device, vertex, nullptr);
        throw;
    }
    VkPipelineShaderStageCreateInfo stages[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                                 {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = vertex;
    stages[0].pName = "main";
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = fragment;
    stages[1].pName = "main";

    VkVertexInputBindingDescription vertexBinding{0, sizeof(ImDrawVert), VK_VERTEX_INPUT_RATE_VERTEX};
    // Offsets come from ImDrawVert itself, so they follow its field order. The colour is four
    // packed bytes that reach the shader as values from 0 to 1.
    VkVertexInputAttributeDescription attributes[3] = {
        {0, 0, VK_FORMAT_R32G32_SFLOAT, static_cast<uint32_t>(offsetof(ImDrawVert, pos))},
        {1, 0, VK_FORMAT_R32G32_SFLOAT, static_cast<uint32_t>(offsetof(ImDrawVert, uv))},
        {2, 0, VK_FORMAT_R8G8B8A8_UNORM, static_cast<uint32_t>(offsetof(ImDrawVert, col))},
    };
    VkPipelineVertexInputStateCreateInfo vertexInput{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    vertexInput.vertexBindingDescriptionCount = 1;
    vertexInput.pVertexBindingDescriptions = &vertexBinding;
    vertexInput.vertexAttributeDescriptionCount = 3;
    vertexInput.pVertexAttributeDescriptions = attributes;
    VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo viewportState{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    // Counts only; the rectangles are dynamic state, set while recording. A resized window
    // therefore needs no new pipeline.
    viewportState.viewportCount = 1;
    viewportState.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    // Interface triangles come in either winding, so culling would drop some of them.
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    raster.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState blend{};
    blend.blendEnable = VK_TRUE;
    // Ordinary blending for colours not multiplied by alpha: 0.8 at alpha 0.25 over 0.4 gives 0.2
    // + 0.3 = 0.5.
    blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
    blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    blend.colorBlendOp = VK_BLEND_OP_ADD;
    // Alpha uses factor ONE so that an opaque target stays opaque: alpha 0.5 over 1 gives 0.5 +
    // 0.5 = 1.
    blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    blend.alphaBlendOp = VK_BLEND_OP_ADD;
    blend.colorWriteMask =
        VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo blendState{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    blendState.attachmentCount = 1;
    blendState.pAttachments = &blend;
    // Left at zero, which turns depth and stencil tests off: drawing order alone decides what lies
    // on top.
    VkPipelineDepthStencilStateCreateInfo depth{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    const VkDynamicState dynamics[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dynamic.dynamicStateCount = 2;
    dynamic.pDynamicStates = dynamics;

    VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewportState;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depth;
    info.pColorBlendState = &blendState;
    info.pDynamicState = &dynamic;
    info.layout = pipelineLayout;
    info.renderPass = renderPass;
    // The result is kept aside so that both modules are freed on success and on failure alike. A
    // finished pipeline no longer needs them.
    const VkResult result = vkCreateGraphicsPipelines(ctx.device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
    vkDestroyShaderModule(ctx.device, vertex, nullptr);
    vkDestroyShaderModule(ctx.device, fragment, nullptr);
    gs::vkCheck(result, "vkCreateGraphicsPipelines");
}

// Safe to repeat after a theme or scale change, because the previous texture is dropped first. The
// GPU must have finished with that one, which is why App::applyScaleChange waits for the queue
// beforehand.
void InterfaceRenderer::createFontsTexture() {
    destroyFontsTexture();
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // Builds the atlas if that has not happened yet. The pixels belong to the atlas and are not
    // freed here.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    // Held by a unique_ptr until everything has worked, so a failed upload leaks nothing and
    // leaves `fonts` null.
    auto texture = std::make_unique<Texture>();
    texture->upload(ctx, pixels, width, height);
    // Text drawn from now on carries this descriptor as its texture.
    io.Fonts->SetTexID(ui::compat::toTextureId(texture->descriptor));
    // Ownership passes to the raw pointer, which destroyFontsTexture deletes.
    fonts = texture.release();
}

void InterfaceRenderer::destroyFontsTexture() {
    if (!fonts) return;
    delete fonts;
    fonts = nullptr;
    // Clears the stale handle; render skips commands whose texture is null.
    if (ImGui::GetCurrentContext()) ImGui::GetIO().Fonts->SetTexID(ImTextureID{});
}

// The set refers to the sampler and view without owning them, so both must outlive it. `layout`
// has to be the one the image is in when it is drawn.
VkDescriptorSet InterfaceRenderer::addTexture(VkSampler sampler, VkImageView view, VkImageLayout layout) {
    VkDescriptorSetAllocateInfo allocate{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    allocate.descriptorPool = pool;
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &setLayout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    gs::vkCheck(vkAllocateDescriptorSets(ctx.device, &allocate, &set), "vkAllocateDescriptorSets");
    VkDescriptorImageInfo image{sampler, view, layout};
    VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.dstSet = set;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &image;
    vkUpdateDescriptorSets(ctx.device, 1, &write, 0, nullptr);
    return set;
}

void InterfaceRenderer::removeTexture(VkDescriptorSet set) {
    // A null set is ignored. A live one must not be in use by commands still pending on the GPU.
    if (set) vkFreeDescriptorSets(ctx.device, pool, 1, &set);
}

// Keeps a buffer that is large enough; otherwise replaces it without saving its contents, which
// upload rewrites in full anyway. The new size is one and a half times the need, but at least 64
// KiB: 100,000 bytes asks for 150,000, while 10,000 asks for 65,536.
void InterfaceRenderer::ensureBuffer(gs::GpuBuffer& buffer, VkDeviceSize wanted, VkBufferUsageFlags usage,
                                     const char* name) {
    if (buffer.buffer && buffer.size >= wanted) return;
    buffer.release();
    // Grow in steps so a growing interface does not reallocate every frame.
    const VkDeviceSize bytes = std::max<VkDeviceSize>(wanted + wanted / 2, 64 * 1024);
    buffer = gs::GpuBuffer(ctx, bytes, gs::MemoryKind::HostVisible, name, usage);
}

// Packs all draw lists end to end into one vertex and one index buffer. Indices are copied
// unchanged and still count from the start of their own list; render makes up for that with a base
// vertex per list.
void InterfaceRenderer::upload(ImDrawData* drawData, FrameBuffers& frame) {
    const VkDeviceSize vertexBytes = drawData->TotalVtxCount * sizeof(ImDrawVert);
    const VkDeviceSize indexBytes = drawData->TotalIdxCount * sizeof(ImDrawIdx);
    ensureBuffer(frame.vertices, vertexBytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, "interface vertices");
    ensureBuffer(frame.indices, indexBytes, VK_BUFFER_USAGE_INDEX_BUFFER_BIT, "interface indices");
    // Typed pointers into mapped memory, so the steps below advance by elements, not bytes.
    auto* vertexOut = static_cast<ImDrawVert*>(frame.vertices.mapped);
    auto* indexOut = static_cast<ImDrawIdx*>(frame.indices.mapped);
    for (int n = 0; n < drawData->CmdListsCount; ++n) {
        const ImDrawList* list = drawData->CmdLists[n];
        std::memcpy(vertexOut, list->VtxBuffer.Data, list->VtxBuffer.Size * sizeof(ImDrawVert));
        std::memcpy(indexOut, list->IdxBuffer.Data, list->IdxBuffer.Size * sizeof(ImDrawIdx));
        vertexOut += list->VtxBuffer.Size;
        indexOut += list->IdxBuffer.Size;
    }
}

// Runs at the start of a frame and again whenever a draw list asks for the state to be reset. The
// scissor and the texture are not set here, because they change per command.
void InterfaceRenderer::setupState(ImDrawData* drawData, VkCommandBuffer commands, FrameBuffers& frame, int width,
                                   int height) {
    vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    // Without vertices upload has not run, so the buffers may not exist and must not be bound.
    if (drawData->TotalVtxCount > 0) {
        const VkDeviceSize offset = 0;
        vkCmdBindVertexBuffers(commands, 0, 1, &frame.vertices.buffer, &offset);
        // The index width follows how Dear ImGui was built.
        vkCmdBindIndexBuffer(commands, frame.indices.buffer, 0,
                             sizeof(ImDrawIdx) == 2 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
    }
    // In framebuffer pixels, unlike the transform below, which starts from display units.
    VkViewport viewport{0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
    vkCmdSetViewport(commands, 0, 1, &viewport);
    // Display pixels -> clip space.
    const float scale[2] = {2.0f / drawData->DisplaySize.x, 2.0f / drawData->DisplaySize.y};
    // Maps the display's top left to (-1, -1); Vulkan's clip space has y pointing down, so nothing
    // is flipped. With a width of 800 the scale is 0.0025, and x = 400 becomes 1 - 1 = 0. A
    // DisplayPos.x of 100 adds -0.25, so x = 100 gives -1.
    const float transform[4] = {scale[0], scale[1], -1.0f - drawData->DisplayPos.x * scale[0],
                                -1.0f - drawData->DisplayPos.y * scale[1]};
    vkCmdPushConstants(commands, pipelineLayout, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof transform, transform);
}

// Must be called inside the render pass the pipeline was made for. `slot` selects the buffers to
// overwrite, so the GPU must have finished the last frame drawn with the same slot.
void InterfaceRenderer::render(ImDrawData* drawData, VkCommandBuffer commands, uint32_t slot) {
    // Display units to pixels: 800 at a scale of 1.5 is 1200.
    const int width = static_cast<int>(drawData->DisplaySize.x * drawData->FramebufferScale.x);
    const int height = static_cast<int>(drawData->DisplaySize.y * drawData->FramebufferScale.y);
    // A minimised window has no area. Leaving here also protects setupState from dividing by zero.
    if (width <= 0 || height <= 0) return;
    // Slots appear on first use. Growing can move the elements, so the reference is taken
    // afterwards.
    if (frames.size() <= slot) frames.resize(slot + 1);
    FrameBuffers& frame = frames[slot];
    if (drawData->TotalVtxCount > 0) upload(drawData, frame);
    setupState(drawData, commands, frame, width, height);

    const ImVec2 origin = drawData->DisplayPos;
    const ImVec2 scale = drawData->FramebufferScale;
    // Remembers the last bound texture, so that runs of commands sharing one skip the bind.
    VkDescriptorSet bound = VK_NULL_HANDLE;
    int vertexBase = 0;
    int indexBase = 0;
    for (int n = 0; n < drawData->CmdListsCount; ++n) {
        const ImDrawList* list = drawData->CmdLists[n];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback) {
                // This value is a marker and not a function that can be called. The state is
                // recorded afresh, and forgetting `bound` makes the next draw bind its texture
                // again.
                if (cmd.UserCallback == ImDrawCallback_ResetRenderState) {
                    setupState(drawData, commands, frame, width, height);
                    bound = VK_NULL_HANDLE;
                } else {
                    cmd.UserCallback(list, &cmd);
                }
                continue;
            }
            // Moves the clip rectangle from display units to framebuffer pixels and cuts it to the
            // target, since Vulkan rejects negative scissor offsets. At a scale of 1.5 with the
            // origin at 0, a left edge of 100 becomes 150 and one of -10 becomes 0.
            const float x0 = std::max((cmd.ClipRect.x - origin.x) * scale.x, 0.0f);
            const float y0 = std::max((cmd.ClipRect.y - origin.y) * scale.y, 0.0f);
            const float x1 = std::min((cmd.ClipRect.z - origin.x) * scale.x, static_cast<float>(width));
            const float y1 = std::min((cmd.ClipRect.w - origin.y) * scale.y, static_cast<float>(height));
            const VkDescriptorSet set = descriptorOf(cmd.TextureId);
            // Nothing visible is left, or there is no texture to sample.
            if (x1 <= x0 || y1 <= y0 || !set) continue;
            // The size is measured from the truncated offset, so the right edge stays put: from
            // 10.6 to 20.4 the offset is 10 and the width 10.4, cut to 10, which ends at pixel 20.
            VkRect2D scissor{{static_cast<int32_t>(x0), static_cast<int32_t>(y0)},
                             {static_cast<uint32_t>(x1 - static_cast<int32_t>(x0)),
                              static_cast<uint32_t>(y1 - static_cast<int32_t>(y0))}};
            vkCmdSetScissor(commands, 0, 1, &scissor);
            if (set != bound) {
                vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelineLayout, 0, 1, &set, 0,
                                        nullptr);
                bound = set;
            }
            // Offsets within the list are added to where the list starts in the shared buffers.
            // After a first list of 400 vertices and 600 indices, a command with IdxOffset 30 and
            // VtxOffset 0 starts at index 630 with base vertex 400.
            vkCmdDrawIndexed(commands, cmd.ElemCount, 1, indexBase + static_cast<int>(cmd.IdxOffset),
                             vertexBase + static_cast<int>(cmd.VtxOffset), 0);
        }
        // Advances by the whole list even when commands were skipped, matching the way upload laid
        // the lists out.
        vertexBase += list->VtxBuffer.Size;
        indexBase += list->IdxBuffer.Size;
    }
}

}  // namespace vexa

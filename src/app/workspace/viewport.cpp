// The viewport's GPU side and drawing: the render target fed with the
// Engine's frames, the image in the interface and the camera-path overlay.
#include "app/workspace/viewport.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/kit/imgui_compat.h"
#include "app/window/gpu_image.h"
#include "app/window/interface_renderer.h"
#include "gs/vk_context.h"
#include "pipeline/train_job.h"

namespace vexa {
namespace {

const ImU32 kBackground = IM_COL32(12, 13, 16, 255);
const ImU32 kPathColour = IM_COL32(255, 200, 60, 200);
const ImU32 kFrustumColour = IM_COL32(90, 200, 255, 170);

// A world point seen by a camera, in screen coordinates of the draw area.
struct Projector {
    // Held by reference, so the camera must outlive the projector; drawOverlay keeps both as
    // locals.
    const gs::Camera& camera;
    ImVec2 origin;
    ImVec2 size;

    // Distance along the camera's forward axis, from the third row of the row-major rotation plus
    // the translation; negative behind the camera.
    float depth(const float* p) const {
        return camera.R[6] * p[0] + camera.R[7] * p[1] + camera.R[8] * p[2] + camera.t[2];
    }
    // Gives false and leaves `out` untouched for a point at or behind the camera. The last factor
    // turns camera pixels into units of the draw area: the camera's size is whole pixels, so an
    // area 800.5 wide with a camera 800 wide stretches x by 800.5 / 800.
    bool project(const float* p, ImVec2& out) const {
        const float* R = camera.R;
        const float x = R[0] * p[0] + R[1] * p[1] + R[2] * p[2] + camera.t[0];
        const float y = R[3] * p[0] + R[4] * p[1] + R[5] * p[2] + camera.t[1];
        const float z = R[6] * p[0] + R[7] * p[1] + R[8] * p[2] + camera.t[2];
        // Written as a negated comparison so that a NaN depth is rejected too.
        if (!(z > 0.001f)) return false;
        out.x = origin.x + (camera.fx * x / z + camera.cx) * (size.x / camera.width);
        out.y = origin.y + (camera.fy * y / z + camera.cy) * (size.y / camera.height);
        return true;
    }
};

}  // namespace

Viewport::Viewport(gs::VkContext& context) : ctx(&context) {
    VkDevice device = ctx->device;
    try {
        VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        // Lets uploadFrame reset and record the one command buffer again for each frame.
        poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        poolInfo.queueFamilyIndex = ctx->mainFamily;
        gs::vkCheck(vkCreateCommandPool(device, &poolInfo, nullptr, &commandPool), "vkCreateCommandPool");
        VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        allocate.commandPool = commandPool;
        allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocate.commandBufferCount = 1;
        gs::vkCheck(vkAllocateCommandBuffers(device, &allocate, &commandBuffer), "vkAllocateCommandBuffers");
        VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        gs::vkCheck(vkCreateFence(device, &fenceInfo, nullptr, &fence), "vkCreateFence");
        sampler = createEdgeClampedSampler(device);
    } catch (...) {
        // The destructor does not run when a constructor throws, so what was made so far is
        // destroyed here. Handles start null, which tells what exists; the command buffer goes
        // with its pool, and the sampler comes last, so it needs no clean-up.
        if (fence) vkDestroyFence(device, fence, nullptr);
        if (commandPool) vkDestroyCommandPool(device, commandPool, nullptr);
        throw;
    }
}

Viewport::~Viewport() {
    // Submitted interface frames may still sample the target, so the queue has to be idle before
    // anything is destroyed.
    ctx->waitMainIdle();
    releaseTarget();
    VkDevice device = ctx->device;
    vkDestroySampler(device, sampler, nullptr);
    vkDestroyFence(device, fence, nullptr);
    vkDestroyCommandPool(device, commandPool, nullptr);
}

// The caller waits for the queue to be idle first. Goes from user to used: the descriptor refers
// to the view, the view to the image, the image to its memory. Clearing the handles and sizes
// makes a second call harmless and makes uploadFrame create a new target.
void Viewport::releaseTarget() {
    VkDevice device = ctx->device;
    if (targetDescriptor) {
        if (InterfaceRenderer* renderer = InterfaceRenderer::current()) renderer->removeTexture(targetDescriptor);
    }
    if (targetView) vkDestroyImageView(device, targetView, nullptr);
    if (targetImage) vkDestroyImage(device, targetImage, nullptr);
    if (targetMemory) vkFreeMemory(device, targetMemory, nullptr);
    targetDescriptor = VK_NULL_HANDLE;
    targetView = VK_NULL_HANDLE;
    targetImage = VK_NULL_HANDLE;
    targetMemory = VK_NULL_HANDLE;
    targetLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    targetWidth = 0;
    targetHeight = 0;
}

// An area of 800 x 600 at framebuffer scale 2 and factor 0.75 renders at 1200 x 900; fractions are
// cut off.
void Viewport::renderSize(ImVec2 size, ImVec2 framebufferScale, float factor, int& width, int& height) {
    width = std::max(16, static_cast<int>(framebufferScale.x * size.x * factor));
    height = std::max(16, static_cast<int>(framebufferScale.y * size.y * factor));
}

// Needs a non-zero frame height and area height. A 1600 x 900 frame in an 800 x 600 area has
// aspect 1.78 against 1.33: it keeps the width, becomes 450 high and leaves 75 above and below.
void Viewport::letterbox(int frameWidth, int frameHeight, ImVec2 origin, ImVec2 size, ImVec2& min, ImVec2& max) {
    const float a = static_cast<float>(frameWidth) / static_cast<float>(frameHeight);
    const float b = size.x / size.y;
    min = origin;
    max = ImVec2(origin.x + size.x, origin.y + size.y);
    // Whole-pixel render sizes seldom match the area's aspect exactly; stretching by so little
    // avoids hairline bars.
    if (std::fabs(a - b) <= 0.01f) return;
    if (a > b) {
        const float h = size.x / a;
        min.y = origin.y + (size.y - h) / 2;
        max.y = min.y + h;
    } else {
        const float w = size.y * a;
        min.x = origin.x + (size.x - w) / 2;
        max.x = min.x + w;
    }
}

std::vector<size_t> Viewport::frustumMarkers(size_t count) {
    // Whole division: 119 markers all get one, 120 give step 2 and 60 frustums, 179 still step 2
    // and so 90.
    const size_t step = count >= 120 ? count / 60 : 1;
    std::vector<size_t> chosen;
    for (size_t i = 0; i < count; i += step) chosen.push_back(i);
    return chosen;
}

// The order matters: the button must be the last item when gatherInput asks about hovering, a new
// scene is framed before input moves the view, and both come before the camera is built, so that
// the request carries this frame's view.
void Viewport::draw(Engine& engine, const TrainStatus& status, const Engine::SceneInfo& scene) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 size = ImGui::GetContentRegionAvail();
    if (size.x < 32 || size.y < 32) return;
    // Set before sceneChanged and handleInput, since framing in either fits the content to this
    // aspect.
    viewAspect = size.x / size.y;

    // Claims the area for the mouse, so a drag begun here stays active when the pointer leaves it.
    ImGui::InvisibleButton(
        "##viewport", size,
        ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight | ImGuiButtonFlags_MouseButtonMiddle);
    ImGui::SetItemAllowOverlap();
    if (scene.generation != contentGeneration) sceneChanged(scene);
    handleInput(gatherInput(size.y));

    const bool training = status.state == TrainState::Training;
    int width = 0, height = 0;
    renderSize(size, ImGui::GetIO().DisplayFramebufferScale, training ? renderScaleWhileTraining : 1.0f, width, height);
    // A run's previews are bounded by the Engine; other views render smaller
    // while they move.
    const gs::Camera view =
        training ? viewCamera(width, height) : motion.frameFor(viewCamera(width, height), ImGui::GetTime());
    const gs::DepthRange range = depthRange();
    // The view that stops is asked for again, sorted, even at the same size.
    const bool moving = !training && motion.moving();
    // While training, the view is requested on every draw, as the model changes under a still
    // camera. viewRequested comes first because lastView holds nothing to compare with before the
    // first request.
    if (!viewRequested || std::memcmp(&view, &lastView, sizeof view) != 0 || training || moving != lastMoving ||
        scene.generation != requestedGeneration || range.nearZ != lastRange.nearZ || range.farZ != lastRange.farZ) {
        engine.requestView(view, range, moving);
        lastView = view;
        lastRange = range;
        lastMoving = moving;
        viewRequested = true;
        requestedGeneration = scene.generation;
        // With no scene there is no frame to wait for, so awaitingFrame stays quiet.
        frameAwaited = scene.kind != SceneKind::None;
        requestTime = ImGui::GetTime();
    }

    if (engine.latestFrame(lastFrame, seenFrame)) {
        seenFrame = lastFrame.revision;
        frameAwaited = false;
        // Training previews are left out: their size does not follow the motion budget, which only
        // frameFor uses.
        if (!training) motion.rendered(int64_t{lastFrame.width} * lastFrame.height, lastFrame.renderSeconds);
        if (lastFrame.width > 0 && !lastFrame.rgba.empty()) uploadFrame(lastFrame);
    }

    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 end(origin.x + size.x, origin.y + size.y);
    // lastFrame persists between draws, so the previous image stays up until a newer one arrives,
    // but not once the scene is gone.
    const bool shown =
        targetDescriptor && lastFrame.width > 0 && !lastFrame.rgba.empty() && scene.kind != SceneKind::None;
    ImVec2 min = origin, max = origin;
    if (shown) letterbox(lastFrame.width, lastFrame.height, origin, size, min, max);
    // The frame is opaque: the background is drawn only where it leaves room.
    if (!shown || min.x > origin.x || min.y > origin.y || max.x < end.x || max.y < end.y)
        list->AddRectFilled(origin, end, kBackground);
    if (!shown) return;
    list->AddImage(ui::compat::toTextureId(targetDescriptor), min, max);
    if (scene.kind == SceneKind::SparsePoints) drawOverlay(list, origin, size);
}

bool Viewport::awaitingFrame() const {
    if (!ImGui::GetCurrentContext()) return false;
    // The ten-second limit ends the wait for a frame that never arrives.
    return (frameAwaited && ImGui::GetTime() - requestTime < 10.0) || motion.sharpFrameDue(ImGui::GetTime());
}

void Viewport::drawOverlay(ImDrawList* list, ImVec2 origin, ImVec2 size) {
    if (!hasCameras) return;
    // Sized in interface units rather than framebuffer pixels; the lens scales with the size, so
    // the markers still line up with the image.
    const gs::Camera view = viewCamera(static_cast<int>(size.x), static_cast<int>(size.y));
    const Projector projector{view, origin, size};
    if (showCameraPath) {
        bool previousVisible = false;
        ImVec2 previous;
        for (const CameraMarker& marker : cameras) {
            ImVec2 point;
            const bool visible = projector.project(marker.centre, point);
            if (visible) {
                list->AddCircleFilled(point, 2.0f, kPathColour);
                // A line needs both ends in front of the camera; a hidden marker breaks the path
                // instead of joining its neighbours.
                if (previousVisible) list->AddLine(previous, point, kPathColour, 1.5f);
            }
            previousVisible = visible;
            previous = point;
        }
    }
    if (!showCameraPath || !showViewDirections) return;
    const float s = 0.08f * sceneRadius;
    for (size_t index : frustumMarkers(cameras.size())) {
        const CameraMarker& marker = cameras[index];
        const float depth = projector.depth(marker.centre);
        // Skips a camera nearer than twice its frustum's length, which would sprawl over the view:
        // with radius 5, s is 0.4 and the limit 0.8. The second test holds when s is tiny.
        if (depth < 2 * s || !(depth > 0.001f)) continue;
        // The rows of the marker's rotation are its right, down and forward axes in world space.
        const float* right = marker.rotation;
        const float* down = marker.rotation + 3;
        const float* forward = marker.rotation + 6;
        const PhotoFrame& frame = marker.frame;
        // The photo's corners, one step along its axis.
        const float corner[4][2] = {{-frame.left, -frame.top},
                                    {frame.right, -frame.top},
                                    {frame.right, frame.bottom},
                                    {-frame.left, frame.bottom}};
        ImVec2 apex, corners[4];
        bool visible = projector.project(marker.centre, apex);
        for (int c = 0; c < 4 && visible; ++c) {
            float p[3];
            for (int k = 0; k < 3; ++k)
                p[k] = marker.centre[k] + s * (forward[k] + corner[c][0] * right[k] + corner[c][1] * down[k]);
            // One corner behind the camera ends the loop and drops the whole frustum.
            visible = projector.project(p, corners[c]);
        }
        if (!visible) continue;
        for (int c = 0; c < 4; ++c) {
            list->AddLine(apex, corners[c], kFrustumColour, 1.0f);
            list->AddLine(corners[c], corners[(c + 1) % 4], kFrustumColour, 1.0f);
        }
    }
}

}  // namespace vexa

namespace vexa {

// Reads the state of the last submitted item, so it must follow the InvisibleButton in draw().
// Keys count only while the viewport is hovered or active, which keeps typing elsewhere from
// moving the view.
Viewport::Input Viewport::gatherInput(float viewHeight) const {
    const ImGuiIO& io = ImGui::GetIO();
    Input in;
    in.hovered = ImGui::IsItemHovered();
    in.active = ImGui::IsItemActive();
    in.wheel = in.hovered ? io.MouseWheel : 0.0f;
    in.dx = io.MouseDelta.x;
    in.dy = io.MouseDelta.y;
    // The delta is unknown (huge) on the first frame the mouse is seen.
    if (std::fabs(in.dx) > 1e6f || std::fabs(in.dy) > 1e6f) in.dx = in.dy = 0;
    in.left = ImGui::IsMouseDown(ImGuiMouseButton_Left);
    in.right = ImGui::IsMouseDown(ImGuiMouseButton_Right);
    in.middle = ImGui::IsMouseDown(ImGuiMouseButton_Middle);
    in.shift = io.KeyShift;
    if (in.hovered || in.active) {
        in.keyW = ui::compat::keyDown(ui::compat::Key::W);
        in.keyS = ui::compat::keyDown(ui::compat::Key::S);
        in.keyFPressed = ui::compat::keyPressed(ui::compat::Key::F, true);
    }
    in.viewHeight = viewHeight;
    return in;
}

// Expects the old target to be released. The descriptor promises the shader-read layout, which the
// image reaches only through an upload, so uploadFrame must fill it before it is drawn. Without a
// current renderer the descriptor stays null and draw() shows just the background.
void Viewport::createTarget(int32_t width, int32_t height) {
    createSampledImage(*ctx, width, height, targetImage, targetMemory, targetView);
    if (InterfaceRenderer* renderer = InterfaceRenderer::current())
        targetDescriptor = renderer->addTexture(sampler, targetView, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    targetLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    targetWidth = width;
    targetHeight = height;
}

// Only grows, and does not keep the contents. The old buffer is released first, so the two do not
// take memory together; uploadFrame has waited for its last copy by then.
void Viewport::ensureStaging(uint64_t bytes) {
    if (staging.size >= bytes) return;
    staging.release();
    staging = gs::GpuBuffer(*ctx, bytes, gs::MemoryKind::HostVisible, "viewport staging");
}

// Blocks until the copy is done, which is why one staging buffer, command buffer and fence are
// enough.
void Viewport::uploadFrame(const PreviewFrame& frame) {
    if (frame.width != targetWidth || frame.height != targetHeight || !targetImage) {
        // The old image may still be in use by interface frames already submitted.
        ctx->waitMainIdle();
        releaseTarget();
        createTarget(frame.width, frame.height);
    }
    // Widened before multiplying, at 4 bytes a pixel: 1920 x 1080 takes 8,294,400 bytes.
    const uint64_t bytes = static_cast<uint64_t>(frame.width) * frame.height * 4;
    ensureStaging(bytes);
    // The smaller size wins, so pixel data shorter than the frame is not read past its end.
    std::memcpy(staging.mapped, frame.rgba.data(), std::min<uint64_t>(bytes, frame.rgba.size() * 4));

    vkResetCommandBuffer(commandBuffer, 0);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(commandBuffer, &begin);
    // The layout is undefined for a new image and shader-read after its first upload; the barrier
    // has to start from the right one.
    recordImageUpload(commandBuffer, staging.buffer, targetImage, frame.width, frame.height,
                      static_cast<VkImageLayout>(targetLayout));
    vkEndCommandBuffer(commandBuffer);

    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commandBuffer;
    gs::vkCheck(ctx->submitMain(submit, fence), "vkQueueSubmit");
    vkWaitForFences(ctx->device, 1, &fence, VK_TRUE, UINT64_MAX);
    // Reset only after the wait, as the next submission needs an unsignalled fence.
    vkResetFences(ctx->device, 1, &fence);
    targetLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
}

}  // namespace vexa

// The live 3D view: an orbit camera moved by mouse and keys, turned into a
// render camera for the Engine, whose frames are shown through the interface.
#pragma once

#include <vulkan/vulkan.h>

#include <imgui.h>

#include <cstdint>
#include <vector>

#include "gs/host_types.h"
#include "pipeline/engine.h"

namespace vexa {

namespace gs {
class VkContext;
}
struct TrainStatus;

class Viewport {
public:
    struct CameraMarker {
        float centre[3];
        float rotation[9];  // world-to-camera, row-major: right, down, forward
        float fovX;
        float aspect;
    };
    struct CameraPath {
        std::vector<CameraMarker> cameras;
        float up[3] = {0, -1, 0};
        float centre[3] = {0, 0, 0};
        float radius = 1;
    };

    explicit Viewport(gs::VkContext& context);
    ~Viewport();
    Viewport(const Viewport&) = delete;
    Viewport& operator=(const Viewport&) = delete;

    // Per frame, at the cursor, filling the available region.
    void draw(Engine& engine, const TrainStatus& status, const Engine::SceneInfo& scene);
    void setCameras(CameraPath path, bool reframe);
    void frameScene();

    float fov = 0.9f;
    float target[3] = {0, 0, 0};
    float distance = 3.0f;
    float yaw = 0;
    float pitch = 0.2f;
    float up[3] = {0, -1, 0};
    float axisA[3] = {1, 0, 0};
    float axisB[3] = {0, 0, 1};
    int32_t contentMode = 0;  // 0 automatic, 1 sparse model, 2 splats
    bool showCameraPath = true;
    bool showViewDirections = true;
    float renderScaleWhileTraining = 0.75f;

    // The render camera of the orbit for a w x h image.
    gs::Camera viewCamera(int width, int height) const;

    // What draw() sees of the interface this frame; filled from ImGui there.
    struct Input {
        bool hovered = false;
        bool active = false;
        float wheel = 0;
        float dx = 0, dy = 0;
        bool left = false, right = false, middle = false, shift = false;
        bool keyW = false, keyS = false, keyFPressed = false;
        float viewHeight = 0;
    };
    void handleInput(const Input& input);

private:
    void uploadFrame(const PreviewFrame& frame);
    void releaseTarget();
    void drawOverlay(ImDrawList* list, ImVec2 origin, ImVec2 size);

    gs::VkContext* ctx;
    VkImage targetImage = VK_NULL_HANDLE;
    VkDeviceMemory targetMemory = VK_NULL_HANDLE;
    VkImageView targetView = VK_NULL_HANDLE;
    VkDescriptorSet targetDescriptor = VK_NULL_HANDLE;
    int32_t targetLayout = 0;
    int32_t targetWidth = 0;
    int32_t targetHeight = 0;
    VkSampler sampler = VK_NULL_HANDLE;
    VkBuffer staging = VK_NULL_HANDLE;
    VkDeviceMemory stagingMemory = VK_NULL_HANDLE;
    void* stagingMapped = nullptr;
    uint64_t stagingCapacity = 0;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    PreviewFrame lastFrame;
    uint64_t seenFrame = 0;
    std::vector<CameraMarker> cameras;
    float sceneUp[3] = {0, -1, 0};
    float sceneCentre[3] = {0, 0, 0};
    float sceneRadius = 1;
    bool hasCameras = false;
    gs::Camera lastView;
    bool viewRequested = false;
    uint64_t requestedGeneration = 0;
};

}  // namespace vexa

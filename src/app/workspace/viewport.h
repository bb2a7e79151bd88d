// The live 3D view: an orbit camera moved by mouse and keys, turned into a
// render camera for the Engine, whose frames are shown through the interface.
#pragma once

#include <vulkan/vulkan.h>

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/workspace/view_motion.h"
#include "app/workspace/workspace_camera_path.h"
#include "gs/gpu_buffer.h"
#include "gs/host_types.h"
#include "gs/projection.h"
#include "pipeline/engine.h"

namespace vexa {

namespace gs {
class VkContext;
}
struct TrainStatus;

class Viewport {
public:
    using CameraMarker = vexa::CameraMarker;
    using CameraPath = vexa::CameraPath;

    explicit Viewport(gs::VkContext& context);
    ~Viewport();
    Viewport(const Viewport&) = delete;
    Viewport& operator=(const Viewport&) = delete;

    // Per frame, at the cursor, filling the available region.
    void draw(Engine& engine, const TrainStatus& status, const Engine::SceneInfo& scene);
    // `trainedCameras`: those a scene file was trained with, when the solve
    // was made again since; the file is framed and orbited with them.
    void setCameras(CameraPath path, bool reframe, std::optional<CameraPath> trainedCameras = std::nullopt);
    // Looks along the first camera's view. Splats are seen as that photo saw
    // them: from its camera, orbiting at the centre's distance (a step behind
    // could leave a room through its wall). The sparse model is seen from
    // outside: at the centre, from as near as shows every camera and the
    // points.
    void frameScene();
    // Takes in what a new scene holds (draw() does, as the scene changes):
    // without cameras, the view frames its content; with cameras, a change
    // between the sparse model and splats frames them again unless the user
    // has moved the view.
    void sceneChanged(const Engine::SceneInfo& scene);
    // Frames the content about its up direction, keeping the direction of
    // the view: a room from inside, level at standing height, looking
    // across it; other content at its centre from above, tilted as a photo,
    // as near as shows it whole but inside its far content.
    void frameContent();
    // The depths the view draws between: the training planes scaled to the
    // view's distance and the scene's size, so that scenes of any size show.
    gs::DepthRange depthRange() const;
    // A view of a scene was requested within the last seconds and its frame
    // has not arrived yet, or a moving view's full-size frame is still due.
    bool awaitingFrame() const;

    float fov = 0.9f;  // the vertical angle without a photo frame
    // The photo whose whole frame the view fits into its draw area, edge to
    // edge, with its principal point; set as the view takes a camera's place.
    std::optional<PhotoFrame> photo;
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
    float viewAspect = 1.5f;  // of the draw area as last drawn, which F frames for

    // The render camera of the orbit for a w x h image.
    gs::Camera viewCamera(int width, int height) const;
    struct Lens {
        float focal, cx, cy;
    };
    // Square pixels: the photo frame fitted into w x h, else `fov` upright.
    Lens lensFor(float width, float height) const;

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

    // Render resolution for a draw area: the framebuffer pixels of the area,
    // times `factor`, at least 16 each way.
    static void renderSize(ImVec2 size, ImVec2 framebufferScale, float factor, int& width, int& height);
    // Where a frame of the given size is drawn in an area: letterboxed when
    // the aspects differ by more than 0.01, else the whole area.
    static void letterbox(int frameWidth, int frameHeight, ImVec2 origin, ImVec2 size, ImVec2& min, ImVec2& max);
    // Indices of the markers that get a view frustum: every (count / 60)-th
    // from the first with 120 or more markers, else all.
    static std::vector<size_t> frustumMarkers(size_t count);

    // Zoom keeps the distance within these multiples of the scene's size.
    static constexpr float kNearestZoom = 0.001f;
    static constexpr float kFarthestZoom = 1e6f;
    // A scene opened alone is seen from above at this tilt, a room from this
    // share of the way from its floor to its ceiling.
    static constexpr float kPhotoTilt = 0.3f;
    static constexpr float kStandingHeight = 0.55f;
    // The training planes suit a view this far from what it looks at.
    static constexpr float kPlanesDistance = 3.0f;

private:
    Input gatherInput(float viewHeight) const;
    // Takes the cameras, up, centre and radii of the path that suits what is
    // shown: the trained path for a scene file when there is one. True when
    // it took them, which it does `always` or when the path changes.
    bool usePathFor(SceneKind kind, bool always);
    // The orbit's axes from an up direction (-y when it is zero).
    void alignOrbitWithUp(const float* upVector);
    // Yaw and pitch that look along `direction`.
    void lookAlong(const float* direction);
    // The size of the scene: its cameras' or its content's radius; 1 without either.
    float sceneScale() const;
    // The distance at which a sphere of `radius` fits the narrower side of the view.
    float fittingDistance(float radius) const;
    void uploadFrame(const PreviewFrame& frame);
    void createTarget(int32_t width, int32_t height);
    void ensureStaging(uint64_t bytes);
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
    gs::GpuBuffer staging;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    PreviewFrame lastFrame;
    uint64_t seenFrame = 0;
    std::vector<CameraMarker> cameras;
    float sceneUp[3] = {0, -1, 0};
    float sceneCentre[3] = {0, 0, 0};
    float sceneRadius = 1;
    float frameRadius = 1;  // what F frames about the centre
    bool hasCameras = false;
    CameraPath solvePath;                   // of the project's camera solve
    std::optional<CameraPath> trainedPath;  // of its scene file, when another solve
    bool trainedPathUsed = false;           // the fields above come from trainedPath
    bool sparseShown = false;               // the scene last taken in is the sparse model
    SceneKind shownKind = SceneKind::None;  // of the scene last taken in
    bool viewMoved = false;                 // by the user since it was last framed
    std::optional<ContentSphere> content;   // of the scene shown
    uint64_t contentGeneration = ~uint64_t{0};
    gs::Camera lastView;
    gs::DepthRange lastRange;
    bool lastMoving = false;
    bool viewRequested = false;
    uint64_t requestedGeneration = 0;
    bool frameAwaited = false;
    double requestTime = 0;
    ViewMotion motion;
};

}  // namespace vexa

// The viewport's orbit camera, input mapping and layout rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/workspace/viewport.h"
#include "engine_fixture.h"
#include "gs/vk_context.h"

namespace vexa {
namespace {

class ViewportCamera : public ::testing::Test {
protected:
    static void SetUpTestSuite() { context = std::make_unique<gs::VkContext>(gs::VkContextOptions{}); }
    static void TearDownTestSuite() { context.reset(); }
    void SetUp() override { view = std::make_unique<Viewport>(*context); }

    // World point -> (pixel x, pixel y, depth) through the view camera.
    static std::vector<float> project(const gs::Camera& c, const float p[3]) {
        float q[3];
        for (int r = 0; r < 3; ++r) q[r] = c.R[3 * r] * p[0] + c.R[3 * r + 1] * p[1] + c.R[3 * r + 2] * p[2] + c.t[r];
        return {c.fx * q[0] / q[2] + c.cx, c.fy * q[1] / q[2] + c.cy, q[2]};
    }
    // Camera centre in the world: -R^T t.
    static std::vector<float> centre(const gs::Camera& c) {
        std::vector<float> out(3);
        for (int k = 0; k < 3; ++k) out[k] = -(c.R[k] * c.t[0] + c.R[3 + k] * c.t[1] + c.R[6 + k] * c.t[2]);
        return out;
    }

    static std::unique_ptr<gs::VkContext> context;
    std::unique_ptr<Viewport> view;
};
std::unique_ptr<gs::VkContext> ViewportCamera::context;

TEST_F(ViewportCamera, ViewCameraLooksFromTheOrbitEyeAtTheTarget) {
    view->target[0] = 1, view->target[1] = 2, view->target[2] = 3;
    view->distance = 4, view->yaw = 0.3f, view->pitch = 0.4f;
    const gs::Camera camera = view->viewCamera(200, 100);
    EXPECT_EQ(camera.width, 200);
    EXPECT_EQ(camera.height, 100);
    EXPECT_NEAR(camera.fy, 50.0f / std::tan(0.45f), 1e-3);
    EXPECT_FLOAT_EQ(camera.fx, camera.fy);
    const std::vector<float> onScreen = project(camera, view->target);
    EXPECT_NEAR(onScreen[0], 100, 1e-3);
    EXPECT_NEAR(onScreen[1], 50, 1e-3);
    EXPECT_NEAR(onScreen[2], 4, 1e-4);
    // Default axes: A = x, B = z, U = -y.
    const std::vector<float> eye = centre(camera);
    const float around = std::cos(0.4f) * 4;
    EXPECT_NEAR(eye[0], 1 + around * std::cos(0.3f), 1e-4);
    EXPECT_NEAR(eye[1], 2 - 4 * std::sin(0.4f), 1e-4);
    EXPECT_NEAR(eye[2], 3 + around * std::sin(0.3f), 1e-4);
    // The orbit's up axis points up in the image: a point above the target
    // (along U = -y) lands above the centre.
    const float above[3] = {1, 1, 3};
    EXPECT_LT(project(camera, above)[1], 50);
}

TEST_F(ViewportCamera, LookingAlongTheUpAxisStaysFinite) {
    view->pitch = 1.5707963f;
    const gs::Camera camera = view->viewCamera(64, 64);
    for (float v : camera.R) EXPECT_TRUE(std::isfinite(v));
    for (float v : camera.t) EXPECT_TRUE(std::isfinite(v));
}

TEST_F(ViewportCamera, InputMovesTheOrbitAsMapped) {
    using Input = Viewport::Input;
    struct Row {
        const char* name;
        Input input;
        float distance, yaw, pitch;
        bool targetMoves;
    };
    auto in = [](auto change) {
        Input input;
        input.viewHeight = 500;
        change(input);
        return input;
    };
    const Row rows[] = {
        {"wheel in", in([](Input& i) { i.hovered = true, i.wheel = 1; }), 3 * 0.88f, 0, 0.2f, false},
        {"wheel out", in([](Input& i) { i.hovered = true, i.wheel = -1; }), 3 / 0.88f, 0, 0.2f, false},
        {"wheel not hovered", in([](Input& i) { i.wheel = 1; }), 3, 0, 0.2f, false},
        {"left drag orbits", in([](Input& i) { i.active = i.left = true, i.dx = 100, i.dy = 10; }), 3, -0.6f, 0.26f,
         false},
        {"drag down to the limit", in([](Input& i) { i.active = i.left = true, i.dy = 300; }), 3, 0, 1.55f, false},
        {"drag up to the limit", in([](Input& i) { i.active = i.left = true, i.dy = -600; }), 3, 0, -1.55f, false},
        {"shift left drag pans", in([](Input& i) { i.active = i.left = i.shift = true, i.dx = 5; }), 3, 0, 0.2f, true},
        {"right drag pans", in([](Input& i) { i.active = i.right = true, i.dy = 5; }), 3, 0, 0.2f, true},
        {"middle drag pans", in([](Input& i) { i.active = i.middle = true, i.dx = -5; }), 3, 0, 0.2f, true},
        {"drag without movement", in([](Input& i) { i.active = i.left = true; }), 3, 0, 0.2f, false},
        {"hovered W flies", in([](Input& i) { i.hovered = i.keyW = true; }), 3, 0, 0.2f, true},
        {"hovered S flies back", in([](Input& i) { i.hovered = i.keyS = true; }), 3, 0, 0.2f, true},
        {"W away from the view", in([](Input& i) { i.keyW = true; }), 3, 0, 0.2f, false},
        {"F without a camera path", in([](Input& i) { i.hovered = i.keyFPressed = true; }), 3, 0, 0.2f, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Viewport fresh(*context);
        fresh.handleInput(row.input);
        EXPECT_NEAR(fresh.distance, row.distance, 1e-5);
        EXPECT_NEAR(fresh.yaw, row.yaw, 1e-5);
        EXPECT_NEAR(fresh.pitch, row.pitch, 1e-5);
        const float moved = std::fabs(fresh.target[0]) + std::fabs(fresh.target[1]) + std::fabs(fresh.target[2]);
        EXPECT_EQ(moved > 1e-6f, row.targetMoves);
    }
}

TEST_F(ViewportCamera, ZoomStaysWithinItsLimits) {
    Viewport::Input input;
    input.hovered = true;
    input.wheel = 200;
    view->handleInput(input);
    EXPECT_FLOAT_EQ(view->distance, 0.001f);
    input.wheel = -400;
    view->handleInput(input);
    EXPECT_FLOAT_EQ(view->distance, 1000000.0f);
}

TEST_F(ViewportCamera, PanKeepsThePointUnderThePointer) {
    // Dragging right by d pixels moves the target's image right by d pixels.
    const float before[3] = {view->target[0], view->target[1], view->target[2]};
    Viewport::Input input;
    input.active = input.right = true;
    input.dx = 40;
    input.dy = -25;
    input.viewHeight = 500;
    view->handleInput(input);
    const gs::Camera camera = view->viewCamera(1000, 500);
    const std::vector<float> p = project(camera, before);
    EXPECT_NEAR(p[0], 500 + 40, 0.05);
    EXPECT_NEAR(p[1], 250 - 25, 0.05);
}

TEST_F(ViewportCamera, FlyingMovesTheTargetAlongTheViewDirection) {
    Viewport::Input input;
    input.hovered = input.keyW = true;
    const std::vector<float> eyeBefore = centre(view->viewCamera(64, 64));
    view->handleInput(input);
    const std::vector<float> eyeAfter = centre(view->viewCamera(64, 64));
    const float step = std::sqrt(std::pow(eyeAfter[0] - eyeBefore[0], 2) + std::pow(eyeAfter[1] - eyeBefore[1], 2) +
                                 std::pow(eyeAfter[2] - eyeBefore[2], 2));
    EXPECT_NEAR(step, 0.02f * 3, 1e-4);
    EXPECT_FLOAT_EQ(view->distance, 3);
}

Viewport::CameraMarker marker(const float c[3], const float right[3], const float down[3], const float fwd[3]) {
    Viewport::CameraMarker m{};
    for (int k = 0; k < 3; ++k) {
        m.centre[k] = c[k];
        m.rotation[k] = right[k];
        m.rotation[3 + k] = down[k];
        m.rotation[6 + k] = fwd[k];
    }
    // A 3:2 photo of 0.8 rad vertically.
    m.frame.top = m.frame.bottom = std::tan(0.4f);
    m.frame.left = m.frame.right = 1.5f * std::tan(0.4f);
    return m;
}

// The scene the viewport takes in next is of `kind`.
void show(Viewport& view, SceneKind kind) {
    static uint64_t generation = 100;
    Engine::SceneInfo scene;
    scene.kind = kind;
    scene.generation = ++generation;
    view.sceneChanged(scene);
}

// F looks along the first camera: at splats from it, at the sparse model
// from outside, far enough to show every camera.
TEST_F(ViewportCamera, FrameSceneLooksAlongTheFirstCamera) {
    struct Row {
        const char* name;
        SceneKind kind;
        float distance;
    };
    const Row rows[] = {
        {"splats from the camera", SceneKind::SplatFile, 4},
        {"the live run's splats too", SceneKind::Trained, 4},
        // The camera, 4 from the centre, fits the vertical field of view.
        {"the sparse model from outside", SceneKind::SparsePoints, 1.1f * 4 / std::sin(0.4f)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Viewport fresh(*context);
        // Camera at (0, -1, -4) looking along +z at the scene centre (0, -1, 0).
        const float c[3] = {0, -1, -4}, right[3] = {1, 0, 0}, down[3] = {0, 1, 0}, fwd[3] = {0, 0, 1};
        Viewport::CameraPath path;
        path.cameras.push_back(marker(c, right, down, fwd));
        path.centre[1] = -1;
        path.radius = 2;
        fresh.viewAspect = 1.5f;
        show(fresh, row.kind);
        fresh.setCameras(path, true);
        EXPECT_NEAR(fresh.fov, 0.8f, 1e-5);
        EXPECT_NEAR(fresh.distance, row.distance, 1e-3);
        const gs::Camera camera = fresh.viewCamera(300, 200);
        const std::vector<float> eye = centre(camera);
        EXPECT_NEAR(eye[0], 0, 1e-4);
        EXPECT_NEAR(eye[1], -1, 1e-4);
        EXPECT_NEAR(eye[2], -row.distance, 1e-3);
        // Same viewing direction and the same image orientation as the camera.
        EXPECT_NEAR(camera.R[8], 1, 1e-5);
        EXPECT_NEAR(camera.R[0], 1, 1e-5);
        EXPECT_NEAR(camera.R[4], 1, 1e-5);

        // F re-frames after the user moved; an empty path clears the overlay.
        fresh.yaw += 1;
        Viewport::Input input;
        input.hovered = input.keyFPressed = true;
        fresh.handleInput(input);
        EXPECT_NEAR(centre(fresh.viewCamera(300, 200))[2], -row.distance, 1e-3);
        fresh.setCameras(Viewport::CameraPath{}, false);
        fresh.yaw += 1;
        fresh.handleInput(input);
        EXPECT_NEAR(fresh.distance, row.distance, 1e-3);
    }
}

// Splats are first seen as the first photo shows them: its whole frame,
// edge to edge, fitted into the view's aspect, whatever its focal lengths
// and principal point.
TEST_F(ViewportCamera, TheFirstViewShowsThePhotosWholeFrame) {
    struct Row {
        const char* name;
        double width, height, fx, fy, cx, cy;
        int viewWidth, viewHeight;
    };
    const Row rows[] = {
        {"fy well off fx, a wide view", 320, 240, 240, 171, 160, 120, 640, 300},
        {"fy well off fx, a tall view", 320, 240, 240, 171, 160, 120, 300, 640},
        {"the principal point off the middle", 320, 240, 260, 260, 140, 100, 500, 400},
        {"a photo as wide as the view", 400, 300, 300, 300, 200, 150, 400, 300},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<PhotoFrame> frame = photoFrame(row.width, row.height, row.fx, row.fy, row.cx, row.cy);
        ASSERT_TRUE(frame.has_value());
        const float c[3] = {0, -1, -4}, right[3] = {1, 0, 0}, down[3] = {0, 1, 0}, fwd[3] = {0, 0, 1};
        Viewport::CameraPath path;
        path.cameras.push_back(marker(c, right, down, fwd));
        path.cameras[0].frame = *frame;
        path.centre[1] = -1;
        Viewport fresh(*context);
        fresh.viewAspect = float(row.viewWidth) / float(row.viewHeight);
        show(fresh, SceneKind::SplatFile);
        fresh.setCameras(path, true);
        const gs::Camera camera = fresh.viewCamera(row.viewWidth, row.viewHeight);
        // The photo's corner pixels, one unit in front of it, and where the view shows them.
        float left = 1e9f, rightmost = -1e9f, top = 1e9f, bottom = -1e9f;
        for (const double u : {0.0, row.width})
            for (const double v : {0.0, row.height}) {
                const float p[3] = {float((u - row.cx) / row.fx), float(-1 + (v - row.cy) / row.fy), -3};
                const std::vector<float> at = project(camera, p);
                left = std::min(left, at[0]), rightmost = std::max(rightmost, at[0]);
                top = std::min(top, at[1]), bottom = std::max(bottom, at[1]);
            }
        EXPECT_GT(left, -0.01f);
        EXPECT_LT(rightmost, float(row.viewWidth) + 0.01f);
        EXPECT_GT(top, -0.01f);
        EXPECT_LT(bottom, float(row.viewHeight) + 0.01f);
        // Edge to edge one way, centred the other.
        const bool wide = std::fabs(left) < 0.01f && std::fabs(rightmost - float(row.viewWidth)) < 0.01f;
        const bool tall = std::fabs(top) < 0.01f && std::fabs(bottom - float(row.viewHeight)) < 0.01f;
        EXPECT_TRUE(wide || tall) << left << " " << rightmost << " " << top << " " << bottom;
        EXPECT_NEAR(left + rightmost, float(row.viewWidth), 0.02f);
        EXPECT_NEAR(top + bottom, float(row.viewHeight), 0.02f);
        EXPECT_FLOAT_EQ(camera.fx, camera.fy);  // square pixels: the photo's true angles
    }
}

// Camera markers of a capture: `count` cameras from `from` to `to` radians
// on a circle of `radius` about the origin at heights rising and falling
// about 1.7 above the ground (y = 0, up -y), each looking at the point
// 0.7 above the ground at the centre, as the courtyard's photos do.
Viewport::CameraPath ringCapture(int count, float from, float to, float radius) {
    Viewport::CameraPath path;
    const float at[3] = {0, -0.7f, 0};
    for (int i = 0; i < count; ++i) {
        const float a = from + (to - from) * float(i) / float(std::max(count - 1, 1));
        const float c[3] = {radius * std::cos(a), -(1.7f + 0.9f * std::sin(2 * a + 0.5f)), radius * std::sin(a)};
        float fwd[3] = {at[0] - c[0], at[1] - c[1], at[2] - c[2]};
        const float length = std::sqrt(fwd[0] * fwd[0] + fwd[1] * fwd[1] + fwd[2] * fwd[2]);
        for (float& f : fwd) f /= length;
        // right = forward × up(-y) normalised; down = forward × right.
        float right[3] = {fwd[2], 0, -fwd[0]};
        const float r = std::hypot(right[0], right[2]);
        right[0] /= r, right[2] /= r;
        const float down[3] = {fwd[1] * right[2] - fwd[2] * right[1], fwd[2] * right[0] - fwd[0] * right[2],
                               fwd[0] * right[1] - fwd[1] * right[0]};
        path.cameras.push_back(marker(c, right, down, fwd));
    }
    path.up[0] = 0, path.up[1] = -1, path.up[2] = 0;
    std::copy(at, at + 3, path.centre);
    path.radius = radius;
    return path;
}

// Splats of a capture are first seen, and seen again on F, from the side of
// its cameras: inside far content three camera extents out (its radius may
// be anything beyond the cameras), with the scene's centre in the picture,
// however far the sparse points reach. During a run as after it.
TEST_F(ViewportCamera, SplatsAreSeenFromTheCamerasInsideTheFarContent) {
    struct Row {
        const char* name;
        Viewport::CameraPath path;
        float pointsReach;  // the frame radius of the sparse points
        SceneKind kind;
    };
    const std::vector<Row> rows = {
        {"a ring of photos", ringCapture(40, 0, 6.2831853f, 6.2f), 6, SceneKind::SplatFile},
        {"points far out, an outdoor solve", ringCapture(40, 0, 6.2831853f, 6.2f), 140, SceneKind::SplatFile},
        {"a run on a ring of photos", ringCapture(40, 0, 6.2831853f, 6.2f), 140, SceneKind::Trained},
        {"a fifth of the ring placed", ringCapture(8, 1.0f, 2.2f, 6.2f), 140, SceneKind::SplatFile},
        {"a far ring", ringCapture(12, 0, 6.2831853f, 300.0f), 3000, SceneKind::SplatFile},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Viewport fresh(*context);
        Viewport::CameraPath path = row.path;
        path.frameRadius = row.pointsReach;
        float mean[3] = {};
        for (const Viewport::CameraMarker& m : path.cameras)
            for (int k = 0; k < 3; ++k) mean[k] += m.centre[k] / float(path.cameras.size());
        float extent = 0;
        for (const Viewport::CameraMarker& m : path.cameras)
            extent = std::max(extent, std::hypot(m.centre[0] - mean[0], m.centre[1] - mean[1], m.centre[2] - mean[2]));
        fresh.viewAspect = 16.0f / 9;
        show(fresh, row.kind);
        for (const bool pressF : {false, true}) {
            if (pressF) {
                fresh.yaw += 2, fresh.distance *= 30;
                Viewport::Input input;
                input.hovered = input.keyFPressed = true;
                fresh.handleInput(input);
            } else {
                fresh.setCameras(path, true);
            }
            const gs::Camera camera = fresh.viewCamera(320, 180);
            const std::vector<float> eye = centre(camera);
            EXPECT_LT(std::hypot(eye[0] - mean[0], eye[1] - mean[1], eye[2] - mean[2]), 3 * extent);
            const Viewport::CameraMarker& first = path.cameras.front();
            EXPECT_LT(std::hypot(eye[0] - first.centre[0], eye[1] - first.centre[1], eye[2] - first.centre[2]),
                      0.2f * extent);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(camera.R[6 + k], first.rotation[6 + k], 1e-4);
            const std::vector<float> middle = project(camera, path.centre);
            EXPECT_GT(middle[2], 0);
            EXPECT_TRUE(middle[0] > 0 && middle[0] < 320 && middle[1] > 0 && middle[1] < 180);
        }
    }
}

// A scene file trained on an earlier solve is framed with the cameras it was
// trained with; the sparse model, and a live run, with the current solve's.
TEST_F(ViewportCamera, AnOutdatedSceneIsFramedWithItsOwnCameras) {
    const Viewport::CameraPath solve = ringCapture(17, 0, 6.2831853f, 6.2f);
    const Viewport::CameraPath trained = ringCapture(13, 2.0f, 8.2831853f, 6.2f);
    const auto eyeNear = [&](const Viewport::CameraPath& path) {
        const std::vector<float> eye = centre(view->viewCamera(320, 180));
        const float* first = path.cameras.front().centre;
        return std::hypot(eye[0] - first[0], eye[1] - first[1], eye[2] - first[2]) < 0.1f;
    };
    view->viewAspect = 16.0f / 9;
    show(*view, SceneKind::SplatFile);
    view->setCameras(solve, true, trained);
    EXPECT_TRUE(eyeNear(trained));
    show(*view, SceneKind::Trained);
    EXPECT_TRUE(eyeNear(solve));
    show(*view, SceneKind::SplatFile);
    EXPECT_TRUE(eyeNear(trained));
    Viewport::Input f;
    f.hovered = f.keyFPressed = true;
    view->yaw += 1;
    view->handleInput(f);
    EXPECT_TRUE(eyeNear(trained));
    view->setCameras(solve, true);
    EXPECT_TRUE(eyeNear(solve));
}

// Between the sparse model and splats the view frames again, unless the
// user has moved it; F frames for what is shown.
TEST_F(ViewportCamera, ChangingBetweenSparseAndSplatsFramesAgainUntilTheUserMoves) {
    const Viewport::CameraPath path = ringCapture(40, 0, 6.2831853f, 6.2f);
    show(*view, SceneKind::SparsePoints);
    view->setCameras(path, true);
    const float outside = view->distance;
    show(*view, SceneKind::SplatFile);
    EXPECT_LT(view->distance, outside / 2);
    show(*view, SceneKind::SparsePoints);
    EXPECT_FLOAT_EQ(view->distance, outside);

    Viewport::Input wheel;
    wheel.hovered = true;
    wheel.wheel = 1;
    view->handleInput(wheel);
    const float moved = view->distance;
    show(*view, SceneKind::Trained);
    EXPECT_FLOAT_EQ(view->distance, moved);
    Viewport::Input f;
    f.hovered = f.keyFPressed = true;
    view->handleInput(f);
    EXPECT_LT(view->distance, outside / 2);
}

// F on the sparse model of a ring of cameras around the points: every camera
// and the sphere the points fill are in the picture, in a wide view and a
// tall one.
TEST_F(ViewportCamera, FrameSceneShowsEveryCameraAndThePoints) {
    struct Row {
        const char* name;
        int width, height;
        float frameRadius;  // 0: the points lie inside the ring
    } rows[] = {
        {"wide view", 320, 180, 0},
        {"tall view", 180, 320, 0},
        {"points beyond the ring", 320, 180, 7},
    };
    const float ringCentre[3] = {1, 0, 2};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Viewport::CameraPath path;
        for (int i = 0; i < 8; ++i) {
            const float a = 6.2831853f * float(i) / 8;
            const float c[3] = {1 + 4 * std::cos(a), 0, 2 + 4 * std::sin(a)};
            const float fwd[3] = {-std::cos(a), 0, -std::sin(a)};
            const float right[3] = {fwd[2], 0, -fwd[0]};
            const float down[3] = {0, 1, 0};
            path.cameras.push_back(marker(c, right, down, fwd));
        }
        std::copy(ringCentre, ringCentre + 3, path.centre);
        path.radius = 4;
        path.frameRadius = row.frameRadius;
        view->viewAspect = float(row.width) / float(row.height);
        show(*view, SceneKind::SparsePoints);
        view->setCameras(path, true);
        const gs::Camera camera = view->viewCamera(row.width, row.height);
        std::vector<std::vector<float>> shown;
        for (const Viewport::CameraMarker& m : path.cameras) shown.push_back({m.centre[0], m.centre[1], m.centre[2]});
        const float r = std::max(row.frameRadius, 1.0f);
        for (int axis = 0; axis < 3; ++axis)
            for (const float sign : {-1.0f, 1.0f}) {
                std::vector<float> p(ringCentre, ringCentre + 3);
                p[size_t(axis)] += sign * r;
                shown.push_back(p);
            }
        for (const std::vector<float>& p : shown) {
            const std::vector<float> at = project(camera, p.data());
            EXPECT_GT(at[2], 0) << p[0] << " " << p[1] << " " << p[2];
            EXPECT_TRUE(at[0] >= 0 && at[0] <= float(row.width) && at[1] >= 0 && at[1] <= float(row.height))
                << p[0] << " " << p[1] << " " << p[2] << " at " << at[0] << ", " << at[1];
        }
    }
}

// A scene file opened alone: the view frames its content from outside, as it
// opens and on F after the user moved; with cameras F frames them instead.
TEST_F(ViewportCamera, WithoutCamerasTheContentIsFramedFromOutside) {
    const float middle[3] = {2, -1, 3};
    Engine::SceneInfo scene;
    scene.kind = SceneKind::SplatFile;
    scene.generation = 4;
    scene.content = ContentSphere{{middle[0], middle[1], middle[2]}, 0.7f};
    view->viewAspect = 1.5f;
    const auto expectFramed = [&] {
        const gs::Camera camera = view->viewCamera(300, 200);
        const std::vector<float> eye = centre(camera);
        const float away = std::hypot(eye[0] - middle[0], eye[1] - middle[1], eye[2] - middle[2]);
        EXPECT_GT(away, 2 * 0.7f);
        for (int axis = 0; axis < 3; ++axis)
            for (const float sign : {-1.0f, 1.0f}) {
                std::vector<float> p(middle, middle + 3);
                p[size_t(axis)] += sign * 0.7f;
                const std::vector<float> at = project(camera, p.data());
                EXPECT_GT(at[2], 0);
                EXPECT_TRUE(at[0] >= 0 && at[0] <= 300 && at[1] >= 0 && at[1] <= 200) << at[0] << ", " << at[1];
            }
    };
    view->sceneChanged(scene);
    expectFramed();

    view->target[0] = 40;
    view->distance = 0.05f;
    view->yaw += 1;
    Viewport::Input input;
    input.hovered = input.keyFPressed = true;
    view->handleInput(input);
    expectFramed();

    const float c[3] = {0, -1, -4}, right[3] = {1, 0, 0}, down[3] = {0, 1, 0}, fwd[3] = {0, 0, 1};
    Viewport::CameraPath path;
    path.cameras.push_back(marker(c, right, down, fwd));
    path.centre[1] = -1;
    view->setCameras(path, true);
    view->handleInput(input);
    EXPECT_NEAR(view->target[2], 0, 1e-5);  // the cameras' centre
}

// A scene opened alone: a room is seen from inside, level at standing height
// and within its walls; other content from above its ground, looking down
// as a photo does. Whatever the direction of the view before.
TEST_F(ViewportCamera, ARoomIsSeenFromInsideAndAYardFromAbove) {
    struct Row {
        const char* name;
        bool enclosed;
        float yaw;
    };
    const Row rows[] = {
        {"a room", true, 0}, {"a room, turned", true, 2.5f}, {"a yard", false, 0}, {"a yard, turned", false, 2.5f}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Viewport fresh(*context);
        fresh.yaw = row.yaw;
        fresh.pitch = -0.8f;  // looking up before
        fresh.viewAspect = 1.5f;
        Engine::SceneInfo scene;
        scene.kind = SceneKind::SplatFile;
        scene.generation = 5;
        // Floor 1.5 below the centre, ceiling or tops 1.5 above; up is -y.
        ContentSphere content{{1, -1.5f, 2}, 6};
        content.floor = -1.5f, content.ceiling = 1.5f, content.across = 4.5f;
        content.enclosed = row.enclosed;
        scene.content = content;
        fresh.sceneChanged(scene);
        const gs::Camera camera = fresh.viewCamera(300, 200);
        const std::vector<float> eye = centre(camera);
        const float height = -(eye[1] - content.centre[1]);  // along up
        const float rise = -camera.R[7];                     // of the view direction along up
        const float aside = std::hypot(eye[0] - content.centre[0], eye[2] - content.centre[2]);
        if (row.enclosed) {
            EXPECT_NEAR(height, -1.5f + 0.55f * 3, 0.01f);
            EXPECT_NEAR(rise, 0, 1e-4);
            EXPECT_LT(aside, content.across);
            // Looking across the room: its middle is ahead.
            EXPECT_GT(project(camera, content.centre)[2], 0.3f * content.across);
        } else {
            EXPECT_GT(height, content.floor + 1);
            EXPECT_NEAR(rise, -std::sin(Viewport::kPhotoTilt), 1e-3);
            const std::vector<float> middle = project(camera, content.centre);
            EXPECT_NEAR(middle[0], 150, 0.5f);
            EXPECT_NEAR(middle[1], 100, 0.5f);
        }
    }
}

// A scene opened alone turns about its own up direction, and its eye stays
// inside its far content even where that leaves part of the content out.
TEST_F(ViewportCamera, ContentIsFramedAboutItsUpInsideItsFarContent) {
    Engine::SceneInfo scene;
    scene.kind = SceneKind::SplatFile;
    scene.generation = 9;
    ContentSphere content{{1, 2, 3}, 0.7f};
    content.clear = 1.2f;
    const float tilt = 0.3f;
    content.up[0] = std::sin(tilt), content.up[1] = std::cos(tilt), content.up[2] = 0;
    scene.content = content;
    view->viewAspect = 1.5f;
    view->sceneChanged(scene);
    EXPECT_NEAR(view->distance, 1.2f, 1e-5);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(view->up[k], content.up[k], 1e-6);
    // The content's up points up in the image: a point above the target
    // lands above the image's centre.
    const gs::Camera camera = view->viewCamera(300, 200);
    const float above[3] = {1 + 0.2f * content.up[0], 2 + 0.2f * content.up[1], 3};
    EXPECT_LT(project(camera, above)[1], 100);
}

// The view's depth planes follow its distance and the scene's size: the
// content lies between them however large or small it is, also zoomed in
// and out, and so does far content a thousand times further out.
TEST_F(ViewportCamera, DepthPlanesHoldTheContentAtAnyScale) {
    for (const float radius : {1e-5f, 0.01f, 1.0f, 1e5f}) {
        SCOPED_TRACE(radius);
        Viewport fresh(*context);
        Engine::SceneInfo scene;
        scene.kind = SceneKind::SplatFile;
        scene.generation = 3;
        scene.content = ContentSphere{{radius, -radius, 2 * radius}, radius};
        fresh.sceneChanged(scene);
        for (const float wheel : {0.0f, 30.0f, -30.0f}) {
            Viewport::Input input;
            input.hovered = true;
            input.wheel = wheel;
            fresh.handleInput(input);
            const gs::DepthRange range = fresh.depthRange();
            EXPECT_LT(range.nearZ, std::max(fresh.distance - radius, 0.0f) + 0.05f * fresh.distance);
            EXPECT_LT(range.nearZ, 0.01f * std::min(fresh.distance, radius));
            EXPECT_GT(range.farZ, fresh.distance + 1000 * radius);
            fresh.frameContent();
        }
    }
}

// Scene files of odd sizes, opened alone, show their splats at once and
// after F: the view frames them and draws between depths of their scale.
TEST_F(ViewportCamera, SceneFilesOfAnySizeShow) {
    struct Row {
        const char* name;
        size_t count;
        float side;   // of the cube the splats fill about (3, 1, 0) times the side; 0: one point
        float sigma;  // of every splat
    };
    const Row rows[] = {
        {"a unit cube", 3000, 1, 0.01f},     {"a cube of 2e-5", 3000, 2e-5f, 2e-7f},
        {"a cube of 2e5", 3000, 2e5f, 2e3f}, {"2000 splats at one point", 2000, 0, 0.01f},
        {"a single splat", 1, 0, 0.3f},
    };
    LogStore log{1000};
    Engine engine(*context, log);
    testing::TempDir folder;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::mt19937 random{11};
        std::uniform_real_distribution<float> side(-0.5f, 0.5f);
        gs::HostSplats splats = testing::brightSplats(row.count);
        const float scale = row.side > 0 ? row.side : 1;
        for (size_t i = 0; i < row.count; ++i) {
            const float p[3] = {3 * scale + row.side * side(random), scale + row.side * side(random),
                                row.side * side(random)};
            for (int k = 0; k < 3; ++k) {
                splats.means[3 * i + k] = p[k];
                splats.scales[3 * i + k] = std::log(row.sigma);
            }
        }
        const std::string path = folder / (std::to_string(&row - rows) + ".ply");
        gs::writePly(path, splats, "odd size");
        const uint64_t before = engine.sceneInfo().generation;
        engine.showSplatFile(path);
        ASSERT_TRUE(testing::waitFor([&] { return engine.sceneInfo().generation != before; }));
        const Engine::SceneInfo scene = engine.sceneInfo();
        ASSERT_EQ(scene.kind, SceneKind::SplatFile);

        Viewport viewport(*context);
        viewport.viewAspect = 64.0f / 48;
        viewport.sceneChanged(scene);
        for (const bool pressF : {false, true}) {
            if (pressF) {
                viewport.distance *= 1e4f;
                Viewport::Input input;
                input.hovered = input.keyFPressed = true;
                viewport.handleInput(input);
            }
            // Frames of the previous view may come first: this view's frame
            // is known by its width.
            const int width = 64 + 2 * int(2 * (&row - rows) + (pressF ? 1 : 0));
            engine.requestView(viewport.viewCamera(width, 48), viewport.depthRange());
            PreviewFrame frame;
            ASSERT_TRUE(
                testing::waitFor([&] { return engine.latestFrame(frame, frame.revision) && frame.width == width; }));
            EXPECT_GT(testing::litPixels(frame), size_t(width * 48 / 50)) << (pressF ? "after F" : "on opening");
        }
    }
}

TEST_F(ViewportCamera, FrameSceneAlongTheUpAxisClampsThePitch) {
    const float c[3] = {0, 3, 0}, right[3] = {1, 0, 0}, down[3] = {0, 0, 1}, fwd[3] = {0, -1, 0};
    Viewport::CameraPath path;
    path.cameras.push_back(marker(c, right, down, fwd));
    view->setCameras(path, true);
    // Looking along U (= -y by default) means looking up: pitch clamped at -asin(0.99).
    EXPECT_NEAR(view->pitch, -std::asin(0.99f), 1e-5);
    const gs::Camera camera = view->viewCamera(64, 64);
    for (float v : camera.R) EXPECT_TRUE(std::isfinite(v));
}

TEST(ViewportLayout, RenderSizeFollowsTheAreaAndTheTrainingFactor) {
    struct Row {
        float w, h, scale, factor;
        int wantW, wantH;
    } rows[] = {
        {1000, 500, 1, 1, 1000, 500},
        {1000, 500, 1, 0.75f, 750, 375},
        {1000, 500, 2, 1, 2000, 1000},
        {40, 33, 1, 0.25f, 16, 16},
    };
    for (const Row& row : rows) {
        int w = 0, h = 0;
        Viewport::renderSize(ImVec2(row.w, row.h), ImVec2(row.scale, row.scale), row.factor, w, h);
        EXPECT_EQ(w, row.wantW);
        EXPECT_EQ(h, row.wantH);
    }
}

TEST(ViewportLayout, FramesAreLetterboxed) {
    struct Row {
        int fw, fh;
        float x0, y0, x1, y1;
    } rows[] = {
        {1920, 1080, 10, 20 + 218.75f, 1010, 20 + 781.25f},  // wide: full width, centred vertically
        {500, 1000, 10 + 250, 20, 10 + 750, 1020},           // tall: full height, centred horizontally
        {1000, 1005, 10, 20, 1010, 1020},                    // aspects within 0.01: fills
    };
    for (const Row& row : rows) {
        ImVec2 min, max;
        Viewport::letterbox(row.fw, row.fh, ImVec2(10, 20), ImVec2(1000, 1000), min, max);
        EXPECT_FLOAT_EQ(min.x, row.x0);
        EXPECT_FLOAT_EQ(min.y, row.y0);
        EXPECT_FLOAT_EQ(max.x, row.x1);
        EXPECT_FLOAT_EQ(max.y, row.y1);
    }
}

TEST(ViewportLayout, LongCameraPathsAreThinnedToAboutSixtyFrusta) {
    struct Row {
        size_t count, expected, step;
    } rows[] = {{600, 60, 10}, {119, 119, 1}, {120, 60, 2}, {0, 0, 1}};
    for (const Row& row : rows) {
        const std::vector<size_t> chosen = Viewport::frustumMarkers(row.count);
        ASSERT_EQ(chosen.size(), row.expected);
        for (size_t i = 0; i < chosen.size(); ++i) EXPECT_EQ(chosen[i], i * row.step);
    }
}

}  // namespace
}  // namespace vexa

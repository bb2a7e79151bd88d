// The views along the camera path and the splats they find there.
#include "train/camera_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "gs/projection.h"
#include "train/mcmc.h"
#include "train/splat_edit.h"

namespace vexa::gs {
namespace {

constexpr int kSide = 64;

// A camera at (x, 0, 0) turned `yaw` degrees about y from looking along +z,
// 90 degrees across.
Camera camera(float x, float yaw = 0) {
    Camera c;
    c.width = c.height = kSide;
    c.fx = c.fy = c.cx = c.cy = kSide / 2.0f;
    const float a = yaw * 3.14159265f / 180.0f;
    // World to camera: the rotation by -yaw about y.
    const float R[9] = {std::cos(a), 0, -std::sin(a), 0, 1, 0, std::sin(a), 0, std::cos(a)};
    std::copy_n(R, 9, c.R);
    for (int r = 0; r < 3; ++r) c.t[r] = -R[3 * r] * x;
    return c;
}

std::vector<std::unique_ptr<TrainingView>> views(const std::vector<Camera>& cameras) {
    std::vector<std::unique_ptr<TrainingView>> out;
    for (const Camera& c : cameras) {
        out.push_back(std::make_unique<TrainingView>());
        out.back()->camera = c;
    }
    return out;
}

// Sparse points across the view at depth z, and one at (x, 0, near) when near > 0.
colmap::Points points(float z, float x = 0, float near = 0) {
    colmap::Points p;
    for (int i = -20; i <= 20; ++i) p.positions.insert(p.positions.end(), {0.25f * i, 0.0f, z});
    if (near > 0) p.positions.insert(p.positions.end(), {x, 0.0f, near});
    return p;
}

// One unrotated splat at (x, y, z) of standard deviation `sigma` and opacity logit.
HostSplats splatAt(float x, float y, float z, float sigma = 0.01f, float logit = 2.0f) {
    HostSplats s;
    resizeSplats(s, 1);
    s.means = {x, y, z};
    for (int a = 0; a < 3; ++a) s.scales[a] = std::log(sigma);
    s.quats[0] = 1;
    s.opacity[0] = logit;
    return s;
}

TEST(CameraPathTest, ViewsBetweenConsecutiveViewsThatLookAlike) {
    // Two cameras 2 apart seeing points 10 ahead: views at a quarter, half
    // and three quarters, clear to 10 less their distance from either end.
    const std::vector<PathView> path = pathViews(views({camera(0), camera(2)}), points(10), HostSplats{});
    ASSERT_EQ(path.size(), 3u);
    const float centres[3] = {0.5f, 1.0f, 1.5f}, clear[3] = {8.5f, 9.0f, 8.5f};
    for (size_t k = 0; k < 3; ++k) {
        float c[3];
        cameraCentre(path[k].camera, c);
        EXPECT_NEAR(c[0], centres[k], 1e-5f);
        EXPECT_NEAR(path[k].clear, clear[k], 1e-4f);
    }

    // The rotation turns with the position: halfway between 0 and 30
    // degrees the view looks 15 degrees round.
    const std::vector<PathView> turning = pathViews(views({camera(0, 0), camera(2, 30)}), points(10), HostSplats{});
    ASSERT_EQ(turning.size(), 3u);
    const Camera expected = camera(1, 15);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(turning[1].camera.R[k], expected.R[k], 1e-5f) << k;

    const struct {
        const char* name;
        std::vector<Camera> cameras;
        colmap::Points points;
        size_t views;
        HostSplats splats = {};
    } rows[] = {
        {"looking apart (60 degrees, over half the view's 90)", {camera(0, 0), camera(2, 60)}, points(10), 0},
        {"no sparse points", {camera(0), camera(2)}, colmap::Points{}, 0},
        {"a point 1 ahead of the first: clear only a quarter of the way", {camera(0), camera(2)}, points(10, 0, 1), 1},
        {"a point 1 ahead, off the first view: unseen", {camera(0), camera(2)}, points(10, -3, 1), 3},
        {"an opaque splat 1 ahead of the first, as the point", {camera(0), camera(2)}, points(10), 1, splatAt(0, 0, 1)},
        {"a splat 1 ahead, under half opaque: not seen as clear's end",
         {camera(0), camera(2)},
         points(10),
         3,
         splatAt(0, 0, 1, 0.01f, -0.1f)},
        {"no points, an opaque splat 10 ahead", {camera(0), camera(2)}, colmap::Points{}, 3, splatAt(0, 0, 10)},
        {"one view", {camera(0)}, points(10), 0},
        {"three in a row", {camera(0), camera(2), camera(4)}, points(10), 6},
        {"back to the start: the last pairs with the first", {camera(0), camera(2), camera(1)}, points(10), 9},
    };
    for (const auto& r : rows) EXPECT_EQ(pathViews(views(r.cameras), r.points, r.splats).size(), r.views) << r.name;
}

TEST(CameraPathTest, SplatsOnThePathAreThoseItsViewsDrawNearerThanClear) {
    const PathView view{camera(0), 5.0f};
    const struct {
        const char* name;
        HostSplats splat;
        bool onPath;
    } rows[] = {
        {"small, ahead, within clear", splatAt(0, 0, 2), true},
        {"beyond clear", splatAt(0, 0, 6), false},
        {"behind", splatAt(0, 0, -1), false},
        {"beside the view, small", splatAt(10, 0, 2), false},
        {"beside the view, wide enough to reach in", splatAt(10, 0, 2, 3.0f), true},
        {"ahead but transparent (under 1/255)", splatAt(0, 0, 2, 0.01f, -10.0f), false},
    };
    for (const auto& r : rows) EXPECT_EQ(onPath(r.splat, 0, view), r.onPath) << r.name;

    HostSplats three = splatAt(0, 0, 2);
    insertSplats(three, 1, splatAt(0, 0, 6));
    insertSplats(three, 2, splatAt(0, 0, 2.5f));
    EXPECT_EQ(retireOnPath(three, {view}), 2u);
    EXPECT_TRUE(retiredSplat(three, 0));
    EXPECT_FALSE(retiredSplat(three, 1));
    EXPECT_TRUE(retiredSplat(three, 2));
    EXPECT_EQ(retireOnPath(three, {view}), 0u);  // the dead are not counted again
    EXPECT_EQ(retireOnPath(three, {}), 0u);
}

}  // namespace
}  // namespace vexa::gs

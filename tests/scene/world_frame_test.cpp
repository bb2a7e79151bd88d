/*
 * Checks how a captured scene is shifted and scaled to a size of a few units around the origin.
 * Camera centres give a centre, an extent and a list of strays; where the cameras all but
 * coincide, the distance of the sparse points or a fallback supplies the size instead. That size
 * picks the frame's unit. The last test moves a camera and a splat into a frame, then the splat
 * back, to show that the picture stays the same.
 */
#include "scene/world_frame.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vexa::gs;

namespace {

// The points stop one step short of the full turn, so none is doubled and, from n = 2 on, their
// mean is the ring's centre.
std::vector<std::array<double, 3>> ring(int n, double radius, double x = 0, double z = 0) {
    std::vector<std::array<double, 3>> c;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        c.push_back({x + radius * std::cos(a), 1.5, z + radius * std::sin(a)});
    }
    return c;
}

}  // namespace

TEST(WorldFrame, SpreadOfTheCamerasLeavesOutStrays) {
    // A camera far away from the ring does not move its centre nor set its extent.
    auto strayed = ring(40, 6);
    strayed[12] = {1e6, 1.5, 0};
    // A capture with some cameras farther out (as context shots) keeps them.
    auto wide = ring(30, 2);
    for (const auto& c : ring(6, 30)) wide.push_back(c);
    const struct {
        const char* name;
        std::vector<std::array<double, 3>> centres;
        std::array<double, 3> centre;
        double extent;
        std::vector<size_t> strays;
    } cases[] = {
        {"ring", ring(40, 6), {0, 1.5, 0}, 6, {}},
        {"ring with a stray", strayed, {0, 1.5, 0}, 6, {12}},
        {"far context shots", wide, {0, 1.5, 0}, 30, {}},
        {"all at one point", std::vector<std::array<double, 3>>(5, {1, 2, 3}), {1, 2, 3}, 0, {}},
        {"one camera", {{4, 5, 6}}, {4, 5, 6}, 0, {}},
        {"rounding noise at one point",
         {{1, 2, 3}, {1 + 1e-13, 2, 3}, {1, 2 - 1e-13, 3}, {1, 2, 3 + 1e-13}, {1 + 4e-12, 2, 3}},
         {1, 2, 3},
         0,
         {}},
    };
    // Without camera 12, the mean of the other 39 lies 6 / 39, about 0.15, off the ring's centre,
    // within the tolerance of 0.2. In the noise case the stray list is the telling check: 4e-12 is
    // forty times the other offsets, yet must not make a stray.
    for (const auto& c : cases) {
        const CameraSpread s = cameraSpread(c.centres);
        // The stray's removal leaves the ring's centre only nearly where it was.
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(s.centre[a], c.centre[a], 0.2) << c.name;
        EXPECT_NEAR(s.extent, c.extent, 0.2) << c.name;
        EXPECT_EQ(s.strays, c.strays) << c.name;
    }
}

// The expected units fit log2(extent / 4) rounded to a whole number: 6 gives 0.58 and so unit 2,
// 5.6 gives 0.49 and so unit 1. Extent 0 has no logarithm and must give 1.
TEST(WorldFrame, FrameUnitIsAPowerOfTwoNearTheExtent) {
    const struct {
        double extent, unit;
    } cases[] = {{4, 1}, {6, 2}, {5.6, 1}, {2.9, 1}, {2.8, 0.5}, {4e-4, 1.0 / 8192}, {6e4, 16384}, {0, 1}};
    for (const auto& c : cases) {
        const double centre[3] = {5e5, 0, 4e6};
        const WorldFrame f = frameFor(centre, c.extent);
        EXPECT_EQ(f.unit, c.unit) << c.extent;
        EXPECT_EQ(f.origin[0], 5e5);
        EXPECT_EQ(f.origin[2], 4e6);
    }
}

TEST(WorldFrame, CamerasAtOnePointTakeTheContentsDistance) {
    // Sparse points 10 to 30 units from (1, 2, 3): their median distance is 20.
    std::vector<float> points;
    // The mean of these distances is 18.4, so averaging instead of taking the median would fail.
    for (double d : {10.0, 20.0, 30.0, 20.0, 12.0}) points.insert(points.end(), {1.f, 2.f, float(3 + d)});
    const struct {
        const char* name;
        double centre[3];
        double extent;
        std::vector<float> points;
        bool onePoint;
        double size;
    } cases[] = {
        {"rounding noise", {1, 2, 3}, 1.8e-12, points, true, 20},
        {"0.5 mm of jitter", {1, 2, 3}, 5e-4, points, true, 20},
        {"a ring round the content", {1, 2, 3}, 6, points, false, 6},
        {"a forward-facing sweep", {1, 2, 3}, 0.5, points, false, 0.5},
        {"no points: model units", {1, 2, 3}, 1e-12, {}, true, kFrameExtent},
        {"no points, far from the origin", {5e5, 0, 4e6}, 0, {}, true, kFarContent * std::hypot(5e5, 4e6)},
        {"no points, cameras that move", {1, 2, 3}, 0.3, {}, false, 0.3},
    };
    // The extent is judged against the content's distance: 5e-4 against 20 counts as one point and
    // the size becomes 20, while 0.5 against 20 remains the size itself.
    for (const auto& c : cases) {
        CameraSpread s;
        std::copy_n(c.centre, 3, s.centre);
        s.extent = c.extent;
        const double content = contentDistance(s, c.points);
        EXPECT_EQ(atOnePoint(s, content), c.onePoint) << c.name;
        EXPECT_NEAR(sceneSize(s, content), c.size, 1e-9 * c.size) << c.name;
        // The content lands near kFrameExtent units away, whatever the cameras' noise.
        const WorldFrame f = frameFor(s.centre, sceneSize(s, content));
        EXPECT_LT(c.size / f.unit, 2 * kFrameExtent) << c.name;
        EXPECT_GT(c.size / f.unit, kFrameExtent / 2) << c.name;
    }
}

TEST(WorldFrame, CamerasAndSplatsLookTheSameInAnyFrame) {
    WorldFrame frame;
    frame.origin[0] = 100, frame.origin[1] = -20, frame.origin[2] = 7;
    frame.unit = 8;
    // A camera turned 90 degrees about y, standing at (104, -20, 7).
    Camera world;
    world.fx = world.fy = 100, world.cx = 50, world.cy = 40, world.width = 100, world.height = 80;
    const float R[9] = {0, 0, -1, 0, 1, 0, 1, 0, 0};
    std::copy_n(R, 9, world.R);
    const double C[3] = {104, -20, 7};
    // With t = -R C the camera's own position maps to zero; here t is (7, 20, -104).
    for (int r = 0; r < 3; ++r) world.t[r] = -float(R[3 * r] * C[0] + R[3 * r + 1] * C[1] + R[3 * r + 2] * C[2]);
    const Camera local = cameraInFrame(world, frame);

    HostSplats splats;
    splats.count = 1;
    for (size_t g = 0; g < 6; ++g) splats.group(g).assign(kGroupFloats[g], 0.0f);
    splats.means = {96, -19, 8};
    splats.scales = {0, std::log(2.0f), -1};
    AdamMoments moments;
    for (size_t g = 0; g < 6; ++g)
        moments.m[g].assign(kGroupFloats[g], 1.0f), moments.v[g].assign(kGroupFloats[g], 1.0f);
    HostSplats inFrame = splats;
    // A default frame stands for world coordinates, so x becomes (96 - 100) / 8 = -0.5. Scales are
    // logarithms: dividing by 8 subtracts log 8, which takes log 2 to log 0.25.
    moveSplats(inFrame, &moments, WorldFrame{}, frame);
    EXPECT_FLOAT_EQ(inFrame.means[0], -0.5f);
    EXPECT_FLOAT_EQ(inFrame.scales[1], std::log(0.25f));
    // A position's gradient grows with the unit, its moments with it.
    EXPECT_FLOAT_EQ(moments.m[kMeans][0], 8.0f);
    // The second moment averages squared gradients, hence 8 * 8. A log-scale only shifts by a
    // constant, so its gradient and moments stay.
    EXPECT_FLOAT_EQ(moments.v[kMeans][0], 64.0f);
    EXPECT_FLOAT_EQ(moments.m[kScales][0], 1.0f);

    // The splat lands on the same pixel of both cameras.
    auto pixel = [](const Camera& c, const float* p) {
        float x[3];
        for (int r = 0; r < 3; ++r) x[r] = c.R[3 * r] * p[0] + c.R[3 * r + 1] * p[1] + c.R[3 * r + 2] * p[2] + c.t[r];
        return std::array<float, 2>{c.fx * x[0] / x[2] + c.cx, c.fy * x[1] / x[2] + c.cy};
    };
    // Camera coordinates (-1, 1, -8) give pixel (62.5, 27.5); in the frame all three are an eighth
    // of that, and the factor cancels in the division.
    const auto a = pixel(world, splats.means.data()), b = pixel(local, inFrame.means.data());
    EXPECT_NEAR(a[0], b[0], 1e-4);
    EXPECT_NEAR(a[1], b[1], 1e-4);

    moveSplats(inFrame, nullptr, frame, WorldFrame{});
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(inFrame.means[i], splats.means[i]);
    // An absolute tolerance is needed because scales[0] is 0, where a relative one would allow
    // almost no rounding residue.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(inFrame.scales[i], splats.scales[i], 1e-6);
}

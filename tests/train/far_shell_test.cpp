// The far content's initial splats: which lattice points stay, their colour
// and size.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "gs/spherical_harmonics.h"
#include "train/far_shell.h"
#include "train/splat_edit.h"

namespace vexa::gs {
namespace {

constexpr int kSide = 64;

// A camera at (x, 0, 0) looking along +z, its image one colour.
std::unique_ptr<TrainingView> view(float x, const uint8_t rgb[3]) {
    auto v = std::make_unique<TrainingView>();
    Camera& c = v->camera;
    c.width = c.height = kSide;
    c.fx = c.fy = kSide / 2.0f;  // 90 degrees across
    c.cx = c.cy = kSide / 2.0f;
    c.t[0] = -x;
    v->image.width = v->image.height = kSide;
    for (int i = 0; i < kSide * kSide; ++i) v->image.pixels.insert(v->image.pixels.end(), rgb, rgb + 3);
    return v;
}

// A pair of cameras half a unit apart at (x, 0, 0), seeing the sphere alike:
// far content needs two views that agree on it.
std::vector<std::unique_ptr<TrainingView>> pair(float x, const uint8_t rgb[3]) {
    std::vector<std::unique_ptr<TrainingView>> views;
    views.push_back(view(x, rgb));
    views.push_back(view(x + 0.5f, rgb));
    return views;
}

// Where a splat's centre lies in a camera at the origin looking along +z.
float column(const HostSplats& s, size_t k) { return kSide / 2.0f * (1 + s.means[3 * k] / s.means[3 * k + 2]); }

FarShellOptions sphere(uint64_t points) {
    FarShellOptions o;
    o.points = points;
    o.radius = 100.0f;
    o.level = 0;
    return o;
}

// Sparse points 10 units in front of a camera at the origin, a quarter unit
// apart, from the left edge of its view to column `right` (of -40 to 40).
colmap::Points wallOfPoints(int right) {
    colmap::Points wall;
    for (int y = -40; y <= 40; ++y)
        for (int x = -40; x <= right; ++x) {
            const float p[3] = {x * 0.25f, y * 0.25f, 10.0f};
            wall.positions.insert(wall.positions.end(), p, p + 3);
            wall.colors.insert(wall.colors.end(), {0, 0, 0});
        }
    return wall;
}

TEST(FarShell, OnlyWhatTheViewsSeeWithItsColourAndSpacing) {
    const uint8_t sky[3] = {100, 150, 250};
    const HostSplats s = farShellSplats(pair(0, sky), colmap::Points{}, sphere(2000)).splats;
    // The view's 90-degree square frustum holds about a sixth of the sphere.
    EXPECT_NEAR(static_cast<double>(s.count), 2000.0 / 6, 40.0);
    const float spacing = 100.0f * std::sqrt(4 * 3.14159265f / 2000);
    for (size_t k = 0; k < s.count; ++k) {
        const float* m = &s.means[3 * k];
        EXPECT_NEAR(std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]), 100.0f, 1e-3f);
        EXPECT_GT(m[2], std::abs(m[0]) - 1e-3f);  // inside the frustum
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(s.scales[3 * k + a], std::log(spacing), 1e-4f);
        EXPECT_EQ(s.quats[4 * k], 1.0f);
        EXPECT_NEAR(s.opacity[k], clampedLogit(0.1f), 1e-6f);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(s.shDc[3 * k + c], (sky[c] / 255.0 - 0.5) / kShC0, 1e-4);
        for (int j = 0; j < 45; ++j) EXPECT_EQ(s.shRest[45 * k + j], 0.0f);
    }
}

TEST(FarShell, WhatSparsePointsHideIsLeftOutAndColoursComeFromOpenViews) {
    // Sparse points fill the left half of the first view, 10 units away.
    const colmap::Points wall = wallOfPoints(0);
    const uint8_t red[3] = {255, 0, 0}, blue[3] = {0, 0, 255};
    const HostSplats open = farShellSplats(pair(0, red), colmap::Points{}, sphere(2000)).splats;
    const HostSplats walled = farShellSplats(pair(0, red), wall, sphere(2000)).splats;
    EXPECT_GT(walled.count, open.count / 3);
    EXPECT_LT(walled.count, open.count * 2 / 3);
    for (size_t k = 0; k < walled.count; ++k) EXPECT_GT(column(walled, k), kSide / 2.0f) << k;

    // A second pair 20 units to the left sees past the wall in blue: points
    // the wall hides in one pair stay, coloured by the pair that sees them.
    std::vector<std::unique_ptr<TrainingView>> two = pair(0, red);
    for (auto& v : pair(-20.0f, blue)) two.push_back(std::move(v));
    const HostSplats both = farShellSplats(two, wall, sphere(2000)).splats;
    bool blueBehindTheWall = false;
    for (size_t k = 0; k < both.count; ++k)
        if (column(both, k) < kSide / 2.0f - 8 && both.means[3 * k + 2] > 0)
            blueBehindTheWall = blueBehindTheWall || both.shDc[3 * k + 2] > both.shDc[3 * k];
    EXPECT_TRUE(blueBehindTheWall);
}

TEST(FarShell, EachDirectionIsJudgedOnItsOwn) {
    // A wall fills all but a strip along the view's right edge, as a yard's
    // walls leave a strip of sky: far content is made in the strip alone,
    // however little of the view it is.
    const uint8_t grey[3] = {128, 128, 128};
    const auto one = pair(0, grey);
    const FarShell strip = farShellSplats(one, wallOfPoints(34), sphere(4000));
    EXPECT_GT(strip.splats.count, 0u);
    EXPECT_LT(strip.splats.count, strip.seen / 10);
    for (size_t k = 0; k < strip.splats.count; ++k) EXPECT_GT(column(strip.splats, k), kSide * 0.9f) << k;
    // A view the sparse points fill has none, though it sees the sphere.
    const FarShell closed = farShellSplats(one, wallOfPoints(40), sphere(4000));
    EXPECT_EQ(closed.splats.count, 0u);
    EXPECT_GT(closed.seen, 0u);
}

TEST(FarShell, ViewsMustAgreeOnTheColourOnceTheirExposureIsEvenedOut) {
    // Three cameras see the same uniform sky, each exposed differently.
    const uint8_t bright[3] = {200, 200, 220}, mid[3] = {140, 140, 154}, dark[3] = {100, 100, 110};
    std::vector<std::unique_ptr<TrainingView>> exposed;
    exposed.push_back(view(0, bright));
    exposed.push_back(view(0.5f, mid));
    exposed.push_back(view(1.0f, dark));
    const FarShell sky = farShellSplats(exposed, colmap::Points{}, sphere(2000));
    EXPECT_GT(sky.splats.count, sky.seen * 3 / 4);

    // Behind a wall 2 units away whose features the sparse points missed,
    // six cameras a unit apart see the point on other parts of its shading.
    std::vector<std::unique_ptr<TrainingView>> striped;
    for (float x : {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f}) {
        striped.push_back(view(x, bright));
        ImageRGB& image = striped.back()->image;
        for (int i = 0; i < kSide * kSide; ++i) {
            const double wallX = x + (i % kSide + 0.5 - kSide / 2.0) / (kSide / 2.0) * 2.0;
            std::fill_n(&image.pixels[3 * i], 3, static_cast<uint8_t>(128 + 100 * std::sin(wallX * 4.8)));
        }
    }
    const FarShell wall = farShellSplats(striped, colmap::Points{}, FarShellOptions{2000, 20.0f});
    EXPECT_LT(wall.splats.count, wall.seen / 10);
}

// MCMC keeps far splats under the oversized limit by shrinking them, so that
// a budget that spreads them thin keeps its sky.
TEST(FarShell, FarSplatsAreShrunkToTheirLimit) {
    const struct {
        float distance, size;
        bool shrunk;
    } rows[] = {
        {5.0f, 3.0f, false},    // near content keeps its size
        {60.0f, 1.0f, false},   // far, within 0.05 x 60
        {60.0f, 4.0f, true},    // far and too large
        {200.0f, 9.0f, false},  // farther, so larger
    };
    HostSplats far;
    resizeSplats(far, std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        far.means[3 * i + 2] = rows[i].distance;
        far.scales[3 * i] = std::log(rows[i].size);
        far.scales[3 * i + 1] = far.scales[3 * i + 2] = std::log(0.1f);
    }
    const float center[3] = {0, 0, 0};
    EXPECT_EQ(limitFarSizes(far, center, 50.0f, 0.05f), 1u);
    for (size_t i = 0; i < std::size(rows); ++i) {
        const float expected = rows[i].shrunk ? 0.05f * rows[i].distance : rows[i].size;
        EXPECT_NEAR(std::exp(far.scales[3 * i]), expected, 1e-4f) << i;
        EXPECT_NEAR(std::exp(far.scales[3 * i + 1]), 0.1f, 1e-6f) << i;  // the smaller axes stay
    }
}

TEST(FarShell, NoViewNoSplats) {
    const FarShell s = farShellSplats({}, colmap::Points{}, sphere(100));
    EXPECT_EQ(s.splats.count, 0u);
    EXPECT_EQ(s.seen, 0u);
    EXPECT_TRUE(s.splats.means.empty());
}

TEST(FarShell, ThinningKeepsTheSphereEvenlyCovered) {
    // All round the sphere, as an open capture's views see it.
    std::vector<std::unique_ptr<TrainingView>> around;
    const uint8_t sky[3] = {100, 150, 250};
    const float turns[4][9] = {{1, 0, 0, 0, 1, 0, 0, 0, 1},
                               {-1, 0, 0, 0, 1, 0, 0, 0, -1},
                               {0, 0, -1, 0, 1, 0, 1, 0, 0},
                               {0, 0, 1, 0, 1, 0, -1, 0, 0}};
    for (const auto& turn : turns)
        for (auto& v : pair(0, sky)) {
            std::copy_n(turn, 9, v->camera.R);
            around.push_back(std::move(v));
        }
    HostSplats far = farShellSplats(around, colmap::Points{}, sphere(2000)).splats;
    const size_t before = static_cast<size_t>(far.count);
    ASSERT_GT(before, 600u);
    const float scale = far.scales[0];
    const float center[3] = {0, 0, 0};
    thinFarShell(far, before / 6, center, 1.0f);
    ASSERT_EQ(far.count, before / 6);
    // Both halves above and below the middle keep their share.
    size_t upper = 0;
    for (size_t k = 0; k < far.count; ++k) upper += far.means[3 * k + 1] > 0;
    EXPECT_NEAR(static_cast<double>(upper), far.count / 2.0, far.count * 0.1);
    for (size_t k = 0; k < far.count; ++k) EXPECT_NEAR(far.scales[3 * k], scale + 0.5f * std::log(6.0f), 0.01f);
    thinFarShell(far, far.count + 5, center, 1.0f);  // more than it holds: nothing changes
    EXPECT_EQ(far.count, before / 6);
    // Grown no larger than the limit, 0.15 of the distance here: larger ones
    // would be retired as oversized at once.
    thinFarShell(far, far.count / 2, center, 0.15f);
    for (size_t k = 0; k < far.count; ++k)
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(std::exp(far.scales[3 * k + a]), 15.0f, 1e-3f);
}

TEST(SplatEdit, InsertSplatsKeepsBothOrders) {
    HostSplats a, b;
    resizeSplats(a, 3);
    resizeSplats(b, 2);
    for (size_t i = 0; i < 3; ++i) a.means[3 * i] = static_cast<float>(i);
    for (size_t i = 0; i < 2; ++i) b.means[3 * i] = 10.0f + static_cast<float>(i);
    insertSplats(a, 1, b);
    ASSERT_EQ(a.count, 5u);
    const float order[5] = {0, 10, 11, 1, 2};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(a.means[3 * i], order[i]);
    EXPECT_EQ(a.shRest.size(), 5u * 45);
}

}  // namespace
}  // namespace vexa::gs

// Surface points found by the plane sweep where the sparse points are missing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "train/surface_seeds.h"

namespace vexa::gs {
namespace {

constexpr int kWidth = 64, kHeight = 48;
constexpr float kWall = 5.0f;  // depth of the wall every camera faces

enum class Wall { Blocks, Stripes, Flat };

// Grey level of the wall at (x, y): blocks of random grey, stripes of it
// along the cameras' motion, or one grey.
uint8_t wallGrey(Wall wall, float x, float y) {
    if (wall == Wall::Flat) return 120;
    if (wall == Wall::Stripes) x = 0;
    const auto bx = static_cast<uint32_t>(static_cast<int32_t>(std::floor(x / 0.15f)) + 1000);
    const auto by = static_cast<uint32_t>(static_cast<int32_t>(std::floor(y / 0.15f)) + 1000);
    uint32_t h = bx * 73856093u ^ by * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return static_cast<uint8_t>(30 + h % 200);
}

// A camera at (x, y, 0) looking along +z at the wall z = kWall.
std::unique_ptr<TrainingView> wallView(float x, float y, Wall wall) {
    auto v = std::make_unique<TrainingView>();
    Camera& c = v->camera;
    c.width = kWidth;
    c.height = kHeight;
    c.fx = c.fy = 50.0f;
    c.cx = kWidth / 2.0f;
    c.cy = kHeight / 2.0f;
    c.t[0] = -x;
    c.t[1] = -y;
    v->image.width = kWidth;
    v->image.height = kHeight;
    for (int py = 0; py < kHeight; ++py)
        for (int px = 0; px < kWidth; ++px) {
            const float wx = x + (px + 0.5f - c.cx) / c.fx * kWall, wy = y + (py + 0.5f - c.cy) / c.fy * kWall;
            const uint8_t g = wallGrey(wall, wx, wy);
            v->image.pixels.insert(v->image.pixels.end(), {g, g, g});
        }
    return v;
}

std::vector<std::unique_ptr<TrainingView>> wallViews(Wall wall) {
    std::vector<std::unique_ptr<TrainingView>> views;
    for (float x : {-0.4f, -0.2f, 0.0f, 0.2f, 0.4f}) views.push_back(wallView(x, 0.1f * x * x, wall));
    return views;
}

SurfaceSeedOptions sweepOptions() {
    SurfaceSeedOptions o;
    o.nearDepth = 1.0f;
    o.farDepth = 100.0f;
    return o;
}

// Sparse points on the wall, one per `step` in x and y.
colmap::Points wallPoints(float step) {
    colmap::Points points;
    const uint8_t grey[3] = {128, 128, 128};
    for (float y = -3.0f; y <= 3.0f; y += step)
        for (float x = -4.0f; x <= 4.0f; x += step) {
            const float p[3] = {x, y, kWall};
            colmap::addPoint(points, p, grey);
        }
    return points;
}

TEST(SurfaceSeedsTest, TexturedSurfacesWithoutSparsePointsAreFoundAtTheirDepth) {
    struct Case {
        const char* name;
        Wall wall;
        float pointStep;  // 0: no sparse points
        bool found;
    };
    const Case cases[] = {
        {"a textured wall no sparse point holds", Wall::Blocks, 0.0f, true},
        {"a wall of one grey: no depth fits better than another", Wall::Flat, 0.0f, false},
        {"stripes along the cameras' motion match at every depth", Wall::Stripes, 0.0f, false},
        {"a wall the sparse points cover", Wall::Blocks, 0.05f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto views = wallViews(c.wall);
        const colmap::Points points = c.pointStep > 0 ? wallPoints(c.pointStep) : colmap::Points{};
        const colmap::Points seeds = surfaceSeeds(views, points, sweepOptions());
        const size_t n = seeds.positions.size() / 3;
        ASSERT_EQ(seeds.colors.size(), 3 * n);
        if (!c.found) {
            EXPECT_EQ(n, 0u);
            continue;
        }
        EXPECT_GT(n, 100u);
        size_t onWall = 0;
        for (size_t i = 0; i < n; ++i) onWall += std::fabs(seeds.positions[3 * i + 2] - kWall) < 0.25f;
        EXPECT_GT(onWall, n * 9 / 10);
    }
}

TEST(SurfaceSeedsTest, ViewsThatCannotTellDepthGiveNone) {
    // Every view shows the same ramp, as content at infinity would: it fits
    // every depth its patches can be tried at, fewest near the borders.
    std::vector<std::unique_ptr<TrainingView>> ramps;
    for (float x : {-0.5f, 0.0f, 0.5f}) ramps.push_back(wallView(x, 0.0f, Wall::Flat));
    for (auto& v : ramps)
        for (int py = 0; py < kHeight; ++py)
            for (int px = 0; px < kWidth; ++px)
                for (int c = 0; c < 3; ++c)
                    v->image.pixels[3 * (static_cast<size_t>(py) * kWidth + px) + c] =
                        static_cast<uint8_t>(px * 3 + py);
    EXPECT_TRUE(surfaceSeeds(ramps, {}, sweepOptions()).positions.empty());

    std::vector<std::unique_ptr<TrainingView>> views;
    views.push_back(wallView(0.0f, 0.0f, Wall::Blocks));
    views.push_back(wallView(0.2f, 0.0f, Wall::Blocks));
    EXPECT_TRUE(surfaceSeeds(views, {}, sweepOptions()).positions.empty());
    // A third camera turned away does not count as a neighbour.
    auto turned = wallView(0.4f, 0.0f, Wall::Blocks);
    turned->camera.R[0] = -1.0f;
    turned->camera.R[8] = -1.0f;
    views.push_back(std::move(turned));
    EXPECT_TRUE(surfaceSeeds(views, {}, sweepOptions()).positions.empty());
}

}  // namespace
}  // namespace vexa::gs

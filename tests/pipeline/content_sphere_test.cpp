// The content a scene is framed on: the bulk of its splats, without the far
// shell of sky splats a trained scene may carry, however many it holds.
#include "pipeline/content_sphere.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace vexa {
namespace {

constexpr float kCube[3] = {2.0f, -1.0f, 3.0f};  // the centre of the unit cube of content

struct Scene {
    std::vector<float> positions;
    std::mt19937 random{7};

    void add(float x, float y, float z) { positions.insert(positions.end(), {x, y, z}); }
    void cube(int count) {
        std::uniform_real_distribution<float> side(-0.5f, 0.5f);
        for (int i = 0; i < count; ++i) add(kCube[0] + side(random), kCube[1] + side(random), kCube[2] + side(random));
    }
    // `count` splats on a sphere of `radius` around `centre`; only its upper
    // half (y below the centre: COLMAP's up is -y) when `sky`.
    void shell(int count, const float centre[3], float radius, bool sky) {
        std::normal_distribution<float> normal;
        for (int i = 0; i < count; ++i) {
            float d[3] = {normal(random), normal(random), normal(random)};
            const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            if (sky) d[1] = -std::fabs(d[1]);
            add(centre[0] + radius * d[0] / length, centre[1] + radius * d[1] / length,
                centre[2] + radius * d[2] / length);
        }
    }
    // `count` strays anywhere out to `reach` from the cube.
    void strays(int count, float reach) {
        std::uniform_real_distribution<float> any(-reach, reach);
        for (int i = 0; i < count; ++i) add(kCube[0] + any(random), kCube[1] + any(random), kCube[2] + any(random));
    }
};

TEST(ContentSphere, TheContentWithoutAFarShellOrStrays) {
    constexpr int kContent = 4000;
    const float origin[3] = {0, 0, 0};
    struct Row {
        const char* name;
        int shell;  // splats on the sphere of radius 50
        const float* shellCentre;
        bool sky;
        int strays;
    };
    const std::vector<Row> rows = {
        {"content alone", 0, kCube, false, 0},
        {"a few per cent of shell", kContent * 3 / 100, kCube, false, 0},
        {"half as much shell", kContent / 2, kCube, false, 0},
        {"as much shell", kContent, kCube, false, 0},
        {"twice the shell", 2 * kContent, kCube, false, 0},
        {"three times the shell", 3 * kContent, kCube, false, 0},
        {"three times the shell, centred apart", 3 * kContent, origin, false, 0},
        {"three times the shell, sky only", 3 * kContent, kCube, true, 0},
        {"far strays", 0, kCube, false, kContent / 50},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scene scene;
        scene.cube(kContent);
        scene.shell(row.shell, row.shellCentre, 50.0f, row.sky);
        scene.strays(row.strays, 100.0f);
        const std::optional<ContentSphere> sphere = contentSphere(scene.positions.data(), scene.positions.size() / 3);
        ASSERT_TRUE(sphere.has_value());
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(sphere->centre[a], kCube[a], 0.1f) << "axis " << a;
        // The cube's corners are 0.87 from its centre; its bulk lies within.
        EXPECT_GT(sphere->radius, 0.6f);
        EXPECT_LT(sphere->radius, 0.87f);
    }
}

TEST(ContentSphere, FewOrNoUsableSplats) {
    EXPECT_FALSE(contentSphere(nullptr, 0).has_value());
    const float broken[6] = {NAN, 0, 0, 1, INFINITY, 2};
    EXPECT_FALSE(contentSphere(broken, 2).has_value());
    const float one[6] = {NAN, 0, 0, 1, 2, 3};
    const std::optional<ContentSphere> single = contentSphere(one, 2);
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ(single->centre[0], 1);
    EXPECT_EQ(single->centre[2], 3);
    EXPECT_EQ(single->radius, 0);
}

}  // namespace
}  // namespace vexa

// The content a scene is framed on: the bulk of its splats, without the far
// shell of sky splats a trained scene may carry, however many it holds.
#include "pipeline/content_sphere.h"

#include <gtest/gtest.h>

#include <array>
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
    // `count` splats on the ground (y = 0.5 below the cube's centre, COLMAP's
    // up being -y) between `inner` and `outer` from the cube's axis, thinning
    // out as 1 / distance like ground seen from the cube's side.
    void ground(int count, float inner, float outer) {
        std::uniform_real_distribution<float> unit(0, 1);
        for (int i = 0; i < count; ++i) {
            const float r = inner * std::pow(outer / inner, unit(random)), a = 6.2831853f * unit(random);
            add(kCube[0] + r * std::cos(a), kCube[1] + 0.5f, kCube[2] + r * std::sin(a));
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

// A trained outdoor scene: ground going on thinly from the content to the
// sky, and a thick sky shell holding most of the splats. The sphere holds
// the content, not the sky; the far content begins beyond the ground, by
// the sky, and up points to the sky.
TEST(ContentSphere, ContentWithinGroundAndAThickSky) {
    Scene scene;
    scene.cube(3000);
    scene.ground(600, 1.0f, 30.0f);
    for (float radius = 45; radius <= 90; radius += 5) scene.shell(800, kCube, radius, true);
    const std::optional<ContentSphere> sphere = contentSphere(scene.positions.data(), scene.positions.size() / 3);
    ASSERT_TRUE(sphere.has_value());
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(sphere->centre[a], kCube[a], 0.15f) << "axis " << a;
    EXPECT_GT(sphere->radius, 0.6f);
    EXPECT_LT(sphere->radius, 1.5f);
    EXPECT_GT(sphere->clear, 3 * sphere->radius);
    EXPECT_LE(sphere->clear, 45);
}

// The up direction: the normal of a flat scene, on the side of its sky, else
// of -y; -y when the scene is not flat.
TEST(ContentSphere, UpIsTheGroundsNormalOnTheSideOfTheSky) {
    struct Row {
        const char* name;
        float tilt;  // of the ground about the z axis, radians
        float side;  // the sky lies on this side along y (0: no sky)
        bool flat;   // the content is a disc, else a cube
        bool tower;  // a tower stands on the disc, off its middle
        float upY;   // the expected up direction's y before the tilt: 0 for -y unturned
    };
    const Row rows[] = {
        {"level ground, sky above -y", 0, -1, true, false, -1},
        {"level ground, sky along +y", 0, 1, true, false, 1},
        {"tilted ground, sky above", 0.35f, -1, true, false, -1},
        {"tilted ground without a sky", 0.35f, 0, true, false, -1},
        {"a tower on tilted ground", 0.35f, -1, true, true, -1},
        {"a cube: no plane", 0.35f, -1, false, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::mt19937 random{3};
        std::uniform_real_distribution<float> unit(0, 1);
        std::normal_distribution<float> normal;
        std::vector<float> positions;
        const float c = std::cos(row.tilt), s = std::sin(row.tilt);
        // Turned about z by the tilt.
        const auto add = [&](float x, float y, float z) {
            positions.insert(positions.end(), {c * x - s * y, s * x + c * y, z});
        };
        for (int i = 0; i < 4000; ++i) {
            if (row.flat) {
                const float r = 2 * std::sqrt(unit(random)), a = 6.2831853f * unit(random);
                add(r * std::cos(a), 0.1f * (unit(random) - 0.5f), r * std::sin(a));
            } else {
                add(unit(random) - 0.5f, unit(random) - 0.5f, unit(random) - 0.5f);
            }
        }
        // The tower rises on the sky's side of the ground.
        for (int i = 0; row.tower && i < 1500; ++i)
            add(1.2f + 0.5f * unit(random), row.side * 1.5f * unit(random), 0.5f * (unit(random) - 0.5f));
        for (int i = 0; row.side != 0 && i < 3000; ++i) {
            float d[3] = {normal(random), normal(random), normal(random)};
            const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            d[1] = row.side * std::fabs(d[1]);
            add(40 * d[0] / length, 40 * d[1] / length, 40 * d[2] / length);
        }
        const std::optional<ContentSphere> sphere = contentSphere(positions.data(), positions.size() / 3);
        ASSERT_TRUE(sphere.has_value());
        const float want[3] = {row.upY == 0 ? 0.0f : -s * row.upY, row.upY == 0 ? -1.0f : c * row.upY, 0.0f};
        const float agreement = sphere->up[0] * want[0] + sphere->up[1] * want[1] + sphere->up[2] * want[2];
        EXPECT_GT(agreement, std::cos(0.05f)) << sphere->up[0] << " " << sphere->up[1] << " " << sphere->up[2];
    }
}

// A room is told from a yard by a ceiling over its floor or by walls all
// round at its middle height, and by no sky above: not objects on open
// ground, nor walls around a yard under a sky. The floor and the top are
// measured along up.
TEST(ContentSphere, ARoomHasACeilingOrWallsAndNoSky) {
    struct Row {
        const char* name;
        bool ceiling, walls, objects, sky;
        bool enclosed;
    };
    const Row rows[] = {
        {"a furnished room", true, true, true, false, true},
        {"an empty room", true, true, false, false, true},
        {"a room without its ceiling", false, true, true, false, true},
        {"a walled yard under a sky", false, true, true, true, false},
        {"objects on open ground", false, false, true, false, false},
        {"objects on open ground under a sky", false, false, true, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A 10 x 3 x 8 room with its floor at y = 0, up being -y.
        std::mt19937 random{5};
        std::uniform_real_distribution<float> unit(0, 1);
        std::vector<float> positions;
        const auto patch = [&](int count, auto point) {
            for (int i = 0; i < count; ++i) {
                const std::array<float, 3> p = point(unit(random), unit(random));
                positions.insert(positions.end(), p.begin(), p.end());
            }
        };
        patch(1600, [](float a, float b) { return std::array<float, 3>{10 * a - 5, 0, 8 * b - 4}; });
        if (row.ceiling) patch(1600, [](float a, float b) { return std::array<float, 3>{10 * a - 5, -3, 8 * b - 4}; });
        if (row.walls) {
            for (const float x : {-5.0f, 5.0f})
                patch(480, [x](float a, float b) { return std::array<float, 3>{x, -3 * a, 8 * b - 4}; });
            for (const float z : {-4.0f, 4.0f})
                patch(600, [z](float a, float b) { return std::array<float, 3>{10 * a - 5, -3 * b, z}; });
        }
        if (row.objects) {
            // A table and a cabinet.
            patch(300, [](float a, float b) { return std::array<float, 3>{2 * a - 1, -0.8f, 1.2f * b - 0.6f}; });
            patch(300, [](float a, float b) { return std::array<float, 3>{3.5f + a, -2 * b, -3.5f + 0.5f * a}; });
        }
        if (row.sky) {
            std::normal_distribution<float> normal;
            for (int i = 0; i < 2500; ++i) {
                float d[3] = {normal(random), -std::fabs(normal(random)), normal(random)};
                const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                positions.insert(positions.end(), {60 * d[0] / length, 60 * d[1] / length, 60 * d[2] / length});
            }
        }
        const std::optional<ContentSphere> sphere = contentSphere(positions.data(), positions.size() / 3);
        ASSERT_TRUE(sphere.has_value());
        EXPECT_EQ(sphere->enclosed, row.enclosed);
        EXPECT_NEAR(sphere->up[1], -1, 1e-3);
        // Heights from the centre along up: the floor at y = 0, the top of
        // the walls or the ceiling at -3.
        EXPECT_NEAR(sphere->floor, sphere->centre[1], 0.1f);
        if (!row.walls) continue;
        EXPECT_NEAR(sphere->ceiling, sphere->centre[1] + 3, 0.25f);
        EXPECT_GT(sphere->across, 3.0f);
    }
}

// Scenes of any size are framed on their content: the sphere follows the
// scale of the splats, and a scene of one point takes its size from the splats.
TEST(ContentSphere, ScenesOfOddSizes) {
    struct Row {
        const char* name;
        size_t count;
        float side;       // of the cube the splats fill; 0: all at one point
        float logScale;   // of every splat
        float low, high;  // the radius expected
    };
    const Row rows[] = {
        {"a unit cube", 3000, 1, std::log(0.01f), 0.6f, 0.87f},
        {"a cube of 2e-5", 3000, 2e-5f, std::log(1e-7f), 1.2e-5f, 1.74e-5f},
        {"a cube of 2e5", 3000, 2e5f, std::log(1e3f), 1.2e5f, 1.74e5f},
        {"2000 splats at one point", 2000, 0, std::log(0.02f), 0.06f * 0.999f, 0.06f * 1.001f},
        {"a single splat", 1, 0, std::log(0.5f), 1.5f * 0.999f, 1.5f * 1.001f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::mt19937 random{5};
        std::uniform_real_distribution<float> side(-0.5f, 0.5f);
        std::vector<float> positions, scales(3 * row.count, row.logScale);
        for (size_t i = 0; i < row.count; ++i)
            positions.insert(positions.end(),
                             {3 + row.side * side(random), 1 + row.side * side(random), row.side * side(random)});
        const std::optional<ContentSphere> sphere = contentSphere(positions.data(), row.count, scales.data());
        ASSERT_TRUE(sphere.has_value());
        EXPECT_GT(sphere->radius, row.low);
        EXPECT_LT(sphere->radius, row.high);
        EXPECT_NEAR(sphere->centre[0], 3, 0.1 * row.side + 1e-6);
        EXPECT_TRUE(std::isinf(sphere->clear));
    }
}

TEST(ContentSphere, FewOrNoUsableSplats) {
    EXPECT_FALSE(contentSphere(nullptr, 0).has_value());
    const float broken[6] = {NAN, 0, 0, 1, INFINITY, 2};
    EXPECT_FALSE(contentSphere(broken, 2).has_value());
    // One usable point without a size still has a sphere to frame.
    const float one[6] = {NAN, 0, 0, 1, 2, 3};
    const std::optional<ContentSphere> single = contentSphere(one, 2);
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ(single->centre[0], 1);
    EXPECT_EQ(single->centre[2], 3);
    EXPECT_GT(single->radius, 0);
}

}  // namespace
}  // namespace vexa

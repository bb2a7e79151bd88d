/*
 * Pins down the self-test's generated inputs and its result printer. Random draws are compared
 * with the standard library's, and the scene test then replays the same draws by hand to predict
 * the first splat, so the order of draws is part of what is checked. The image test recomputes one
 * pixel from its formula, and the report test captures standard output.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "selftest/report.h"
#include "selftest/test_data.h"

using namespace vexa::gs;

TEST(SelftestData, DrawsMatchTheStandardUniformDistribution) {
    // The explicit draw is the float distribution over [-1, 1) driven by MT19937.
    std::mt19937 a(1234), b(1234);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    // Both generators start from one seed and must stay in step: a draw that took a different
    // number of values from its generator would upset the later comparisons too. Comparing bytes
    // allows no rounding difference.
    for (int i = 0; i < 100000; ++i) {
        const float mine = uniformDraw(a), theirs = dist(b);
        ASSERT_EQ(std::memcmp(&mine, &theirs, sizeof mine), 0) << "draw " << i;
        ASSERT_GE(mine, -1.0f);
        ASSERT_LT(mine, 1.0f);
    }
}

TEST(SelftestData, RandomScenesAreReproducibleAndInFrontOfTheCamera) {
    const TestScene s1 = makeRandomScene(50, 64, 48, 99);
    const TestScene s2 = makeRandomScene(50, 64, 48, 99);
    const TestScene other = makeRandomScene(50, 64, 48, 100);
    for (size_t g = 0; g < 6; ++g) {
        ASSERT_EQ(s1.splats.group(g).size(), 50 * kGroupFloats[g]);
        EXPECT_EQ(std::memcmp(s1.splats.group(g).data(), s2.splats.group(g).data(), s1.splats.group(g).size() * 4), 0);
    }
    EXPECT_NE(s1.splats.means, other.splats.means);
    EXPECT_EQ(s1.splats.shDegree, 3);

    const Camera& cam = s1.camera;
    EXPECT_FLOAT_EQ(cam.fx, 57.6f);
    EXPECT_FLOAT_EQ(cam.fy, 57.6f);
    // The principal point is off the middle of the 64 x 48 image, by 3 to the right and 2 up.
    EXPECT_FLOAT_EQ(cam.cx, 35.0f);
    EXPECT_FLOAT_EQ(cam.cy, 22.0f);

    // First splat by hand from the generator: z, y, x, then three log-scales.
    std::mt19937 rng(99);
    // A draw u in [-1, 1) gives a depth in [3, 6), the range the loop below checks for each splat.
    const float z = ((uniformDraw(rng) + 1.0f) * 1.5f) + 3.0f;
    const float y = 0.9f * uniformDraw(rng);
    const float x = 1.2f * uniformDraw(rng);
    const float* P = s1.splats.means.data();
    const float camPoint[3] = {x, y, z};
    for (int r = 0; r < 3; ++r) {
        const float c = cam.R[3 * r] * P[0] + cam.R[3 * r + 1] * P[1] + cam.R[3 * r + 2] * P[2] + cam.t[r];
        EXPECT_NEAR(c, camPoint[r], 1e-5f);
    }
    // This takes the fourth draw, so it must follow z, y and x. The scale before the logarithm
    // lies in [0.05, 0.29).
    EXPECT_EQ(s1.splats.scales[0], std::log((uniformDraw(rng) + 1.0f) * 0.12f + 0.05f));
    for (size_t i = 0; i < 50; ++i) {
        const float* q = &s1.splats.means[3 * i];
        const float zc = cam.R[6] * q[0] + cam.R[7] * q[1] + cam.R[8] * q[2] + cam.t[2];
        EXPECT_GE(zc, 3.0f - 1e-4f);
        EXPECT_LT(zc, 6.0f + 1e-4f);
    }
}

TEST(SelftestData, TestImage) {
    const ImageRGB one = makeTestImage(1, 1);
    ASSERT_EQ(one.pixels.size(), 3u);
    EXPECT_EQ(one.pixels[0], 127);
    EXPECT_EQ(one.pixels[1], 127);
    EXPECT_EQ(one.pixels[2], 127);

    const ImageRGB img = makeTestImage(64, 48);
    ASSERT_EQ(img.pixels.size(), 64u * 48u * 3u);
    // Pixel (x 10, y 5): b = 0.35, c = 1.3.
    const uint8_t* p = &img.pixels[(5 * 64 + 10) * 3];
    // The cast truncates: the third channel comes to about 37.5 and is stored as 37.
    EXPECT_EQ(p[0], static_cast<int>(100 * std::sin(3 * 0.35 + 1.3) + 127));
    EXPECT_EQ(p[1], static_cast<int>(100 * std::sin(2 * 1.3 + 2 * 0.35) + 127));
    EXPECT_EQ(p[2], static_cast<int>(100 * std::sin(3 * 1.3 + 0.35) + 127));
    for (uint8_t v : img.pixels) {
        // A sine times 100 around 127 stays within 27 to 227, so no value wraps in a byte.
        EXPECT_GE(v, 27);
        EXPECT_LE(v, 227);
    }
}

TEST(SelftestReport, PrintsMarksAndCountsFailures) {
    // The counter is shared, so only its change is checked; the deliberate failure leaves it one
    // higher.
    const int before = failureCount;
    testing::internal::CaptureStdout();
    report(true, "fine");
    report(false, "broken");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "  [ OK ] fine\n  [FAIL] broken\n");
    EXPECT_EQ(failureCount, before + 1);
}

/*
 * Checks how sparse points become the starting splats of a training run, and the random streams
 * beneath that. Each test feeds small clouds to the initialiser and compares the stored fields,
 * where size is a log and opacity a logit. Sizes are held against a slow, independent neighbour
 * search; the other expectations are worked out by hand. Clouds and subsets are drawn from fixed
 * seeds, so a failure repeats exactly. The counts test carries one options object from case to
 * case, so the order of its blocks matters.
 */
#include "train/init_splats.h"
#include "train/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vexa::gs {
namespace {

// One generator state runs through positions and colours alike, so a seed fixes the whole cloud;
// coordinates span -2 to 2.
colmap::Points cloud(size_t n, uint64_t seed) {
    colmap::Points p;
    uint64_t rng = seed;
    for (size_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) p.positions.push_back(static_cast<float>(uniform01(rng) * 4.0 - 2.0));
        for (int c = 0; c < 3; ++c) p.colors.push_back(static_cast<uint8_t>(splitMix64(rng) % 256));
    }
    return p;
}

// Mean distance to the three nearest other points, by brute force, then the
// 90th-percentile clamp, like the initialiser.
std::vector<float> bruteForceDistances(const std::vector<float>& pos) {
    // Needs at least one point, since n - 1 is unsigned.
    const size_t n = pos.size() / 3;
    std::vector<float> d(n);
    for (size_t i = 0; i < n; ++i) {
        std::vector<float> sq;
        for (size_t j = 0; j < n; ++j) {
            // Skips by index, not by zero distance, so a duplicate still counts as a neighbour at
            // distance 0.
            if (j == i) continue;
            float s = 0;
            for (int c = 0; c < 3; ++c) s += (pos[3 * j + c] - pos[3 * i + c]) * (pos[3 * j + c] - pos[3 * i + c]);
            sq.push_back(s);
        }
        std::sort(sq.begin(), sq.end());
        float sum = 0;
        // With fewer than three neighbours the sum is still divided by 3, and the 1e-4 floor keeps
        // the later logarithm finite.
        for (size_t k = 0; k < std::min<size_t>(3, sq.size()); ++k) sum += std::sqrt(sq[k]);
        d[i] = std::max(sum / 3.0f, 1e-4f);
    }
    std::vector<float> s = d;
    std::sort(s.begin(), s.end());
    // Interpolates between ranks: for 1502 points t is 1350.9, so x lies nine tenths of the way
    // from s[1350] to s[1351]. The min on h + 1 keeps a single point in range.
    const double t = (n - 1) * 0.9;
    const size_t h = static_cast<size_t>(t);
    const float x = s[h] + (s[std::min(h + 1, n - 1)] - s[h]) * static_cast<float>(t - h);
    for (float& v : d) v = std::min(v, x);
    return d;
}

TEST(RandomTest, SplitMixStreams) {
    uint64_t a = 0;
    EXPECT_EQ(splitMix64(a), 0xE220A8397B1DCDAFull);  // the published first output for seed 0
    EXPECT_EQ(a, 0x9E3779B97F4A7C15ull);
    uint64_t b = 7, c = 7;
    normalRandom(b);
    splitMix64(c);
    splitMix64(c);
    EXPECT_EQ(b, c);  // two steps per normal number
    double sum = 0, sq = 0;
    uint64_t r = 42;
    for (int i = 0; i < 20000; ++i) {
        const double g = normalRandom(r);
        sum += g, sq += g * g;
    }
    // The standard error of the mean is about 0.007 here and that of the mean square 0.01, so both
    // tolerances leave at least four of them.
    EXPECT_NEAR(sum / 20000, 0.0, 0.03);
    EXPECT_NEAR(sq / 20000, 1.0, 0.05);
}

TEST(InitSplatsTest, KdTreeDistancesMatchBruteForce) {
    // Duplicates and a far outlier as well as a random cloud.
    colmap::Points points = cloud(1500, 3);
    // Point 1500 repeats point 0, and the outlier added below becomes point 1501.
    for (int c = 0; c < 3; ++c) points.positions.push_back(points.positions[c]);
    points.colors.insert(points.colors.end(), {1, 2, 3});
    points.positions.insert(points.positions.end(), {500.0f, 0.0f, 0.0f});
    points.colors.insert(points.colors.end(), {4, 5, 6});

    InitOptions options;
    options.count = 100000;
    const HostSplats splats = initializeFromPoints(points, options);
    ASSERT_EQ(splats.count, 1502u);
    const std::vector<float> expected = bruteForceDistances(points.positions);
    for (size_t i = 0; i < splats.count; ++i) {
        ASSERT_NEAR(splats.scales[3 * i], std::log(expected[i]), 1e-5) << i;
        EXPECT_EQ(splats.scales[3 * i], splats.scales[3 * i + 2]);
        // Splats keep the order of the points, which the comparison by index relies on.
        EXPECT_EQ(splats.means[3 * i], points.positions[3 * i]);
    }
    // The outlier is clamped to the 90th percentile, so it is not the largest.
    const float outlier = splats.scales[3 * 1501];
    // Its nearest neighbours are at least 498 away, so without the clamp its size would exceed
    // 400.
    EXPECT_LT(outlier, std::log(400.0f));
}

TEST(InitSplatsTest, SplatFields) {
    colmap::Points two;
    two.positions = {0, 0, 0, 3, 0, 0};
    two.colors = {255, 255, 255, 0, 0, 0};
    InitOptions options;
    // Two points count as sparse; with filling on, random splats would join them.
    options.randomIfSparse = false;
    options.scaleFactor = 2.0f;
    options.initialOpacity = 0.1f;
    options.count = 10;
    HostSplats s = initializeFromPoints(two, options);
    ASSERT_EQ(s.count, 2u);
    EXPECT_EQ(s.shDegree, 3);
    EXPECT_NEAR(s.scales[0], std::log(2.0f), 1e-6);  // (3 + 0 + 0) / 3 = 1, times 2
    // White gives (1 - 0.5) / 0.2820948 = 1.7724539, and black the negative.
    EXPECT_NEAR(s.shDc[0], 1.7724539f, 1e-6);
    EXPECT_NEAR(s.shDc[3], -1.7724539f, 1e-6);
    // ln(0.1 / 0.9).
    EXPECT_FLOAT_EQ(s.opacity[0], -2.1972246f);
    EXPECT_EQ(s.quats[0], 1.0f);
    EXPECT_EQ(s.quats[1], 0.0f);
    EXPECT_EQ(s.shRest.size(), 90u);
    EXPECT_TRUE(std::all_of(s.shRest.begin(), s.shRest.end(), [](float v) { return v == 0; }));

    const struct {
        float opacity;
        // Opacity is clamped to 1e-6 from either end. The two limits differ in size because 1 -
        // 1e-6 rounds in float to about 1 - 1.0133e-6.
        float logit;
    } logits[] = {{0.0f, -13.8155f}, {1.0f, 13.802318f}, {0.5f, 0.0f}};
    colmap::Points one;
    one.positions = {1, 2, 3};
    one.colors = {0, 0, 0};
    for (const auto& l : logits) {
        options.initialOpacity = l.opacity;
        options.scaleFactor = 1.0f;
        s = initializeFromPoints(one, options);
        ASSERT_EQ(s.count, 1u);
        EXPECT_NEAR(s.opacity[0], l.logit, 1e-4);
        EXPECT_NEAR(s.scales[0], -9.2103f, 1e-4);  // a lone point: 1e-4
    }
}

TEST(InitSplatsTest, CountsFillersAndSubsets) {
    InitOptions options;
    options.randomIfSparse = false;
    EXPECT_EQ(initializeFromPoints({}, options).count, 0u);

    options.randomIfSparse = true;
    options.count = 5;
    // A zero radius still yields a tiny spread around the centre, within 0.0011.
    options.radius = 0;
    options.center[0] = 10;
    HostSplats fill = initializeFromPoints({}, options);
    ASSERT_EQ(fill.count, 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_LE(std::abs(fill.means[3 * i] - 10.0f), 0.0011f);
        // Fillers are mid-grey: (128 / 255 - 0.5) / 0.2820948 = 0.0069508.
        EXPECT_NEAR(fill.shDc[3 * i], 0.0069508f, 1e-6);
    }

    const colmap::Points fifty = cloud(50, 9);
    options.count = 100000;
    options.radius = 1;
    // The fill adds 10000 splats to the 50 points and stops there, though count allows more;
    // exactCount below fills up to count.
    EXPECT_EQ(initializeFromPoints(fifty, options).count, 10050u);
    options.exactCount = true;
    const HostSplats exact = initializeFromPoints(fifty, options);
    EXPECT_EQ(exact.count, 100000u);
    EXPECT_EQ(exact.means[0], fifty.positions[0]);  // real points keep their place

    // A Vanilla start keeps every point of a sparse cloud beside the fill.
    const struct {
        // Below 100 points the start is points + 10000, limited by the cap, and it is at least 1
        // even when the cap is 0.
        uint64_t points, cap, start;
    } starts[] = {{0, 100000, 10000}, {1, 100000, 10001}, {50, 100000, 10050}, {99, 100000, 10099}, {100, 100000, 100},
                  {50, 500, 500},     {0, 0, 1}};
    for (const auto& c : starts) EXPECT_EQ(vanillaStartCount(c.points, c.cap), c.start) << c.points << " " << c.cap;
    options.exactCount = false;
    options.count = vanillaStartCount(50, 100000);
    const HostSplats start = initializeFromPoints(fifty, options);
    ASSERT_EQ(start.count, 10050u);
    // The first 150 floats are the 50 points in order, so the fill comes after them.
    EXPECT_EQ(std::vector<float>(start.means.begin(), start.means.begin() + 150), fifty.positions);

    // With more points than count, a subset is drawn instead.
    options.count = 100;
    const colmap::Points many = cloud(200, 5);
    const HostSplats subset = initializeFromPoints(many, options);
    ASSERT_EQ(subset.count, 100u);
    const HostSplats again = initializeFromPoints(many, options);
    EXPECT_EQ(subset.means, again.means);  // the seed decides the subset
    // Every splat sits on one of the points.
    for (size_t i = 0; i < 100; ++i) {
        bool found = false;
        for (size_t j = 0; j < 200 && !found; ++j)
            found =
                many.positions[3 * j] == subset.means[3 * i] && many.positions[3 * j + 1] == subset.means[3 * i + 1];
        EXPECT_TRUE(found) << i;
    }
    options.seed = 1;
    EXPECT_NE(initializeFromPoints(many, options).means, subset.means);
}

}  // namespace
}  // namespace vexa::gs

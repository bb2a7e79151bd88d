#include "train/mcmc.h"
#include "train/random.h"
#include "train/splat_edit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <vector>

namespace vexa::gs {
namespace {

float logit(float p) { return std::log(p / (1 - p)); }

// Splats with the given opacities; splat i has mean x = i, log-scales 0.
HostSplats withOpacities(const std::vector<float>& opacity) {
    HostSplats s;
    resizeSplats(s, opacity.size());
    for (size_t i = 0; i < opacity.size(); ++i) {
        s.means[3 * i] = static_cast<float>(i);
        s.quats[4 * i] = 1.0f;
        s.opacity[i] = logit(opacity[i]);
        s.shRest[45 * i + 44] = static_cast<float>(i);
    }
    return s;
}

AdamMoments ones(size_t n) {
    AdamMoments m;
    resizeMoments(m, n);
    for (size_t g = 0; g < 6; ++g) {
        std::fill(m.m[g].begin(), m.m[g].end(), 1.0f);
        std::fill(m.v[g].begin(), m.v[g].end(), 1.0f);
    }
    return m;
}

TEST(McmcTest, SampleByWeight) {
    uint64_t rng = 11, mirror = 11;
    const std::vector<uint64_t> drawn = sampleByWeight({1, 0, 3}, 40000, rng);
    ASSERT_EQ(drawn.size(), 40000u);
    size_t counts[3] = {0, 0, 0};
    for (uint64_t d : drawn) ++counts[d];
    EXPECT_EQ(counts[1], 0u);
    EXPECT_NEAR(counts[0] / 40000.0, 0.25, 0.01);
    EXPECT_NEAR(counts[2] / 40000.0, 0.75, 0.01);
    for (int i = 0; i < 40000; ++i) splitMix64(mirror);
    EXPECT_EQ(rng, mirror);  // one step per draw

    uint64_t untouched = 5;
    EXPECT_TRUE(sampleByWeight({-1, 0}, 3, untouched).empty());
    EXPECT_TRUE(sampleByWeight({}, 3, untouched).empty());
    EXPECT_TRUE(sampleByWeight({1, 2}, 0, untouched).empty());
    EXPECT_EQ(untouched, 5u);
}

TEST(McmcTest, SplitRule) {
    const struct {
        float sigma;
        int copies;
        float opacity;
        float shift;
    } cases[] = {{0.75f, 3, 0.37004f, -0.5493061f},
                 {0.75f, 1, 0.75f, 0.0f},
                 {0.75f, 2, 0.5f, -0.3465736f},
                 {0.75f, 30, 1 - std::pow(0.25f, 1 / 30.0f), std::log(0.2236068f)},
                 {0.9999999f, 1, 0.999999f, 0.0f}};
    for (const auto& c : cases) {
        const SplitRule r = splitRule(c.sigma, c.copies);
        EXPECT_NEAR(sigmoid(r.logit), c.opacity, 1e-5) << c.sigma << " x" << c.copies;
        EXPECT_NEAR(r.logScaleShift, c.shift, 1e-5) << c.sigma << " x" << c.copies;
    }
    EXPECT_FLOAT_EQ(splitRule(0.9999999f, 1).logit, 13.802318f);
    EXPECT_NEAR(splitRule(0.0f, 4).logit, -13.81551f, 1e-4);
}

TEST(McmcTest, SamplingWeights) {
    HostSplats s = withOpacities({0.5f, 0.5f, 0.25f});
    const std::vector<float> w = samplingWeights(s, {4.0f, 1.0f, 2.0f}, {2.0f, 0.0f, 1.0f});
    ASSERT_EQ(w.size(), 3u);
    EXPECT_NEAR(w[0], 0.5f, 1e-6);   // mean 2 = maximum
    EXPECT_NEAR(w[1], 0.25f, 1e-6);  // no hits: the sum is the mean
    EXPECT_NEAR(w[2], 0.25f, 1e-6);
    EXPECT_TRUE(samplingWeights(HostSplats{}, {}, {}).empty());
}

TEST(McmcTest, RelocationMovesDeadSplatsOntoDrawnSources) {
    // Splats 1 and 3 are dead; only splat 2 has weight, so both land on it.
    HostSplats s = withOpacities({0.5f, 0.001f, 0.75f, 0.001f});
    AdamMoments m = ones(4);
    const std::vector<float> weights = {0.0f, 0.9f, 1.0f, 0.9f};
    uint64_t rng = 3;
    EXPECT_EQ(mcmcRelocate(s, m, &weights, rng), 2u);
    const float p = 1 - std::pow(0.25f, 1 / 2.0f);
    for (size_t i : {1, 2, 3}) {
        EXPECT_EQ(s.means[3 * i], 2.0f) << i;
        EXPECT_EQ(s.shRest[45 * i + 44], 2.0f);
        EXPECT_NEAR(sigmoid(s.opacity[i]), p, 1e-5);
        EXPECT_NEAR(s.scales[3 * i], std::log(std::sqrt(0.5f)), 1e-5);
        EXPECT_EQ(m.m[0][3 * i], 0.0f);
        EXPECT_EQ(m.v[5][45 * i], 0.0f);
    }
    EXPECT_EQ(s.means[0], 0.0f);  // splat 0 untouched
    EXPECT_EQ(m.m[0][0], 1.0f);

    // No dead, or no live splat: nothing happens, no draw is made.
    for (const std::vector<float>& opacities : {std::vector<float>{0.5f, 0.6f}, std::vector<float>{0.001f, 0.002f}}) {
        HostSplats t = withOpacities(opacities);
        AdamMoments tm = ones(2);
        uint64_t r = 9;
        EXPECT_EQ(mcmcRelocate(t, tm, nullptr, r), 0u);
        EXPECT_EQ(r, 9u);
    }

    // All weights zero: the opacities serve as weights.
    HostSplats z = withOpacities({0.001f, 0.6f});
    AdamMoments zm = ones(2);
    const std::vector<float> zero = {0.0f, 0.0f};
    EXPECT_EQ(mcmcRelocate(z, zm, &zero, rng), 1u);
    EXPECT_EQ(z.means[0], 1.0f);
}

TEST(McmcTest, OversizedSplatsAreRetiredAndRelocated) {
    // Scene scale 10 around the origin: the limit is 1 near it and grows
    // with the distance beyond 10.
    DensifyParams params;
    params.sceneScale = 10.0f;
    params.byDistance = true;
    const struct {
        float x, logScale;
        bool retired;
    } rows[] = {
        {0.0f, std::log(0.9f), false},   // under the limit
        {0.0f, std::log(1.5f), true},    // a large splat among the cameras
        {5.0f, std::log(1.5f), true},    // still within the scene scale
        {40.0f, std::log(3.5f), false},  // far: its limit is 4
        {40.0f, std::log(5.0f), true},
    };
    HostSplats s = withOpacities({0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.9f});
    for (size_t i = 0; i < std::size(rows); ++i) {
        s.means[3 * i] = rows[i].x;
        s.scales[3 * i + 1] = rows[i].logScale;
    }
    EXPECT_EQ(retireOversized(s, params), 3u);
    for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(sigmoid(s.opacity[i]) < 0.005f, rows[i].retired) << i;

    // The next relocation moves them onto live splats.
    AdamMoments m = ones(6);
    uint64_t rng = 5;
    EXPECT_EQ(mcmcRelocate(s, m, nullptr, rng), 3u);
    for (size_t i = 0; i < std::size(rows); ++i)
        if (rows[i].retired) EXPECT_GT(sigmoid(s.opacity[i]), 0.005f) << i;
}

TEST(McmcTest, UnseenSplatsAreRetiredAndRelocated) {
    const struct {
        float weight;  // summed blending weight over the training views, in pixels
        bool retired;
    } rows[] = {{0.0f, true}, {0.49f, true}, {0.5f, false}, {30.0f, false}};
    HostSplats s = withOpacities({0.5f, 0.9f, 0.5f, 0.9f});
    std::vector<float> weights;
    for (const auto& row : rows) weights.push_back(row.weight);
    EXPECT_EQ(retireUnseen(s, weights, 0.5f), 2u);
    for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(sigmoid(s.opacity[i]) < 0.005f, rows[i].retired) << i;
    EXPECT_EQ(retireUnseen(s, weights, 0.5f), 0u);  // already dead

    AdamMoments m = ones(4);
    uint64_t rng = 3;
    EXPECT_EQ(mcmcRelocate(s, m, nullptr, rng), 2u);
    for (size_t i = 0; i < std::size(rows); ++i) EXPECT_GT(sigmoid(s.opacity[i]), 0.005f) << i;
}

// Room for the halves within the budget: the splats that draw least, among
// those not halved, go with their scores; the rest keep their order.
TEST(McmcTest, RoomForHalvesGoesFromTheSplatsThatDrawLeast) {
    const struct {
        const char* what;
        std::vector<float> score;
        uint64_t budget;
        std::vector<float> kept;  // means' x after
    } cases[] = {
        {"nothing to halve", {0, 0, 0, 0}, 4, {0, 1, 2, 3}},
        {"one to halve, no room: the least drawing goes", {0, 0, 9, 0}, 4, {0, 2, 3}},
        {"two to halve, room for one", {9, 0, 9, 0}, 5, {0, 2, 3}},
        {"room for all", {9, 0, 9, 0}, 6, {0, 1, 2, 3}},
        {"all halved: nothing can go", {9, 9, 9, 9}, 4, {0, 1, 2, 3}},
    };
    const std::vector<float> weights = {5.0f, 1.0f, 0.5f, 7.0f};  // pixels drawn
    for (const auto& c : cases) {
        HostSplats s = withOpacities({0.5f, 0.5f, 0.5f, 0.5f});
        AdamMoments m = ones(4);
        std::vector<float> score = c.score;
        EXPECT_EQ(makeRoomForHalves(s, m, score, 0.5f, weights, c.budget), 4 - c.kept.size()) << c.what;
        ASSERT_EQ(s.count, c.kept.size()) << c.what;
        ASSERT_EQ(m.m[0].size(), 3 * c.kept.size()) << c.what;
        ASSERT_EQ(score.size(), c.kept.size()) << c.what;
        for (size_t k = 0; k < c.kept.size(); ++k) {
            EXPECT_EQ(s.means[3 * k], c.kept[k]) << c.what << " " << k;
            EXPECT_EQ(score[k], c.score[static_cast<size_t>(c.kept[k])]) << c.what << " " << k;
        }
    }
}

TEST(McmcTest, GrowthAddsCopiesUpToTheTarget) {
    HostSplats s = withOpacities({0.75f, 0.5f});
    AdamMoments m = ones(2);
    uint64_t rng = 1;
    EXPECT_EQ(mcmcAdd(s, m, 2, nullptr, rng), 2u);
    EXPECT_EQ(rng, 1u);

    const std::vector<float> weights = {1.0f, 0.0f};  // floored at 1e-8: splat 1 is practically never drawn
    EXPECT_EQ(mcmcAdd(s, m, 3, &weights, rng), 3u);
    ASSERT_EQ(s.count, 3u);
    EXPECT_EQ(s.means.size(), 9u);
    EXPECT_EQ(m.m[5].size(), 135u);
    // One draw counts as two copies: both end at opacity 0.5, shrunk by sqrt(1/2).
    for (size_t i : {0, 2}) {
        EXPECT_NEAR(sigmoid(s.opacity[i]), 0.5f, 1e-5);
        EXPECT_NEAR(s.scales[3 * i], -0.3465736f, 1e-5);
        EXPECT_EQ(m.m[1][3 * i], 0.0f);
    }
    EXPECT_EQ(s.means[3 * 2], 0.0f);
    EXPECT_NEAR(sigmoid(s.opacity[1]), 0.5f, 1e-6);  // splat 1 untouched
    EXPECT_EQ(m.m[1][3], 1.0f);

    HostSplats empty;
    AdamMoments none;
    EXPECT_EQ(mcmcAdd(empty, none, 10, nullptr, rng), 0u);
}

}  // namespace
}  // namespace vexa::gs

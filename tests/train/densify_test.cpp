#include "train/densify.h"
#include "train/random.h"
#include "train/splat_edit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vexa::gs {
namespace {

// n opaque, small, unrotated splats; splat i has mean x = i and colour i.
HostSplats smallSplats(size_t n) {
    HostSplats s;
    resizeSplats(s, n);
    for (size_t i = 0; i < n; ++i) {
        s.means[3 * i] = static_cast<float>(i);
        for (int c = 0; c < 3; ++c) s.scales[3 * i + c] = std::log(0.001f);
        s.quats[4 * i] = 1.0f;
        s.opacity[i] = 2.0f;
        s.shDc[3 * i] = static_cast<float>(i);
    }
    return s;
}

AdamMoments numberedMoments(size_t n) {
    AdamMoments m;
    resizeMoments(m, n);
    for (size_t g = 0; g < 6; ++g)
        for (size_t i = 0; i < n * kGroupFloats[g]; ++i)
            m.m[g][i] = m.v[g][i] = 1.0f + static_cast<float>(i / kGroupFloats[g]);
    return m;
}

DensifyParams params(float sceneScale = 1.0f, uint64_t cap = 0) {
    DensifyParams p;
    p.sceneScale = sceneScale;
    p.cap = cap;
    return p;
}

TEST(DensifyTest, CandidatesByMeanGradient) {
    const struct {
        float sum, hits;
        bool densified;
    } cases[] = {{3e-4f, 0, true},
                 {3e-4f, 2, false},
                 {5e-4f, 2, true},
                 {2e-4f, 1, false},
                 {std::numeric_limits<float>::quiet_NaN(), 1, false}};
    for (const auto& c : cases) {
        HostSplats s = smallSplats(1);
        AdamMoments m = numberedMoments(1);
        uint64_t rng = 1;
        const DensifyResult r = densifyVanilla(s, m, {c.sum}, {c.hits}, {}, params(), rng);
        EXPECT_EQ(r.cloned, c.densified ? 1u : 0u) << c.sum << " / " << c.hits;
        EXPECT_EQ(s.count, c.densified ? 2u : 1u);
    }
}

TEST(DensifyTest, CloneOrSplitBySize) {
    const float limit = 0.01f * 2.2f;
    const float atLimit = std::log(limit);
    const struct {
        float logScale;
        bool cloned;
    } cases[] = {{std::log(0.02f), true}, {std::log(0.03f), false}, {atLimit, std::exp(atLimit) <= limit}};
    for (const auto& c : cases) {
        HostSplats s = smallSplats(1);
        s.scales[1] = c.logScale;  // the largest axis decides
        AdamMoments m = numberedMoments(1);
        uint64_t rng = 3;
        const DensifyResult r = densifyVanilla(s, m, {1.0f}, {1.0f}, {}, params(2.2f), rng);
        EXPECT_EQ(r.cloned, c.cloned ? 1u : 0u);
        EXPECT_EQ(r.split, c.cloned ? 0u : 1u);
        EXPECT_EQ(s.count, 2u);
    }
}

TEST(DensifyTest, CapKeepsTheLargestGradients) {
    HostSplats s = smallSplats(1000);
    AdamMoments m = numberedMoments(1000);
    std::vector<float> sum(1000, 0.0f), hits(1000, 1.0f);
    const float grads[5] = {5e-4f, 9e-4f, 3e-4f, 9e-4f, 7e-4f};
    for (int i = 0; i < 5; ++i) sum[i] = grads[i];
    uint64_t rng = 1;
    const DensifyResult r = densifyVanilla(s, m, sum, hits, {}, params(1.0f, 1002), rng);
    EXPECT_EQ(r.cloned, 2u);
    ASSERT_EQ(s.count, 1002u);
    EXPECT_EQ(s.means[3 * 1000], 1.0f);  // clones of splats 1 and 3, in index order
    EXPECT_EQ(s.means[3 * 1001], 3.0f);

    // At the cap nothing grows, yet transparent splats are still pruned.
    s.opacity[7] = -10.0f;
    std::fill(sum.begin(), sum.end(), 1.0f);
    sum.resize(s.count, 1.0f);
    hits.resize(s.count, 1.0f);
    const DensifyResult atCap = densifyVanilla(s, m, sum, hits, {}, params(1.0f, 1002), rng);
    EXPECT_EQ(atCap.cloned + atCap.split, 0u);
    EXPECT_EQ(atCap.pruned, 1u);
    EXPECT_EQ(s.count, 1001u);
}

TEST(DensifyTest, NewOrderMomentsAndSplitChildren) {
    // Splat 0 stays, 1 is cloned, 2 is split (unit scales, identity rotation), 3 stays.
    HostSplats s = smallSplats(4);
    for (int c = 0; c < 3; ++c) s.scales[3 * 2 + c] = 0.0f;
    AdamMoments m = numberedMoments(4);
    const std::vector<float> sum = {0, 1, 1, 0}, hits = {1, 1, 1, 1};
    uint64_t rng = 99;
    const DensifyResult r = densifyVanilla(s, m, sum, hits, {}, params(), rng);
    EXPECT_EQ(r.cloned, 1u);
    EXPECT_EQ(r.split, 1u);
    EXPECT_EQ(r.pruned, 0u);
    ASSERT_EQ(s.count, 6u);
    // Kept splats in their order, then the clone, then the split's two children.
    const float order[6] = {0, 1, 3, 1, 2, 2};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(s.shDc[3 * k], order[k]) << k;
    EXPECT_EQ(m.m[0][3 * 1], 2.0f);  // the cloned source keeps its moments
    EXPECT_EQ(m.m[0][3 * 2], 4.0f);  // splat 3 moved up with its moments
    EXPECT_EQ(m.m[0][3 * 3], 0.0f);  // the clone starts from zero
    EXPECT_EQ(m.v[5][45 * 5], 0.0f);
    EXPECT_EQ(s.means[3 * 3], 1.0f);  // the clone copies its source exactly
}

TEST(DensifyTest, SplitChildrenGeometry) {
    HostSplats s = smallSplats(1);
    s.means[0] = 1, s.means[1] = 2, s.means[2] = 3;
    for (int c = 0; c < 3; ++c) s.scales[c] = 0.0f;
    AdamMoments m = numberedMoments(1);
    uint64_t rng = 1234, mirror = 1234;
    const DensifyResult r = densifyVanilla(s, m, {1.0f}, {1.0f}, {}, params(), rng);
    ASSERT_EQ(r.split, 1u);
    ASSERT_EQ(s.count, 2u);
    for (size_t child = 0; child < 2; ++child) {
        const float g1 = static_cast<float>(normalRandom(mirror));
        const float g2 = static_cast<float>(normalRandom(mirror));
        const float g3 = static_cast<float>(normalRandom(mirror));
        EXPECT_FLOAT_EQ(s.means[3 * child], 1 + g3);  // the first draw goes to the third axis
        EXPECT_FLOAT_EQ(s.means[3 * child + 1], 2 + g2);
        EXPECT_FLOAT_EQ(s.means[3 * child + 2], 3 + g1);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(s.scales[3 * child + c], -0.4700036f, 1e-6);
        EXPECT_EQ(s.opacity[child], 2.0f);
        EXPECT_EQ(m.m[0][3 * child], 0.0f);
    }
    EXPECT_EQ(rng, mirror);  // twelve draws per split

    // A rotated parent offsets its children along its own axes: 90° about z
    // turns the first axis into y.
    HostSplats rotated = smallSplats(1);
    const float h = std::sqrt(0.5f);
    rotated.quats[0] = h, rotated.quats[3] = h;
    rotated.scales[0] = std::log(2.0f), rotated.scales[1] = std::log(0.5f), rotated.scales[2] = std::log(0.5f);
    uint64_t r2 = 5, m2 = 5;
    AdamMoments mm = numberedMoments(1);
    densifyVanilla(rotated, mm, {1.0f}, {1.0f}, {}, params(), r2);
    normalRandom(m2);
    normalRandom(m2);
    const float g3 = static_cast<float>(normalRandom(m2));
    EXPECT_NEAR(rotated.means[1], 2.0f * g3, 1e-5);
}

// A splat that grew large on screen (seen right in front of a camera) is
// split rather than cloned, and pruned with the oversized splats, however
// small it is in the world; clones and children start unseen.
TEST(DensifyTest, OnScreenRules) {
    const struct {
        const char* what;
        float screen;  // largest on-screen radius, fraction of the longer side
        float grad;
        bool pruneLarge;
        uint64_t cloned, split, kept;
    } cases[] = {
        {"small on screen, growing: cloned", 0.04f, 1.0f, false, 1, 0, 2},
        {"wide on screen, growing: split", 0.06f, 1.0f, false, 0, 1, 2},
        {"wide on screen, growing, pruning: children kept", 0.2f, 1.0f, true, 0, 1, 2},
        {"large on screen, pruning: pruned", 0.2f, 0.0f, true, 0, 0, 0},
        {"large on screen, not pruning yet: kept", 0.2f, 0.0f, false, 0, 0, 1},
        {"at the limit: kept", 0.15f, 0.0f, true, 0, 0, 1},
        {"never seen: kept", 0.0f, 0.0f, true, 0, 0, 1},
    };
    for (const auto& c : cases) {
        HostSplats s = smallSplats(1);
        AdamMoments m = numberedMoments(1);
        DensifyParams p = params();
        p.pruneLarge = c.pruneLarge;
        p.largeScreenFraction = 0.15f;
        p.splitScreenFraction = 0.05f;
        uint64_t rng = 1;
        const DensifyResult r = densifyVanilla(s, m, {c.grad}, {1.0f}, {c.screen}, p, rng);
        EXPECT_EQ(r.cloned, c.cloned) << c.what;
        EXPECT_EQ(r.split, c.split) << c.what;
        EXPECT_EQ(s.count, c.kept) << c.what;
    }
    // Without on-screen figures (or with the rules off) only the world size counts.
    HostSplats s = smallSplats(2);
    AdamMoments m = numberedMoments(2);
    DensifyParams p = params();
    p.pruneLarge = true;
    uint64_t rng = 1;
    densifyVanilla(s, m, {0.0f, 0.0f}, {1.0f, 1.0f}, {0.9f, 0.9f}, p, rng);
    EXPECT_EQ(s.count, 2u);
    // The figures follow their splats when a split removes an earlier parent.
    s = smallSplats(3);
    m = numberedMoments(3);
    p.largeScreenFraction = 0.15f;
    p.splitScreenFraction = 0.05f;
    const DensifyResult r = densifyVanilla(s, m, {1.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, {0.06f, 0.01f, 0.5f}, p, rng);
    EXPECT_EQ(r.split, 1u);
    EXPECT_EQ(r.pruned, 1u);
    ASSERT_EQ(s.count, 3u);  // splat 1 and the two children of splat 0
    EXPECT_EQ(s.shDc[0], 1.0f);
}

// A point is within so many deviations of a splat in the splat's own axes.
TEST(DensifyTest, WithinSigmas) {
    HostSplats s = smallSplats(1);
    const float h = std::sqrt(0.5f);
    s.quats[0] = h, s.quats[3] = h;  // 90° about z: the first axis (2) lies along y, the second (0.5) along x
    s.means[0] = 1, s.means[1] = 2, s.means[2] = 3;
    const float sizes[3] = {2.0f, 0.5f, 0.25f};
    for (int a = 0; a < 3; ++a) s.scales[a] = std::log(sizes[a]);
    const struct {
        float p[3];
        bool within;
    } rows[] = {
        {{1, 7.9f, 3}, true},  {{1, 8.1f, 3}, false}, {{2.4f, 2, 3}, true},
        {{2.6f, 2, 3}, false}, {{1, 2, 3.8f}, false}, {{2.2f, 6, 3}, false},  // 2.4² + 2² > 3² over both axes
    };
    for (const auto& r : rows)
        EXPECT_EQ(withinSigmas(s, 0, r.p, 3.0f), r.within) << r.p[0] << " " << r.p[1] << " " << r.p[2];
}

// Only the score decides: the splats scoring above the limit split into two
// children after the others, the highest first within the cap; moments
// follow the splats kept.
TEST(DensifyTest, SplitInHalves) {
    const struct {
        const char* what;
        std::vector<float> score;
        uint64_t cap;
        std::vector<float> order;  // colours after the split
    } cases[] = {
        {"none above: unchanged", {0.1f, 0.15f, 0.0f}, 0, {0, 1, 2}},
        {"one above: children last", {0.1f, 0.3f, 0.0f}, 0, {0, 2, 1, 1}},
        {"two above", {0.2f, 0.3f, 0.0f}, 0, {2, 0, 0, 1, 1}},
        {"cap leaves room for one: the highest", {0.2f, 0.3f, 0.0f}, 4, {0, 2, 1, 1}},
        {"at the cap: unchanged", {0.2f, 0.3f, 0.0f}, 3, {0, 1, 2}},
        {"figures missing: unchanged", {}, 0, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        HostSplats s = smallSplats(3);
        AdamMoments m = numberedMoments(3);
        uint64_t rng = 7;
        const uint64_t split = splitInHalves(s, m, c.score, 0.15f, c.cap, rng);
        EXPECT_EQ(split, c.order.size() - 3) << c.what;
        ASSERT_EQ(s.count, c.order.size()) << c.what;
        ASSERT_EQ(m.m[0].size(), 3 * c.order.size()) << c.what;
        for (size_t k = 0; k < c.order.size(); ++k) {
            EXPECT_EQ(s.shDc[3 * k], c.order[k]) << c.what << " " << k;
            const bool child = k >= 3 - split;
            EXPECT_EQ(m.m[0][3 * k], child ? 0.0f : 1.0f + c.order[k]) << c.what << " " << k;
            if (child) EXPECT_NEAR(s.scales[3 * k], std::log(0.001f / 1.6f), 1e-6) << c.what;
        }
    }

    // The halves of a parent turned 90° about z, longest along its first
    // axis (so along y): that axis shortened by 1.6, one half each side of
    // the centre, so that together they keep its spread; the rest as it was.
    HostSplats s = smallSplats(1);
    const float h = std::sqrt(0.5f);
    s.quats[0] = h, s.quats[3] = h;
    s.means[0] = 1, s.means[1] = 2, s.means[2] = 3;
    const float sizes[3] = {2.0f, 0.5f, 0.25f};
    for (int a = 0; a < 3; ++a) s.scales[a] = std::log(sizes[a]);
    AdamMoments m = numberedMoments(1);
    uint64_t rng = 7;
    ASSERT_EQ(splitInHalves(s, m, {0.5f}, 0.15f, 0, rng), 1u);
    ASSERT_EQ(s.count, 2u);
    const float offset = 2.0f * std::sqrt(1.0f - 1.0f / (1.6f * 1.6f));
    for (size_t child = 0; child < 2; ++child) {
        EXPECT_NEAR(s.means[3 * child], 1.0f, 1e-5) << child;
        EXPECT_NEAR(s.means[3 * child + 2], 3.0f, 1e-5) << child;
        EXPECT_NEAR(std::exp(s.scales[3 * child]), 2.0f / 1.6f, 1e-5) << child;
        EXPECT_NEAR(std::exp(s.scales[3 * child + 1]), 0.5f, 1e-6) << child;
        EXPECT_NEAR(std::exp(s.scales[3 * child + 2]), 0.25f, 1e-6) << child;
        EXPECT_EQ(s.opacity[child], 2.0f) << child;
    }
    EXPECT_NEAR(s.means[1], 2.0f + offset, 1e-5);
    EXPECT_NEAR(s.means[4], 2.0f - offset, 1e-5);
    // Two halves at ±offset with the shortened deviation keep the parent's variance along the axis.
    EXPECT_NEAR(offset * offset + std::pow(2.0f / 1.6f, 2.0f), 4.0f, 1e-4);
}

TEST(DensifyTest, Pruning) {
    const struct {
        bool pruneLarge;
        float opacityLogit;
        float logScale;
        bool kept;
    } cases[] = {{false, 2.0f, std::log(0.5f), true},
                 {true, 2.0f, std::log(0.5f), false},
                 {true, 2.0f, std::log(0.05f), true},
                 {false, -6.0f, std::log(0.001f), false},
                 {false, std::numeric_limits<float>::quiet_NaN(), 0.0f, true}};
    for (const auto& c : cases) {
        HostSplats s = smallSplats(1);
        s.opacity[0] = c.opacityLogit;
        for (int k = 0; k < 3; ++k) s.scales[k] = c.logScale;
        AdamMoments m = numberedMoments(1);
        DensifyParams p = params();
        p.pruneLarge = c.pruneLarge;
        uint64_t rng = 1;
        const DensifyResult r = densifyVanilla(s, m, {0.0f}, {0.0f}, {}, p, rng);
        EXPECT_EQ(s.count, c.kept ? 1u : 0u) << c.pruneLarge << " " << c.opacityLogit << " " << c.logScale;
        EXPECT_EQ(r.pruned, c.kept ? 0u : 1u);
    }
    // A transparent parent's children are pruned in the same call.
    HostSplats s = smallSplats(1);
    s.opacity[0] = -8.0f;
    for (int k = 0; k < 3; ++k) s.scales[k] = 0.0f;
    AdamMoments m = numberedMoments(1);
    uint64_t rng = 1;
    const DensifyResult r = densifyVanilla(s, m, {1.0f}, {1.0f}, {}, params(), rng);
    EXPECT_EQ(r.split, 1u);
    EXPECT_EQ(r.pruned, 2u);
    EXPECT_EQ(s.count, 0u);
    EXPECT_TRUE(s.means.empty());
    EXPECT_TRUE(m.v[5].empty());
}

TEST(DensifyTest, ResetOpacityAndResizeMoments) {
    HostSplats s = smallSplats(3);
    s.opacity = {0.0f, -6.0f, 5.0f};
    AdamMoments m = numberedMoments(3);
    resetOpacity(s, m, 0.01f);
    EXPECT_NEAR(s.opacity[0], -4.5951198f, 1e-5);
    EXPECT_EQ(s.opacity[1], -6.0f);
    EXPECT_NEAR(s.opacity[2], -4.5951198f, 1e-5);
    for (float v : m.m[3]) EXPECT_EQ(v, 0.0f);
    for (float v : m.v[3]) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(m.m[0][0], 1.0f);
    resetOpacity(s, m, 0.0f);
    EXPECT_NEAR(s.opacity[0], -13.8155f, 1e-4);

    resizeMoments(m, 2);
    EXPECT_EQ(m.m[5].size(), 90u);
    EXPECT_EQ(m.v[0][3], 2.0f);
    resizeMoments(m, 4);
    EXPECT_EQ(m.m[0].size(), 12u);
    EXPECT_EQ(m.m[0][3], 2.0f);
    EXPECT_EQ(m.m[0][6], 0.0f);
}

}  // namespace
}  // namespace vexa::gs

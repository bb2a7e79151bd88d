#include "train/refinement.h"
#include "train/splat_edit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace vexa::gs {
namespace {

TrainerOptions normalised(Technique technique, int iterations) {
    TrainerOptions o;
    o.technique = technique;
    o.iterations = iterations;
    o.refineEvery = 100;
    normalizeOptions(o);
    return o;
}

HostSplats splatsOf(size_t n) {
    HostSplats s;
    resizeSplats(s, n);
    for (size_t i = 0; i < n; ++i) {
        s.quats[4 * i] = 0.5f;
        s.opacity[i] = 1.0f;
        s.means[3 * i] = static_cast<float>(i);
    }
    return s;
}

AdamMoments momentsOf(size_t n, float value) {
    AdamMoments m;
    resizeMoments(m, n);
    for (size_t g = 0; g < 6; ++g) {
        std::fill(m.m[g].begin(), m.m[g].end(), value);
        std::fill(m.v[g].begin(), m.v[g].end(), value);
    }
    return m;
}

TEST(RefinementTest, McmcSchedule) {
    const TrainerOptions o = normalised(Technique::MCMC, 7000);
    EXPECT_EQ(mcmcGrowStep(o), 4900);
    EXPECT_EQ(mcmcRelocateStep(o), 5950);
    const TrainerOptions longRun = normalised(Technique::MCMC, 30000);
    EXPECT_EQ(mcmcGrowStep(longRun), 21000);
    EXPECT_EQ(mcmcRelocateStep(longRun), 25500);

    const struct {
        int step;
        bool due;
    } steps[] = {{100, true}, {4900, true}, {5000, true}, {5900, true}, {6000, false}, {6900, false}};
    for (const auto& s : steps) EXPECT_EQ(refinementDue(o, s.step), s.due) << s.step;

    EXPECT_EQ(mcmcGrowthTarget(150000, 500000, 2100, 21000), 185000u);
    EXPECT_EQ(mcmcGrowthTarget(150000, 500000, 21000, 21000), 500000u);
    EXPECT_EQ(mcmcGrowthTarget(150000, 500000, 0, 21000), 150000u);
    EXPECT_EQ(mcmcGrowthTarget(10, 20, 5, 0), 20u);  // a growth window of 0 steps counts as 1
}

TEST(RefinementTest, VanillaSchedule) {
    const TrainerOptions o = normalised(Technique::Vanilla, 30000);
    ASSERT_EQ(o.densifyUntil, 15000);
    const struct {
        int step;
        bool due;
    } steps[] = {{100, false}, {500, false}, {600, true}, {3000, true}, {14900, true}, {15000, false}};
    for (const auto& s : steps) EXPECT_EQ(refinementDue(o, s.step), s.due) << s.step;

    TrainerOptions late = o;
    late.densifyFrom = 5000;
    EXPECT_TRUE(refinementDue(late, 3000));   // the opacity reset alone
    EXPECT_FALSE(refinementDue(late, 3100));

    const struct {
        uint64_t capacity, count, cap, grown;
    } growth[] = {{200000, 250000, 1000000, 375000}, {200000, 250000, 300000, 300000}, {200000, 400000, 1000000, 600000}};
    for (const auto& g : growth) EXPECT_EQ(grownCapacity(g.capacity, g.count, g.cap), g.grown);
}

TEST(RefinementTest, FailedGrowthKeepsTheRun) {
    HostSplats splats = splatsOf(300);
    AdamMoments moments = momentsOf(300, 0.5f);
    std::vector<uint64_t> calls;
    const std::string failure = growCapacityOrKeep(splats, moments, 200, 450, [&](uint64_t c) {
        calls.push_back(c);
        if (c > 200) throw std::runtime_error("vkAllocateMemory failed: out of GPU memory");
    });
    EXPECT_EQ(failure, "vkAllocateMemory failed: out of GPU memory");
    EXPECT_EQ(calls, (std::vector<uint64_t>{450, 200}));
    ASSERT_EQ(splats.count, 200u);
    for (size_t g = 0; g < 6; ++g) {
        EXPECT_EQ(splats.group(g).size(), 200 * kGroupFloats[g]);
        EXPECT_EQ(moments.m[g].size(), 200 * kGroupFloats[g]);
    }
    EXPECT_EQ(splats.means[3 * 199], 199.0f);  // the oldest splats stay

    calls.clear();
    HostSplats fine = splatsOf(300);
    EXPECT_EQ(growCapacityOrKeep(fine, moments, 200, 450, [&](uint64_t c) { calls.push_back(c); }), "");
    EXPECT_EQ(calls, (std::vector<uint64_t>{450}));
    EXPECT_EQ(fine.count, 300u);
}

TEST(RefinementTest, DivergedSplatsAreReset) {
    HostSplats splats = splatsOf(4);
    AdamMoments moments = momentsOf(4, 0.25f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    splats.means[3 * 1 + 2] = nan;
    splats.shRest[45 * 2 + 44] = std::numeric_limits<float>::infinity();
    splats.quats[4 * 3 + 1] = -std::numeric_limits<float>::infinity();
    splats.means[3 * 3] = 5.0f;
    splats.scales[3 * 0] = 3.4028235e38f;  // the largest finite float is still finite

    EXPECT_EQ(resetDivergedSplats(splats, moments), 3u);
    for (size_t i : {1, 2, 3}) {
        EXPECT_EQ(splats.quats[4 * i], 1.0f);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(splats.scales[3 * i + c], -8.0f);
        EXPECT_EQ(splats.opacity[i], -20.0f);
        for (size_t g = 0; g < 6; ++g)
            for (size_t f = 0; f < kGroupFloats[g]; ++f) {
                EXPECT_EQ(moments.m[g][i * kGroupFloats[g] + f], 0.0f);
                EXPECT_EQ(moments.v[g][i * kGroupFloats[g] + f], 0.0f);
                EXPECT_TRUE(std::isfinite(splats.group(g)[i * kGroupFloats[g] + f]));
            }
    }
    EXPECT_EQ(splats.means[3 * 1 + 2], 0.0f);
    EXPECT_EQ(splats.means[3 * 1], 1.0f);       // finite values stay
    EXPECT_EQ(splats.means[3 * 3], 5.0f);
    EXPECT_EQ(splats.quats[4 * 3 + 1], 0.0f);
    EXPECT_EQ(splats.opacity[0], 1.0f);         // splat 0 untouched
    EXPECT_EQ(moments.m[0][0], 0.25f);
    EXPECT_EQ(resetDivergedSplats(splats, moments), 0u);
}

}  // namespace
}  // namespace vexa::gs

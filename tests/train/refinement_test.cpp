/*
 * Checks when refinements, sight checks and the final split fall due, and how growth and diverged
 * splats are handled on host data. The schedule tests build options, normalise them and query
 * single steps; simulate walks a whole Vanilla run and condenses it into a VanillaRun for
 * comparison. Normalising has to come before any query, because window and reset interval are
 * derived there. The last two tests edit small splat sets and their Adam moments together, as both
 * must keep the same count and order.
 */
#include "train/refinement.h"
#include "train/splat_edit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace vexa::gs {
namespace {

// Fixes refineEvery at 100, on which the step numbers of the tests rest: the last refinement
// before step 5950 is then 5900, and before 7000 it is 6900. Window and interval stay automatic.
TrainerOptions normalised(Technique technique, int iterations) {
    TrainerOptions o;
    o.technique = technique;
    o.iterations = iterations;
    o.refineEvery = 100;
    normalizeOptions(o);
    return o;
}

// Each splat carries its index as x position, so a test can tell which ones survive a trim. The
// quaternion starts at 0.5 rather than 1, so that a reset to the identity shows.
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

// Fills both moments of all six parameter groups with one value; a nonzero one makes clearing
// visible.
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
    // Growth ends at 70% of the run and relocation at 85%: 7000 × 0.7 = 4900 and 7000 × 0.85 =
    // 5950.
    EXPECT_EQ(mcmcGrowStep(o), 4900);
    EXPECT_EQ(mcmcRelocateStep(o), 5950);
    const TrainerOptions longRun = normalised(Technique::MCMC, 30000);
    EXPECT_EQ(mcmcGrowStep(longRun), 21000);
    EXPECT_EQ(mcmcRelocateStep(longRun), 25500);

    const struct {
        int step;
        bool reshapes;
    } steps[] = {{100, true}, {4900, true}, {5000, true}, {5900, true}, {6000, false}, {6900, false}};
    // Past the last relocation MCMC still keeps far splats' sizes in check.
    for (const auto& s : steps) {
        EXPECT_TRUE(refinementDue(o, s.step)) << s.step;
        EXPECT_EQ(refinementReshapes(o, s.step), s.reshapes) << s.step;
    }

    // The target rises linearly from the start count to the budget: at step 2100 of 21000 a tenth
    // of the 350000 missing splats is added, 150000 + 35000 = 185000.
    EXPECT_EQ(mcmcGrowthTarget(150000, 500000, 2100, 21000), 185000u);
    EXPECT_EQ(mcmcGrowthTarget(150000, 500000, 21000, 21000), 500000u);
    EXPECT_EQ(mcmcGrowthTarget(150000, 500000, 0, 21000), 150000u);
    EXPECT_EQ(mcmcGrowthTarget(10, 20, 5, 0), 20u);  // a growth window of 0 steps counts as 1
}

// Splats no training view shows are looked for every 500 steps: by Vanilla
// from its first densifying step to the run's end, by MCMC while it relocates
// and at its last relocation. Splats on the camera path are, by both, every
// 500 steps to the run's end.
TEST(RefinementTest, SightChecksFollowTheRefinementWindow) {
    const TrainerOptions vanilla = normalised(Technique::Vanilla, 7000);  // densifies from step 600
    const TrainerOptions mcmc = normalised(Technique::MCMC, 7000);        // relocates before step 5950
    // Step 5900 is no multiple of 500 but is MCMC's last relocation, so it gets an extra check. At
    // 7000, the end of the run, nothing is due although 500 divides it.
    const struct {
        int step;
        bool vanilla, mcmc, path;
    } rows[] = {{400, false, false, false},  {500, false, true, true},   {700, false, false, false},
                {1000, true, true, true},    {3500, true, true, true},   {5500, true, true, true},
                {5800, false, false, false}, {5900, false, true, false}, {6000, true, false, true},
                {7000, false, false, false}};
    for (const auto& r : rows) {
        EXPECT_EQ(sightCheckDue(vanilla, r.step), r.vanilla) << r.step;
        EXPECT_EQ(sightCheckDue(mcmc, r.step), r.mcmc) << r.step;
        EXPECT_EQ(pathCheckDue(vanilla, r.step), r.path) << r.step;
        EXPECT_EQ(pathCheckDue(mcmc, r.step), r.path) << r.step;
    }
}

TEST(RefinementTest, VanillaSchedule) {
    const TrainerOptions o = normalised(Technique::Vanilla, 30000);
    ASSERT_EQ(o.densifyUntil, 1000);
    // Densifying starts strictly after step 500, hence 500 is not due and 600 is. From
    // densifyUntil on, refinements stay due without densifying, as at 14900.
    const struct {
        int step;
        bool due;
    } steps[] = {{100, false}, {500, false}, {600, true}, {900, true}, {1000, true}, {14900, true}};
    for (const auto& s : steps) EXPECT_EQ(refinementDue(o, s.step), s.due) << s.step;

    // Moving densifyFrom after normalising leaves the derived reset interval of 700 in place. Step
    // 700 is therefore due without densifying, while 800 is neither a reset nor past densifyFrom,
    // and the window's end at 1000 is still ahead.
    TrainerOptions late = o;
    late.densifyFrom = 800;
    EXPECT_TRUE(refinementDue(late, 700));  // the opacity reset alone
    EXPECT_FALSE(refinementDue(late, 800));

    // Capacity grows to one and a half times the count, limited by the cap: 250000 × 1.5 = 375000,
    // or 300000 where the cap is 300000.
    const struct {
        uint64_t capacity, count, cap, grown;
    } growth[] = {
        {200000, 250000, 1000000, 375000}, {200000, 250000, 300000, 300000}, {200000, 400000, 1000000, 600000}};
    for (const auto& g : growth) EXPECT_EQ(grownCapacity(g.capacity, g.count, g.cap), g.grown);
}

// Both techniques split the splats drawing from outside a view once, at the
// last refinement before the end: MCMC unless it still relocates then,
// Vanilla unless it still densifies.
TEST(RefinementTest, SplatsDrawingFromOutsideSplitAtTheLastRefinement) {
    TrainerOptions mcmcRelocatingToTheEnd = normalised(Technique::MCMC, 7000);
    // The value is a share of the run, so 1.0 moves the last relocation step to 7000 and step 6900
    // still relocates.
    mcmcRelocatingToTheEnd.mcmcRelocateUntil = 1.0f;
    TrainerOptions vanillaDensifyingToTheEnd;
    vanillaDensifyingToTheEnd.technique = Technique::Vanilla;
    vanillaDensifyingToTheEnd.iterations = 7000;
    vanillaDensifyingToTheEnd.refineEvery = 100;
    // Set before normalising, so that the reset interval is derived from this window and not from
    // the automatic one of 1000 steps.
    vanillaDensifyingToTheEnd.densifyUntil = 7000;
    normalizeOptions(vanillaDensifyingToTheEnd);
    const struct {
        const char* what;
        TrainerOptions options;
        int step;
        bool due;
    } rows[] = {
        {"7000: before", normalised(Technique::MCMC, 7000), 6800, false},
        {"7000: last refinement", normalised(Technique::MCMC, 7000), 6900, true},
        {"7000: the end", normalised(Technique::MCMC, 7000), 7000, false},
        {"2000: last refinement", normalised(Technique::MCMC, 2000), 1900, true},
        {"relocating to the end", mcmcRelocatingToTheEnd, 6900, false},
        {"Vanilla 7000: before", normalised(Technique::Vanilla, 7000), 6800, false},
        {"Vanilla 7000: last refinement", normalised(Technique::Vanilla, 7000), 6900, true},
        {"Vanilla 7000: the end", normalised(Technique::Vanilla, 7000), 7000, false},
        {"Vanilla 2000: last refinement", normalised(Technique::Vanilla, 2000), 1900, true},
        {"Vanilla densifying to the end", vanillaDensifyingToTheEnd, 6900, false},
    };
    for (const auto& r : rows) EXPECT_EQ(outsideSplitDue(r.options, r.step), r.due) << r.what;
}

// What the Vanilla refinements of a whole run do, step by step.
struct VanillaRun {
    std::vector<int> resets;
    // 0 means that it did not happen; no refinement can fall on step 0, as the walk begins at
    // refineEvery.
    int firstDensify = 0, lastDensify = 0, firstPruneLarge = 0;
};

// Expects normalised options: a refineEvery of 0 would keep the loop from advancing. The walk
// includes the final step, and at each step it also checks that the two query functions agree with
// vanillaRefinement.
VanillaRun simulate(const TrainerOptions& o) {
    VanillaRun run;
    for (int s = o.refineEvery; s <= o.iterations; s += o.refineEvery) {
        const VanillaRefinement r = vanillaRefinement(o, s);
        EXPECT_EQ(refinementReshapes(o, s), r.densify || r.resetOpacity) << s;
        // A refinement past the window is due even when it neither densifies nor resets, while
        // refinementReshapes stays false there.
        EXPECT_EQ(refinementDue(o, s), r.densify || r.resetOpacity || s >= o.densifyUntil) << s;
        if (r.resetOpacity) run.resets.push_back(s);
        // The first step is taken only while the field is still 0; lastDensify is simply
        // overwritten until the run ends.
        if (r.densify && run.firstDensify == 0) run.firstDensify = s;
        if (r.densify) run.lastDensify = s;
        if (r.pruneLarge && run.firstPruneLarge == 0) run.firstPruneLarge = s;
    }
    return run;
}

TEST(RefinementTest, VanillaScheduleByRunLength) {
    // Densifying needs a step after 500 and before the window's end, so a window of 500 has none
    // and one of 700 has only step 600. A shortened automatic interval lies halfway between 500
    // and the last densifying step, rounded down to a refinement: (500 + 2900) / 2 = 1700. Rows
    // with such an interval never prune large splats; the others that reset do so from the first
    // densifying step after the first reset.
    const struct {
        int iterations, refineEvery, densifyUntil, resetInterval;  // as set; 0 = automatic
        int window, interval;                                      // normalised
        std::vector<int> resets;
        int firstDensify, lastDensify, firstPruneLarge;
    } rows[] = {
        {1000, 100, 0, 0, 500, 3000, {}, 0, 0, 0},      // too short to densify: nothing at all
        {1358, 300, 0, 0, 679, 3000, {}, 600, 600, 0},  // one densifying step and no room for a reset
        {1400, 100, 0, 0, 700, 500, {500}, 600, 600, 0},
        {1600, 100, 0, 0, 800, 600, {600}, 600, 700, 0},
        {2000, 100, 0, 0, 1000, 700, {700}, 600, 900, 0},
        {7000, 100, 0, 0, 1000, 700, {700}, 600, 900, 0},  // longer runs densify as 2000 steps do
        {7000, 70, 0, 0, 1000, 700, {700}, 560, 980, 0},
        {30000, 100, 0, 0, 1000, 700, {700}, 600, 900, 0},
        {30000, 100, 0, 400, 1000, 400, {400, 800}, 600, 900, 600},                        // explicit interval kept
        {1700, 100, 0, 400, 800, 400, {400}, 600, 700, 600},                               // 850 would end the window
        {30000, 100, 15000, 0, 15000, 3000, {3000, 6000, 9000, 12000}, 600, 14900, 3100},  // explicit window
        {1500, 100, 0, 1500, 750, 1500, {}, 600, 700, 0},                                  // explicit interval kept
        {2000, 100, 0, 500, 1000, 500, {500}, 600, 900, 600},    // large splats go after its first reset
        {6000, 100, 3000, 0, 3000, 1700, {1700}, 600, 2900, 0},  // explicit window kept
        {6000, 100, 3000, 3000, 3000, 3000, {}, 600, 2900, 0},   // both explicit: as they were
        {12400, 100, 3500, 3000, 3500, 3000, {3000}, 600, 3400, 3100},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.iterations << " steps, every " << row.refineEvery << ", window "
                                        << row.densifyUntil << ", interval " << row.resetInterval);
        // Filled by hand because normalised() would derive window and interval before the row's
        // own values were set, and it fixes refineEvery.
        TrainerOptions o;
        o.technique = Technique::Vanilla;
        o.iterations = row.iterations;
        o.refineEvery = row.refineEvery;
        o.densifyUntil = row.densifyUntil;
        o.opacityResetInterval = row.resetInterval;
        normalizeOptions(o);
        EXPECT_EQ(o.densifyUntil, row.window);
        EXPECT_EQ(o.opacityResetInterval, row.interval);
        const VanillaRun run = simulate(o);
        EXPECT_EQ(run.resets, row.resets);
        EXPECT_EQ(run.firstDensify, row.firstDensify);
        EXPECT_EQ(run.lastDensify, row.lastDensify);
        EXPECT_EQ(run.firstPruneLarge, row.firstPruneLarge);
    }
}

TEST(RefinementTest, DensifyThresholdGrowsWithTheLevelAsLevelsLengthen) {
    // The factor is 2 to the power of level × levelSteps / 3000, with the ratio held at 1. Levels
    // of 666 steps give 2^0.222 = 1.1664 at level 1; levels of 6000 steps still only double,
    // giving 4 at level 2.
    const struct {
        int iterations, levelSteps, level;  // levelSteps 0 = automatic
        float factor;                       // of gradThreshold
    } rows[] = {
        {2000, 0, 0, 1.0f},    {2000, 0, 1, 1.1664f},  // levels of 666 steps: a little
        {2000, 0, 2, 1.3605f}, {30000, 0, 2, 1.3605f},
        {7000, 3000, 0, 1.0f}, {7000, 3000, 1, 2.0f},  // levels of 3000 steps: doubles a level
        {7000, 3000, 2, 4.0f}, {30000, 6000, 2, 4.0f},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.iterations << " steps, level " << row.level);
        TrainerOptions o;
        o.technique = Technique::Vanilla;
        o.iterations = row.iterations;
        o.downscaleInterval = row.levelSteps;
        normalizeOptions(o);
        EXPECT_NEAR(densifyGradThreshold(o, row.level), row.factor * o.gradThreshold, 1e-3f * o.gradThreshold);
    }
}

// Every automatic run with two densifying refinements or more resets the
// opacities at least once and densifies (pruning transparent splats) after its
// last reset.
TEST(RefinementTest, EveryDensifyingRunResetsAndPrunesAfterwards) {
    for (int every : {50, 100, 250, 300}) {
        // The stride of 37 shares no factor with the refinement intervals, so run lengths end at
        // many different offsets from a refinement.
        for (int iterations = 100; iterations <= 40000; iterations += 37) {
            TrainerOptions o;
            o.technique = Technique::Vanilla;
            o.iterations = iterations;
            o.refineEvery = every;
            normalizeOptions(o);
            const VanillaRun run = simulate(o);
            // Skips runs with no densifying step or just one, which have no room for both a reset
            // and a densifying step after it.
            if (run.lastDensify <= run.firstDensify) continue;
            ASSERT_FALSE(run.resets.empty()) << iterations << " steps, every " << every;
            // A densifying step has to follow the last reset, since that is where splats still
            // transparent after it are pruned.
            ASSERT_GT(run.lastDensify, run.resets.back()) << iterations << " steps, every " << every;
        }
    }
}

TEST(RefinementTest, FailedGrowthKeepsTheRun) {
    HostSplats splats = splatsOf(300);
    AdamMoments moments = momentsOf(300, 0.5f);
    std::vector<uint64_t> calls;
    // Stands in for the reallocation: 450 fails as if memory had run out, while the old capacity
    // of 200 succeeds.
    const std::string failure = growCapacityOrKeep(splats, moments, 200, 450, [&](uint64_t c) {
        calls.push_back(c);
        if (c > 200) throw std::runtime_error("vkAllocateMemory failed: out of GPU memory");
    });
    EXPECT_EQ(failure, "vkAllocateMemory failed: out of GPU memory");
    // The larger size is tried first; after the failure the callback runs again with the old
    // capacity. The 300 splats are cut to those 200, and the error text is returned instead of
    // thrown.
    EXPECT_EQ(calls, (std::vector<uint64_t>{450, 200}));
    ASSERT_EQ(splats.count, 200u);
    for (size_t g = 0; g < 6; ++g) {
        EXPECT_EQ(splats.group(g).size(), 200 * kGroupFloats[g]);
        EXPECT_EQ(moments.m[g].size(), 200 * kGroupFloats[g]);
    }
    EXPECT_EQ(splats.means[3 * 199], 199.0f);  // the oldest splats stay

    calls.clear();
    HostSplats fine = splatsOf(300);
    // On success the callback runs once, the result is an empty string and no splat is dropped.
    EXPECT_EQ(growCapacityOrKeep(fine, moments, 200, 450, [&](uint64_t c) { calls.push_back(c); }), "");
    EXPECT_EQ(calls, (std::vector<uint64_t>{450}));
    EXPECT_EQ(fine.count, 300u);
}

TEST(RefinementTest, DivergedSplatsAreReset) {
    HostSplats splats = splatsOf(4);
    AdamMoments moments = momentsOf(4, 0.25f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    splats.means[3 * 1 + 2] = nan;
    // Index 44 is the last of the 45 values of splat 2, so a scan that stops short would miss it.
    splats.shRest[45 * 2 + 44] = std::numeric_limits<float>::infinity();
    splats.quats[4 * 3 + 1] = -std::numeric_limits<float>::infinity();
    splats.means[3 * 3] = 5.0f;
    splats.scales[3 * 0] = 3.4028235e38f;  // the largest finite float is still finite

    // Splats 1, 2 and 3 each hold one value that is not finite, in three different groups; one is
    // enough to reset the whole splat.
    EXPECT_EQ(resetDivergedSplats(splats, moments), 3u);
    for (size_t i : {1, 2, 3}) {
        EXPECT_EQ(splats.quats[4 * i], 1.0f);
        // Scales are stored as logarithms, so -8 is a size of about 0.0003. With the very low
        // opacity the splat practically vanishes, but its slot stays and the count does not
        // change.
        for (int c = 0; c < 3; ++c) EXPECT_EQ(splats.scales[3 * i + c], -8.0f);
        EXPECT_EQ(splats.opacity[i], -20.0f);
        for (size_t g = 0; g < 6; ++g)
            for (size_t f = 0; f < kGroupFloats[g]; ++f) {
                // Moments are cleared too, because old ones would go on moving the reset splat at
                // the next Adam steps.
                EXPECT_EQ(moments.m[g][i * kGroupFloats[g] + f], 0.0f);
                EXPECT_EQ(moments.v[g][i * kGroupFloats[g] + f], 0.0f);
                EXPECT_TRUE(std::isfinite(splats.group(g)[i * kGroupFloats[g] + f]));
            }
    }
    // Only the broken coordinate becomes 0.
    EXPECT_EQ(splats.means[3 * 1 + 2], 0.0f);
    EXPECT_EQ(splats.means[3 * 1], 1.0f);  // finite values stay
    EXPECT_EQ(splats.means[3 * 3], 5.0f);
    EXPECT_EQ(splats.quats[4 * 3 + 1], 0.0f);
    EXPECT_EQ(splats.opacity[0], 1.0f);  // splat 0 untouched
    EXPECT_EQ(moments.m[0][0], 0.25f);
    // A second pass finds nothing, so the repair leaves no value that would trigger it again.
    EXPECT_EQ(resetDivergedSplats(splats, moments), 0u);
}

}  // namespace
}  // namespace vexa::gs

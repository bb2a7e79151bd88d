// The time a run has left as its splats grow and its steps slow down.
#include "pipeline/time_left.h"

#include <gtest/gtest.h>

#include <vector>

namespace vexa {
namespace {

TEST(TimeLeft, StepsSlowAsTheSplatsGrow) {
    const GrowthPlan mcmc{0, 700, 1000, 10000, 0};
    const GrowthPlan vanilla{500, 3500, 4762, 0, 0};
    GrowthPlan capped = vanilla;
    capped.cap = 30000;
    struct Row {
        const char* name;
        GrowthPlan plan;
        int32_t step, total;
        uint64_t splats;
        double msPerStep, seconds;
    };
    const std::vector<Row> rows = {
        // Growing in a line to its budget by step 700, then 300 steps at it.
        {"MCMC", mcmc, 100, 1000, 2286, 10, (6143.0 * 600 + 10000.0 * 300) / 2286 * 0.01},
        // Before the growth shows, ten times the start count is expected.
        {"Vanilla, before its growth", vanilla, 351, 7000, 4762, 5.4,
         (4762.0 * 149 + 26191.0 * 3000 + 47620.0 * 3500) / 4762 * 0.0054},
        // A quarter through the window with 30000 more: 60000 more by its end.
        {"Vanilla, growing fast", vanilla, 1250, 7000, 34762, 100, (49762.0 * 2250 + 64762.0 * 3500) / 34762 * 0.1},
        {"Vanilla, growing slowly", vanilla, 1250, 7000, 6000, 100, (26810.0 * 2250 + 47620.0 * 3500) / 6000 * 0.1},
        {"Vanilla, up to its cap", capped, 1250, 7000, 24762, 100, (27381.0 * 2250 + 30000.0 * 3500) / 24762 * 0.1},
        {"grown", vanilla, 4000, 7000, 98000, 100, 300},
        {"no growth planned", GrowthPlan{}, 1, 61, 0, 1000, 60},
        {"past its total", vanilla, 7010, 7000, 98000, 100, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<double> left =
            estimateSecondsLeft(row.plan, row.step, row.total, row.splats, row.msPerStep);
        ASSERT_TRUE(left.has_value());
        EXPECT_NEAR(*left, row.seconds, 1e-6 * row.seconds + 1e-9);
    }
    EXPECT_FALSE(estimateSecondsLeft(vanilla, 0, 7000, 4762, 5).has_value());
    EXPECT_FALSE(estimateSecondsLeft(vanilla, 10, 7000, 4762, 0).has_value());
}

TEST(TimeLeft, ThePlanFollowsTheTechniqueAndAResume) {
    gs::TrainerOptions options;
    options.technique = gs::Technique::MCMC;
    options.iterations = 1000;
    gs::normalizeOptions(options);
    const GrowthPlan mcmc = growthPlan(options, 0, 300, 10000, 300);
    EXPECT_EQ(mcmc.growFrom, 0);
    EXPECT_EQ(mcmc.growUntil, 700);
    EXPECT_EQ(mcmc.startSplats, 300u);
    EXPECT_EQ(mcmc.grownSplats, 10000u);

    options = gs::TrainerOptions{};
    options.technique = gs::Technique::Vanilla;
    options.iterations = 7000;
    gs::normalizeOptions(options);
    const GrowthPlan vanilla = growthPlan(options, 0, 4762, 745654, 0);
    EXPECT_EQ(vanilla.growFrom, options.densifyFrom);
    EXPECT_EQ(vanilla.growUntil, options.densifyUntil);
    EXPECT_EQ(vanilla.startSplats, 4762u);
    EXPECT_EQ(vanilla.grownSplats, 0u);
    EXPECT_EQ(vanilla.cap, 745654u);
    // Resumed inside the window, it grows on from the checkpoint's count.
    const GrowthPlan resumed = growthPlan(options, 2000, 60000, 745654, 0);
    EXPECT_EQ(resumed.growFrom, 2000);
    EXPECT_EQ(resumed.startSplats, 60000u);
}

}  // namespace
}  // namespace vexa

/*
 * Checks technique names, the default splat budget, the memory estimate and the options that
 * normalizeOptions derives. Tables of inputs and expected results carry most of the cases.
 * normalizeOptions works in place: it clamps out-of-range values, fills schedule fields still at
 * their automatic setting and keeps those already given, so each table row starts from fresh
 * TrainerOptions; values derived for one run length would otherwise pass as given for the next.
 */
#include "train/technique.h"
#include "train/trainer_options.h"

#include <gtest/gtest.h>

#include "gs/gaussian_model.h"

namespace vexa::gs {
namespace {

TEST(TechniqueTest, ParsesNamesIgnoringCase) {
    // Several spellings map to one technique whatever their case, but surrounding spaces are not
    // trimmed, and a near miss or an empty string is refused.
    const struct {
        const char* text;
        bool accepted;
        Technique result;
    } cases[] = {
        {"vanilla", true, Technique::Vanilla}, {"DEFAULT", true, Technique::Vanilla},
        {"Adc", true, Technique::Vanilla},     {"quarvo", true, Technique::Vanilla},
        {"mcmc", true, Technique::MCMC},       {"METAL-GAUSS", true, Technique::MCMC},
        {"MetalGauss", true, Technique::MCMC}, {" mcmc", false, Technique::Vanilla},
        {"mcmc ", false, Technique::Vanilla},  {"vanila", false, Technique::Vanilla},
        {"", false, Technique::Vanilla},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Technique out = Technique::Vanilla;
        EXPECT_EQ(parseTechnique(c.text, out), c.accepted);
        EXPECT_EQ(out, c.result);
    }
    // Starting from MCMC shows that a failed parse leaves its output alone. The table cannot,
    // since its refused rows both start from and expect Vanilla.
    Technique kept = Technique::MCMC;
    EXPECT_FALSE(parseTechnique("other", kept));
    EXPECT_EQ(kept, Technique::MCMC);

    EXPECT_STREQ(techniqueName(Technique::Vanilla), "Vanilla");
    EXPECT_STREQ(techniqueName(Technique::MCMC), "MCMC");
    EXPECT_STREQ(techniqueName(static_cast<Technique>(2)), "MCMC");
}

TEST(TrainerOptionsTest, BudgetAndMemoryEstimate) {
    // Between 15000 and 25000 iterations the budget climbs by 40 splats a step: 20000 gives 100000
    // + 5000 × 40 = 300000. Outside that ramp it is flat, with a jump at 1000.
    const struct {
        int iterations;
        uint64_t budget;
    } budgets[] = {{-5, 30000},     {999, 30000},    {1000, 100000},  {15000, 100000},
                   {15001, 100040}, {20000, 300000}, {25000, 500000}, {25001, 500000}};
    for (const auto& b : budgets) EXPECT_EQ(defaultSplatBudget(b.iterations), b.budget) << b.iterations;

    // The estimate's per-splat term follows the trainable model's real size.
    EXPECT_EQ(estimateTrainingBytes(1, 0) - estimateTrainingBytes(0, 0), GaussianModel::bytesPerSplat(true) + 313);
    // The fixed part is 384 MiB, due even without splats or pixels.
    EXPECT_EQ(estimateTrainingBytes(0, 0), 402653184u);
    EXPECT_EQ(estimateTrainingBytes(100000, 1920 * 1080), 1002333984u);
}

TEST(TrainerOptionsTest, DefaultsAndNormalisation) {
    const TrainerOptions defaults;
    EXPECT_EQ(defaults.technique, Technique::MCMC);
    EXPECT_EQ(defaults.iterations, 7000);
    EXPECT_EQ(defaults.shDegree, 3);

    // Half the run densifies and a third is one level, rounded down and at least 1: 5 steps give 2
    // and 1. Densifying stops growing at 2000 steps for both techniques, levels only for Vanilla.
    const struct {
        Technique technique;
        int iterations;
        int densifyUntil;
        int downscaleInterval;
    } cases[] = {
        {Technique::Vanilla, 0, 1, 1},
        {Technique::MCMC, 3, 1, 1},
        {Technique::MCMC, 5, 2, 1},
        {Technique::Vanilla, 1500, 750, 500},  // a third
        {Technique::Vanilla, 2000, 1000, 666},
        {Technique::Vanilla, 7000, 1000, 666},  // longer runs densify and level as this one
        {Technique::MCMC, 7000, 1000, 2333},
        {Technique::Vanilla, 30000, 1000, 666},
        {Technique::MCMC, 30000, 1000, 10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iterations);
        TrainerOptions options;
        options.technique = c.technique;
        options.iterations = c.iterations;
        normalizeOptions(options);
        EXPECT_EQ(options.iterations, std::max(1, c.iterations));
        EXPECT_EQ(options.densifyUntil, c.densifyUntil);
        EXPECT_EQ(options.downscaleInterval, c.downscaleInterval);
    }

    TrainerOptions options;
    options.shDegree = -1;
    options.refineEvery = 0;
    // Given values survive even where a derived one would differ.
    options.densifyUntil = 77;
    options.downscaleInterval = 9;
    options.numDownscales = 0;
    options.shInterval = 0;
    normalizeOptions(options);
    EXPECT_EQ(options.shDegree, 0);
    EXPECT_EQ(options.refineEvery, 1);
    EXPECT_EQ(options.densifyUntil, 77);
    EXPECT_EQ(options.downscaleInterval, 9);
    EXPECT_EQ(options.numDownscales, 0);
    EXPECT_EQ(options.shInterval, 0);
    options.shDegree = 7;
    normalizeOptions(options);
    EXPECT_EQ(options.shDegree, 3);
}

}  // namespace
}  // namespace vexa::gs

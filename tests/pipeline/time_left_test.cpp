// The time a run has left as its splats grow and its images get finer.
#include "pipeline/time_left.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "train/refinement.h"

namespace vexa {
namespace {

// Options of `iterations` steps without image levels, refining every 100.
gs::TrainerOptions flatOptions(int32_t iterations) {
    gs::TrainerOptions options;
    options.iterations = iterations;
    options.numDownscales = 0;
    options.refineEvery = 100;
    return options;
}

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
    // Step 1250 has seen 7 of the window's 29 refinements: the growth so far
    // goes on over all 29, weighed 7 against half a refinement's weight of
    // the guess of 47620.
    const auto grown = [](double splats) { return (14 * (4762 + (splats - 4762) * 29 / 7) + 47620) / 15; };
    const double fast = grown(34762), slow = grown(6000);
    const std::vector<Row> rows = {
        // Growing in a line to its budget by step 700, then 300 steps at it.
        {"MCMC", mcmc, 100, 1000, 2286, 10, (6143.0 * 600 + 10000.0 * 300) / 2286 * 0.01},
        // Before the growth shows, ten times the start count is expected
        // (thirty refinements would grow it more; ten is the most).
        {"Vanilla, before its growth", vanilla, 351, 7000, 4762, 5.4,
         (4762.0 * 149 + 26191.0 * 3000 + 47620.0 * 3500) / 4762 * 0.0054},
        {"Vanilla, growing fast", vanilla, 1250, 7000, 34762, 100,
         ((34762 + fast) / 2 * 2250 + fast * 3500) / 34762 * 0.1},
        {"Vanilla, growing slowly", vanilla, 1250, 7000, 6000, 100,
         ((6000 + slow) / 2 * 2250 + slow * 3500) / 6000 * 0.1},
        {"Vanilla, up to its cap", capped, 1250, 7000, 24762, 100, (27381.0 * 2250 + 30000.0 * 3500) / 24762 * 0.1},
        {"grown", vanilla, 4000, 7000, 98000, 100, 300},
        {"past its total", vanilla, 7010, 7000, 98000, 100, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RunPlan plan{row.plan, flatOptions(row.total)};
        const StepCost cost{0, row.msPerStep / 1000 / double(row.splats), 0};
        EXPECT_NEAR(secondsLeftAt(plan, cost, row.step, row.splats), row.seconds, 1e-6 * row.seconds + 1e-9);
    }
    // Without splats or a growth, every step takes its fixed time.
    EXPECT_DOUBLE_EQ(secondsLeftAt(RunPlan{GrowthPlan{}, flatOptions(61)}, StepCost{1, 0, 0}, 1, 0), 60);
    // A run of five refinements is expected to grow to three times its count.
    const RunPlan shortRun{GrowthPlan{500, 1000, 2000, 0, 0}, flatOptions(2000)};
    EXPECT_DOUBLE_EQ(plannedSplats(shortRun, 400, 2000, 1000), 6000);
}

// The window's first refinement prunes the start's transparent splats as it
// grows: a run whose first refinement took it from 6000 down to 5000 is still
// expected to grow, carried on from the 5000 (the yard's run measured so).
TEST(TimeLeft, AFirstRefinementThatPrunesDoesNotShrinkTheRun) {
    RunPlan plan{GrowthPlan{500, 1000, 6000, 0, 0}, flatOptions(2000)};
    plan.growth.refinedSplats = 5000;
    // Only the guess at step 600: three times the start.
    EXPECT_DOUBLE_EQ(plannedSplats(plan, 600, 5000, 1000), 18000);
    // By step 700 the refinement after it grew it by 3000: three such growths
    // in the window (700, 800 and 900), weighed one against the guess's half.
    EXPECT_DOUBLE_EQ(plannedSplats(plan, 700, 8000, 1000), (2 * (5000 + 3000 * 3) + 18000) / 3.0);

    // Fed the steps, the estimate learns the count that refinement left.
    TimeLeft estimate(RunPlan{GrowthPlan{500, 1000, 6000, 0, 0}, flatOptions(2000)});
    double time = 0;
    for (int32_t step = 1; step <= 650; ++step) estimate.stepDone(step, step < 600 ? 6000 : 5000, time += 0.01);
    ASSERT_TRUE(estimate.seconds().has_value());
    EXPECT_GT(*estimate.seconds(), 0.01 * 1350 * 1.5);
}

// Finer levels cost their pixels: a quarter, then all of them.
TEST(TimeLeft, StepsSlowAtFinerLevels) {
    gs::TrainerOptions options = flatOptions(3000);
    options.numDownscales = 2;
    options.downscaleInterval = 1000;
    const RunPlan plan{GrowthPlan{}, options};
    const StepCost cost{0.01, 0, 0.04};
    struct Row {
        int32_t step;
        double seconds;
    };
    const Row rows[] = {
        {500, 499 * (0.01 + 0.04 / 16) + 1000 * (0.01 + 0.04 / 4) + 1001 * 0.05},
        {1500, 499 * (0.01 + 0.04 / 4) + 1001 * 0.05},
        {2999, 0.05},
        {3000, 0},
    };
    for (const Row& row : rows) EXPECT_NEAR(secondsLeftAt(plan, cost, row.step, 1000), row.seconds, 1e-9) << row.step;
}

// Steps that refine or look for unseen splats are known ahead; their extra
// time, in steps, is counted at each one still to come.
TEST(TimeLeft, RefiningStepsAreCountedAhead) {
    gs::TrainerOptions options = flatOptions(2000);
    options.technique = gs::Technique::Vanilla;
    gs::normalizeOptions(options);  // densifies after step 500 up to 1000
    struct Work {
        int32_t step;
        StepWork work;
    };
    for (const Work& row :
         {Work{500, StepWork::Training}, Work{550, StepWork::Training}, Work{600, StepWork::Refinement},
          Work{900, StepWork::Refinement}, Work{1000, StepWork::SightCheck}, Work{1100, StepWork::Training},
          Work{1500, StepWork::SightCheck}, Work{1800, StepWork::Training}, Work{1900, StepWork::SightCheck},
          Work{2000, StepWork::Training}})
        EXPECT_EQ(stepWork(options, row.step), row.work) << row.step;

    const RunPlan plan{GrowthPlan{}, options};
    const StepCost cost{0.01, 0, 0, 0, 2, 30};
    struct Row {
        int32_t step;
        double seconds;
    };
    // 600, 700, 800 and 900 refine; 1000 and 1500 look for unseen splats,
    // and 1900 renders every view to split the splats drawing from outside.
    for (const Row& row : {Row{0, 0.01 * (2000 + 4 * 2 + 3 * 30)}, Row{800, 0.01 * (1200 + 2 + 3 * 30)},
                           Row{1000, 0.01 * (1000 + 2 * 30)}, Row{1500, 0.01 * (500 + 30)}})
        EXPECT_NEAR(secondsLeftAt(plan, cost, row.step, 1000), row.seconds, 1e-9) << row.step;

    // Timed apart from the others, they teach their own extra time.
    TimeLeft estimate(plan);
    double time = 0;
    for (int32_t step = 1; step <= 1480; ++step) {
        const StepWork work = stepWork(options, step);
        time += 0.01 * (work == StepWork::SightCheck ? 31 : work == StepWork::Refinement ? 3 : 1);
        estimate.stepDone(step, 1000, time);
    }
    EXPECT_NEAR(estimate.cost().refinement, 2, 1e-6);
    EXPECT_NEAR(estimate.cost().sightCheck, 30, 1e-6);
    // The figure rises slowly to the sight checks' time once learnt at step
    // 1000: by now it holds the two still to come.
    ASSERT_TRUE(estimate.seconds().has_value());
    EXPECT_NEAR(*estimate.seconds(), 0.01 * (520 + 2 * 30), 0.1);
}

// A sight check renders every training view at full resolution, whatever
// the level: it is learnt and counted in steps at level 0.
TEST(TimeLeft, SightChecksCostFullResolutionSteps) {
    gs::TrainerOptions options = flatOptions(3000);
    options.technique = gs::Technique::Vanilla;
    options.numDownscales = 2;
    options.downscaleInterval = 1000;
    gs::normalizeOptions(options);  // sight checks at 1000, 1500, 2000 and 2500; the outside split at 2900
    const RunPlan plan{GrowthPlan{}, options};
    const double full = 0.01 + 0.04;
    const double training = 999 * (0.01 + 0.04 / 16) + 1000 * (0.01 + 0.04 / 4) + 1001 * full;
    EXPECT_NEAR(secondsLeftAt(plan, StepCost{0.01, 0, 0.04, 0, 0, 30}, 0, 1000), training + 5 * 30 * full, 1e-9);

    TimeLeft estimate(plan);
    double time = 0;
    for (int32_t step = 1; step <= 2600; ++step) {
        const double pixels = std::ldexp(1.0, -2 * gs::downscaleLevelAt(options, step));
        time += 0.01 + 0.04 * pixels + (stepWork(options, step) == StepWork::SightCheck ? 30 * full : 0);
        estimate.stepDone(step, 1000, time);
    }
    // Learnt before level 0 is seen, against the full-resolution step time
    // its fit expects; counted at their levels' steps they would seem two
    // to four times as long.
    EXPECT_NEAR(estimate.cost().sightCheck, 30, 6);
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

// A simulated run: its splat count and the true time of each step.
struct Trace {
    const char* name;
    gs::Technique technique;
    int32_t iterations;
    int32_t startStep;
    uint64_t startSplats;
    uint64_t finalSplats;  // Vanilla: what it really grows to; MCMC: its budget
    double growthPower;    // Vanilla: the share of its growth done x through the window is x^power
    // Seconds of a step: fixed, per splat, per full-resolution image; the
    // rasteriser's share grows with both.
    double fixed, perSplat, perImage, perSplatImage;
    double noise;               // each step's time varies by up to this share
    double load;                // the machine slows and quickens by this share, over minutes
    double pixels = 320 * 240;  // of an image at full resolution
    // Its steps up to `settledAt` take this many times as long: the first
    // splats settle from their starting sizes, or MCMC's first relocation
    // has not yet reordered them.
    double settling = 1;
    int32_t settledAt = 0;
    int32_t densifyUntil = 0;  // 0 = automatic
};

// A step of a simulated run: when it ended and the figure shown then.
struct Sample {
    int32_t step;
    double time;
    std::optional<double> shown;
};

// Runs `trace` through the estimate.
std::vector<Sample> simulate(const Trace& trace) {
    gs::TrainerOptions options;
    options.technique = trace.technique;
    options.iterations = trace.iterations;
    options.densifyUntil = trace.densifyUntil;
    gs::normalizeOptions(options);
    const bool mcmc = trace.technique != gs::Technique::Vanilla;
    const uint64_t budget = mcmc ? trace.finalSplats : 0;
    const GrowthPlan growth = growthPlan(options, trace.startStep, trace.startSplats, budget, trace.startSplats);
    TimeLeft estimate(RunPlan{growth, options, trace.pixels});

    // The count the run really holds at a step.
    const auto splatsAt = [&](int32_t step) {
        const double start = double(trace.startSplats), grown = double(trace.finalSplats);
        if (mcmc) return double(gs::mcmcGrowthTarget(trace.startSplats, trace.finalSplats, step, growth.growUntil));
        const double x = std::clamp(double(step - growth.growFrom) / (growth.growUntil - growth.growFrom), 0.0, 1.0);
        return start + (grown - start) * std::pow(x, trace.growthPower);
    };
    std::mt19937 random{17};
    std::uniform_real_distribution<double> wobble(1 - trace.noise, 1 + trace.noise);
    std::vector<Sample> samples;
    double time = 0;
    for (int32_t step = trace.startStep + 1; step <= trace.iterations; ++step) {
        const double splats = splatsAt(step);
        const double image = std::ldexp(1.0, -2 * gs::downscaleLevelAt(options, step));
        double seconds =
            trace.fixed + trace.perSplat * splats + trace.perImage * image + trace.perSplatImage * splats * image;
        seconds *= wobble(random) * (1 + trace.load * std::sin(time / 60));
        if (step <= trace.settledAt) seconds *= trace.settling;
        if (step % options.refineEvery == 0) seconds *= 4;
        // The run warms up: its first steps are slow.
        if (step - trace.startStep <= 15) seconds = seconds * 10 + (step == trace.startStep + 2 ? 0.5 : 0);
        time += seconds;
        estimate.stepDone(step, uint64_t(splats), time);
        samples.push_back({step, time, estimate.seconds()});
    }
    return samples;
}

TEST(TimeLeft, TheFigureStaysNearTheTruthAndSteadyOverSimulatedRuns) {
    const std::vector<Trace> traces = {
        // The short outdoor run: quick coarse steps, then growth and the
        // finer levels slow it fourfold.
        {"Vanilla 2000, levels and growth", gs::Technique::Vanilla, 2000, 0, 2126, 8149, 0.6, 0.5e-3, 1.5e-6, 0.03,
         0.8e-6, 0.2, 0.1},
        // A long run grows as the short one does, then trains at full
        // resolution (the courtyard's steps, as in the runs shaped as measured).
        {"Vanilla 7000", gs::Technique::Vanilla, 7000, 0, 3977, 12900, 0.8, 4.2e-3, 1.4e-6, 0, 1.55e-6, 0.2, 0.1},
        {"Vanilla 7000, a long window", gs::Technique::Vanilla, 7000, 0, 4762, 60000, 0.8, 1e-3, 0.5e-6, 0.04, 0.5e-6,
         0.2, 0.1, 320 * 240, 1, 0, 3500},
        // Images large enough that their pixels take most of each step, a
        // splat covering more of them at the finer levels.
        {"Vanilla 7000, bound by its pixels", gs::Technique::Vanilla, 7000, 0, 4000, 30000, 0.5, 1e-3, 0.3e-6, 0.2,
         6e-6, 0.2, 0.1, 2048 * 1600},
        {"MCMC 3000", gs::Technique::MCMC, 3000, 0, 5000, 100000, 1, 1e-3, 0.3e-6, 0.03, 0.3e-6, 0.2, 0.1},
        // A 2000-step run taken on to 7000: past its window, at full resolution.
        {"resumed past its window", gs::Technique::Vanilla, 7000, 2000, 18000, 18000, 1, 1e-3, 0.5e-6, 0.04, 0.5e-6,
         0.2, 0.1},
        // Resumed early in a longer window, it grows sevenfold in a line.
        {"resumed, growing sevenfold", gs::Technique::Vanilla, 7000, 2000, 7000, 49000, 1, 5e-3, 0.5e-6, 0.035, 1e-6,
         0.2, 0.1, 320 * 240, 1, 0, 3500},
        // A long resumed run at full resolution on a busy machine.
        {"resumed after its growth", gs::Technique::Vanilla, 30000, 16000, 250000, 250000, 1, 2e-3, 0.2e-6, 0.03, 0,
         0.3, 0.25},
        // Its first steps slow while the first splats settle, then MCMC's
        // steps at half the pace until the first relocation.
        {"Vanilla 2000, settling", gs::Technique::Vanilla, 2000, 0, 2126, 8149, 0.6, 0.5e-3, 1.5e-6, 0.03, 0.8e-6, 0.2,
         0.1, 320 * 240, 1.8, 90},
        {"MCMC 2000, quick until it relocates", gs::Technique::MCMC, 2000, 0, 50000, 100000, 1, 1e-3, 1.2e-6, 0.03,
         0.6e-6, 0.2, 0.1, 320 * 240, 0.5, 100},
    };
    for (const Trace& trace : traces) {
        SCOPED_TRACE(trace.name);
        const std::vector<Sample> samples = simulate(trace);
        const double total = samples.back().time;

        // From a tenth of the run on, the figure keeps near the truth: the
        // growth to come, how the pixels cost before a finer level is seen,
        // and the machine's pace are not known ahead.
        const int32_t settled = trace.startStep + (trace.iterations - trace.startStep) / 10;
        double worst = 0, worstJump = 0;
        std::string worstAt, jumpAt;
        const Sample* previous = nullptr;
        for (const Sample& sample : samples) {
            if (!sample.shown) continue;
            const double truth = total - sample.time;
            const double miss = std::fabs(*sample.shown - truth);
            if (sample.step >= settled && miss / (0.35 * truth + 3) > worst)
                worst = miss / (0.35 * truth + 3), worstAt = std::to_string(sample.step);
            // Between figures a second or more apart, no rise beyond the
            // countdown; a figure may fall at once as its estimate learns.
            if (previous && sample.time - previous->time >= 1) {
                const double passed = sample.time - previous->time;
                const double jump =
                    (*sample.shown - (*previous->shown - passed)) / (passed * (0.05 * *previous->shown + 3));
                if (jump > worstJump) worstJump = jump, jumpAt = std::to_string(sample.step);
            }
            if (!previous || sample.time - previous->time >= 1) previous = &sample;
        }
        EXPECT_LE(worst, 1.0) << "off by more than 35 % + 3 s at step " << worstAt << " of a " << total << " s run";
        EXPECT_LE(worstJump, 1.0) << "jumps at step " << jumpAt;
        EXPECT_TRUE(samples.back().shown.has_value());
    }
}

// Runs shaped as the courtyard and ring captures train here at 320 × 240
// (their start and grown splat counts, and their steps' fixed time, splats
// and pixels fitted to the steps of runs on two cores of a loaded machine; a
// busier one slows every part by a third and varies more). From a tenth of
// the steps on, while a tenth of the time is left, the figure keeps within a
// quarter of the truth, though the growth and the finer levels' cost are
// only guessed until they come; it never rises a tenth above its lowest.
TEST(TimeLeft, TheFigureKeepsWithinAQuarterOnRunsShapedAsMeasured) {
    const std::vector<Trace> traces = {
        {"courtyard, a quiet machine", gs::Technique::Vanilla, 2000, 0, 3977, 12900, 1, 4.2e-3, 1.4e-6, 0, 1.55e-6,
         0.05, 0.05},
        {"courtyard, a busy machine", gs::Technique::Vanilla, 2000, 0, 3977, 12900, 1, 5.5e-3, 1.8e-6, 0, 2e-6, 0.1,
         0.1},
        {"ring", gs::Technique::Vanilla, 2000, 0, 6433, 17850, 1, 4.4e-3, 0.66e-6, 6.6e-3, 1.35e-6, 0.05, 0.05},
        // The machine busy for the first timed steps.
        {"courtyard, a slow start", gs::Technique::Vanilla, 2000, 0, 3977, 12900, 1, 4.2e-3, 1.4e-6, 0, 1.55e-6, 0.05,
         0.05, 320 * 240, 1.3, 200},
        {"MCMC courtyard", gs::Technique::MCMC, 2000, 0, 50000, 100000, 1, 2e-3, 1e-6, 0.03, 0.8e-6, 0.05, 0.05},
    };
    for (const Trace& trace : traces) {
        SCOPED_TRACE(trace.name);
        const std::vector<Sample> samples = simulate(trace);
        const double total = samples.back().time;
        const int32_t from = trace.startStep + (trace.iterations - trace.startStep) / 10;
        double lowest = 1e30, rise = 0, over = 0, under = 1e30;
        int32_t firstShown = 0, overAt = 0, underAt = 0;
        for (const Sample& sample : samples) {
            if (!sample.shown) continue;
            if (firstShown == 0) firstShown = sample.step;
            rise = std::max(rise, *sample.shown / lowest);
            lowest = std::min(lowest, *sample.shown);
            const double truth = total - sample.time;
            if (sample.step < from || truth < 0.1 * total) continue;
            if (*sample.shown / truth > over) over = *sample.shown / truth, overAt = sample.step;
            if (*sample.shown / truth < under) under = *sample.shown / truth, underAt = sample.step;
        }
        EXPECT_TRUE(firstShown > 0 && firstShown <= from) << "first shown at step " << firstShown;
        // A machine busy over the first timed steps sets the first figure,
        // which stays over by as much more until those steps are forgotten.
        const double spell = trace.settledAt > 0 ? trace.settling : 1;
        EXPECT_LE(over, 1.25 * spell) << "at step " << overAt;
        EXPECT_GE(under, 0.79) << "at step " << underAt;
        EXPECT_LE(rise, 1.1 + 1e-9);
    }
}

// When the steps slow down, the figure rises at most a tenth above the
// lowest it showed and holds there until the time left catches up with it;
// a small slowing is followed in full.
TEST(TimeLeft, TheFigureHoldsRatherThanRisingFarAboveItsLowest) {
    struct Row {
        double slowing;  // the steps' time from `from` on, against before
        int32_t from;
    };
    for (const Row& row : {Row{3, 1000}, Row{1.05, 1000}, Row{1, 0}}) {
        SCOPED_TRACE(row.slowing);
        TimeLeft estimate(RunPlan{GrowthPlan{}, flatOptions(3000)});
        double time = 0, lowest = 1e30, highest = 0;
        for (int32_t step = 1; step <= 2880; ++step) {
            time += step > row.from ? 0.01 * row.slowing : 0.01;
            estimate.stepDone(step, 1000, time);
            if (!estimate.seconds()) continue;
            highest = std::max(highest, *estimate.seconds() / lowest);
            lowest = std::min(lowest, *estimate.seconds());
        }
        EXPECT_LE(highest, 1.1 + 1e-9);
        ASSERT_TRUE(estimate.seconds().has_value());
        // Within a group of steps (the figure changes as one ends).
        const double step = 0.01 * row.slowing;
        EXPECT_NEAR(*estimate.seconds(), 120 * step, TimeLeft::kGroupSteps * step);
    }
}

// Between the ends of its groups of steps, the figure counts down with the
// time passed rather than holding: at a steady pace it keeps to the truth
// at every step, whether groups end by their steps or by their seconds.
TEST(TimeLeft, TheFigureCountsDownBetweenEstimates) {
    for (const double step : {0.01, 0.3}) {
        SCOPED_TRACE(step);
        TimeLeft estimate(RunPlan{GrowthPlan{}, flatOptions(1000)});
        int shownSteps = 0, worstAt = 0;
        double worst = 0;
        for (int32_t at = 1; at <= 1000; ++at) {
            estimate.stepDone(at, 1000, step * at);
            if (!estimate.seconds()) continue;
            ++shownSteps;
            const double miss = std::fabs(*estimate.seconds() - step * (1000 - at));
            if (miss > worst) worst = miss, worstAt = at;
        }
        EXPECT_GT(shownSteps, 500);
        EXPECT_LT(worst, 1e-6) << "at step " << worstAt;
    }
}

// Nothing is shown before the run has timed its first few steps after
// warming up, and after its first refinement when it refines from its
// start; the steps before a refinement that changed the pace are not
// learnt from.
TEST(TimeLeft, NothingBeforeTheFirstTimedSteps) {
    const gs::TrainerOptions options = flatOptions(1000);  // refines every 100 steps from its start
    TimeLeft estimate(RunPlan{GrowthPlan{}, options});
    double time = 5;
    const int32_t warm = std::max(warmUpEnd(options, 1), firstRefinement(options, 1));
    ASSERT_EQ(warm, 100);
    const int32_t shownFrom = warm + TimeLeft::kFirstSteps;
    for (int32_t step = 1; step <= shownFrom; ++step) {
        EXPECT_FALSE(estimate.seconds().has_value()) << step;
        time += step <= warm ? 0.3 : 0.01;
        estimate.stepDone(step, 1000, time);
    }
    ASSERT_TRUE(estimate.seconds().has_value());
    EXPECT_NEAR(*estimate.seconds(), 0.01 * (1000 - shownFrom), 1e-6);
}

// A fresh Vanilla run warms up over a twentieth of its steps, within
// bounds, while its first splats settle; a run that refines from its start
// settles its pace at its first refinement.
TEST(TimeLeft, TheWarmUpAndTheFirstRefinementFollowTheRun) {
    struct Row {
        const char* name;
        gs::Technique technique;
        int32_t iterations, firstStep, warmEnd, refinement;
    };
    const int32_t least = TimeLeft::kWarmUpSteps;
    const Row rows[] = {
        {"Vanilla 2000", gs::Technique::Vanilla, 2000, 1, 100, 0},
        {"Vanilla 300", gs::Technique::Vanilla, 300, 1, 1 + least, 0},
        {"Vanilla 30000", gs::Technique::Vanilla, 30000, 1, 1 + TimeLeft::kMostWarmUpSteps, 0},
        // Relocates every 100 steps from its start.
        {"MCMC 1000", gs::Technique::MCMC, 1000, 1, 1 + least, 100},
        {"MCMC 7000", gs::Technique::MCMC, 7000, 1, 1 + least, 100},
        {"MCMC 500", gs::Technique::MCMC, 500, 1, 1 + least, 0},
        // Resumed at 600 inside the growth window of 7000 steps (up to
        // 1000), it densifies at 700; after its window, it does not refine.
        {"Vanilla resumed", gs::Technique::Vanilla, 7000, 601, 601 + least, 700},
        {"Vanilla resumed, short", gs::Technique::Vanilla, 2600, 2001, 2001 + least, 0},
        {"Vanilla resumed after its window", gs::Technique::Vanilla, 7000, 4001, 4001 + least, 0},
    };
    for (const Row& row : rows) {
        gs::TrainerOptions options;
        options.technique = row.technique;
        options.iterations = row.firstStep > 1 ? 7000 : row.iterations;
        gs::normalizeOptions(options);
        options.iterations = row.iterations;
        EXPECT_EQ(warmUpEnd(options, row.firstStep), row.warmEnd) << row.name;
        EXPECT_EQ(firstRefinement(options, row.firstStep), row.refinement) << row.name;
    }
}

}  // namespace
}  // namespace vexa

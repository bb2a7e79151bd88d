// The time a training run has left. Its steps slow down as its splats grow
// and as it moves on to finer image levels (each holds four times the
// pixels), so the estimate learns from the run's own steps how their time
// follows the splat count and the pixels, and apart from them what its
// refining steps cost on top, sums that over the steps its options lay out,
// and shows a figure that counts down steadily, rises only slowly and
// never far above the lowest it showed.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "train/trainer_options.h"

namespace vexa {

// How a run's splat count develops: it grows from step growFrom to step
// growUntil, then stays.
struct GrowthPlan {
    int32_t growFrom = 0;
    int32_t growUntil = 0;
    uint64_t startSplats = 0;  // the count as the growth begins
    uint64_t grownSplats = 0;  // what it grows to; 0 when not known ahead (Vanilla)
    uint64_t cap = 0;          // the most it may grow to; 0 for no limit
    // What the window's first refinement left (Vanilla); 0 until it has run.
    uint64_t refinedSplats = 0;
};

// The plan of a run with normalised `options` that starts (or resumes) at
// `startStep` with `startSplats` splats; `budget` is the MCMC budget or the
// Vanilla cap, `mcmcStart` the MCMC start count.
GrowthPlan growthPlan(const gs::TrainerOptions& options, int32_t startStep, uint64_t startSplats, uint64_t budget,
                      uint64_t mcmcStart);

// A Vanilla run is taken to grow by kGrowthPerRefinement of its start count
// with each refinement of its window left, at most kVanillaGrowthGuess times
// over; once it has refined, its growth since is carried on in a line over
// the refinements left, trusted more with each refinement seen. The window's
// first refinement prunes the start's transparent splats as it grows, often
// more: once it is known, the growth is carried on from the count it left.
inline constexpr double kVanillaGrowthGuess = 10;
inline constexpr double kGrowthPerRefinement = 0.4;

// What the estimate knows of a run ahead.
struct RunPlan {
    GrowthPlan growth;
    gs::TrainerOptions options;  // normalised: the steps and their image levels
    double pixels = 0;           // of a training image at full resolution; 0 when not known
};

// The time of one step in seconds: fixed + perSplat × splats + perPixel ×
// pixels + perSplatPixel × splats × pixels, the pixels of an image level
// counted relative to the full resolution's (1 at level 0, 1/4 at level 1, …).
// A step that refines the splats takes that and the time of `refinement`
// more such steps; one that looks for splats no view shows renders every
// view at full resolution and takes `sightCheck` more steps at level 0.
struct StepCost {
    double fixed = 0;
    double perSplat = 0;
    double perPixel = 0;
    double perSplatPixel = 0;
    double refinement = 0;
    double sightCheck = 0;
};

// A training step's seconds at `cost` with `splats` and `pixels` (relative
// to the full resolution's).
double stepSeconds(const StepCost& cost, double splats, double pixels);

// What a step does besides training: refining the splats, or looking for
// splats no training view shows (which refines them too).
enum class StepWork { Training, Refinement, SightCheck };
StepWork stepWork(const gs::TrainerOptions& options, int32_t step);

// The splat count the run holds at `at`, holding `splats` at `step`.
double plannedSplats(const RunPlan& plan, int32_t step, double splats, double at);

// The seconds the steps after `step` up to the run's last take at `cost`,
// the run holding `splats` at `step`.
double secondsLeftAt(const RunPlan& plan, const StepCost& cost, int32_t step, uint64_t splats);

// The last step of a run starting after `firstStep` that still warms up
// and is not timed: TimeLeft::kWarmUpSteps more, or for a fresh Vanilla
// run TimeLeft::kWarmUpShare of its steps (at most kMostWarmUpSteps).
int32_t warmUpEnd(const gs::TrainerOptions& options, int32_t firstStep);
// The first refining step of a run starting after `firstStep`, when it
// refines from its start (MCMC, or a resume inside the growth window) and
// that comes in its first tenth; 0 otherwise.
int32_t firstRefinement(const gs::TrainerOptions& options, int32_t firstStep);

// The estimate of one run, fed with its steps as they end.
class TimeLeft {
public:
    explicit TimeLeft(RunPlan plan);

    // Step `step` ended `seconds` into the run (pauses left out) with `splats`.
    void stepDone(int32_t step, uint64_t splats, double seconds);
    // The figure to show, counted down by the time since it was estimated;
    // nothing before the run has timed kFirstSteps steps after its warming up.
    std::optional<double> seconds() const;
    // The step time learnt so far.
    const StepCost& cost() const { return learnt; }

    // Steps are timed in groups this long (or this many seconds), at one level.
    static constexpr int32_t kGroupSteps = 20;
    static constexpr double kGroupSeconds = 1.0;
    // The first figure waits for this many timed steps (or seconds).
    static constexpr int32_t kFirstSteps = 60;
    static constexpr double kFirstSeconds = 5.0;
    // The run's first steps warm up and are not timed (see warmUpEnd).
    static constexpr int32_t kWarmUpSteps = 20;
    static constexpr double kWarmUpShare = 0.05;
    static constexpr int32_t kMostWarmUpSteps = 500;

private:
    struct Group {
        int32_t step = 0;  // the last one
        int32_t steps = 0;
        int level = 0;
        double seconds = 0;
        double splatSteps = 0;  // splats summed over its steps
    };

    RunPlan plan;
    std::vector<Group> groups;
    Group open;
    std::optional<int32_t> firstStep;
    int32_t warmUntil = 0;  // the last step that still warms up
    int32_t settleAt = 0;   // the first refinement, until the pace after it is known
    std::optional<int32_t> lastStep;
    double lastSeconds = 0;
    StepCost learnt;
    std::optional<double> shown;
    std::optional<double> lowest;  // of the figures shown
    double shownAt = 0;

    // The extra time of steps that refine or look for unseen splats, in
    // steps at their count and level: summed, and how many were timed.
    struct Extra {
        double steps = 0;
        int count = 0;
    };
    Extra refinements, sightChecks;

    void close(double now, uint64_t splats);
    void learn();
    void learnExtra(StepWork work, double seconds, uint64_t splats, int32_t step);
};

}  // namespace vexa

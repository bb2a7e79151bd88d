#include "pipeline/time_left.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "train/refinement.h"

namespace vexa {

namespace {

// Against a Vanilla run's growth so far, its guessed growth weighs as much
// as this many refinements.
constexpr double kGuessRefinements = 0.5;

// Before the run has shown how its steps' time splits, a step is taken to
// spend these shares of it on fixed work, on its splats and on its pixels.
// With its images' size known, the time is split by what each costs against
// a splat: the fixed work kFixedSplats splats, a pixel kPixelSplats. A splat
// costs kSplatPixelShare of its time more for each pixel of the level (the
// rasteriser's pairs of splats and tiles grow with the pixels a splat
// covers). Measured on the courtyard and ring captures, Vanilla and MCMC.
constexpr std::array<double, 3> kGuessShares = {0.1, 0.5, 0.4};
constexpr double kFixedSplats = 1500;
constexpr double kPixelSplats = 0.2;
constexpr double kSplatPixelShare = 6e-6;
// That guess weighs as much as this many timed steps.
constexpr double kGuessSteps = 40;
// A change of level is timed over this many steps on either side, and
// weighs as much as this many steps.
constexpr double kJumpSteps = 100;
constexpr double kJumpWeight = 300;
// A timed step weighs half as much this many steps later (or this share of
// the run, when more): the step time drifts as the run and the machine go on.
constexpr double kMemorySteps = 200;
constexpr double kMemoryShare = 1.0 / 8;
// The figure shown moves towards a new estimate with a lag of this share of
// the estimate, within these bounds in seconds, and counts down meanwhile:
// slowly up, so that a spell of a busy machine hardly raises it, and
// quickly down.
constexpr double kRiseLagShare = 0.25;
constexpr double kFallLagShare = 0.01;
constexpr double kLeastLag = 2;
constexpr double kMostLag = 120;
// The figure never shows more than this many times the lowest it showed.
constexpr double kMostRise = 1.1;
// Steps after a run's first refinement whose time is within this factor of
// the time learnt before it keep what was learnt.
constexpr double kSettledPace = 1.25;

// The first refining step after `step`, refining every `every` steps.
int32_t refinementAfter(int32_t step, int32_t every) { return (step / every + 1) * every; }

// The pixels of image level `level`, relative to the full resolution's.
double levelPixels(int level) { return std::ldexp(1.0, -2 * level); }

// How many times a splat's time at `pixels` (relative to the full
// resolution's) that of a splat on no pixels.
double splatFactor(const RunPlan& plan, double pixels) { return 1 + kSplatPixelShare * plan.pixels * pixels; }

// The pixels of the steps a refining step at `step` costs as much as: a
// sight check renders every training view at full resolution, whatever the
// level.
double extraPixels(const RunPlan& plan, StepWork work, int32_t step) {
    return work == StepWork::SightCheck ? 1.0 : levelPixels(gs::downscaleLevelAt(plan.options, step));
}

// The refinements of a run's growth window after `from` up to `to`.
double refinementsBetween(const RunPlan& plan, int32_t from, int32_t to) {
    const int32_t every = std::max(1, plan.options.refineEvery);
    const int32_t last = std::min(to, plan.growth.growUntil - 1);
    return last > from ? double(last / every - from / every) : 0.0;
}

// How many times over a Vanilla run's count grows in its window, as guessed
// before it shows: with each refinement left.
double growthGuess(const RunPlan& plan) {
    const GrowthPlan& growth = plan.growth;
    const double refinements = double(growth.growUntil - growth.growFrom) / std::max(1, plan.options.refineEvery);
    return 1 + kGrowthPerRefinement * refinements;
}

// The count the run will hold once it has grown, as seen at `step` with `splats`.
double grownCount(const RunPlan& plan, int32_t step, double splats) {
    const GrowthPlan& growth = plan.growth;
    double grown = 0;
    if (growth.grownSplats > 0) {
        grown = static_cast<double>(growth.grownSplats);
    } else {
        const double start = growth.startSplats > 0 ? static_cast<double>(growth.startSplats) : splats;
        const double guess = start * std::min(kVanillaGrowthGuess, growthGuess(plan));
        // Once known, the growth is carried on from the count the window's
        // first refinement left, over the refinements after it.
        const double skipped = growth.refinedSplats > 0 ? 1 : 0;
        const double from = skipped > 0 ? static_cast<double>(growth.refinedSplats) : start;
        const double seen = refinementsBetween(plan, growth.growFrom, step) - skipped;
        const double all = refinementsBetween(plan, growth.growFrom, growth.growUntil) - skipped;
        grown = guess;
        if (seen > 0) {
            const double carried = from + (splats - from) * all / seen;
            const double trust = seen / (seen + kGuessRefinements);
            grown = trust * carried + (1 - trust) * guess;
        }
    }
    grown = std::max(grown, splats);
    return growth.cap > 0 ? std::min(grown, static_cast<double>(growth.cap)) : grown;
}

// The terms of a step's time: fixed, the splats' work (see splatFactor) and
// the pixels.
constexpr int kTerms = 3;
using Terms = std::array<double, kTerms>;
using Normal = std::array<Terms, kTerms>;

// x for A x = b over the unknowns marked free (the others 0), by Gaussian
// elimination with partial pivoting; a singular system leaves them 0.
Terms solveFree(const Normal& A, const Terms& b, const std::array<bool, kTerms>& free) {
    int index[kTerms], n = 0;
    for (int k = 0; k < kTerms; ++k)
        if (free[size_t(k)]) index[n++] = k;
    double m[kTerms][kTerms + 1] = {};
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) m[r][c] = A[size_t(index[r])][size_t(index[c])];
        m[r][n] = b[size_t(index[r])];
    }
    Terms x{};
    for (int c = 0; c < n; ++c) {
        int pivot = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(m[r][c]) > std::fabs(m[pivot][c])) pivot = r;
        if (!(std::fabs(m[pivot][c]) > 1e-300)) return x;
        std::swap(m[c], m[pivot]);
        for (int r = 0; r < n; ++r) {
            if (r == c) continue;
            const double f = m[r][c] / m[c][c];
            for (int k = c; k <= n; ++k) m[r][k] -= f * m[c][k];
        }
    }
    for (int r = 0; r < n; ++r) x[size_t(index[r])] = m[r][n] / m[r][r];
    return x;
}

// The least-squares solution with no part below 0: a part that comes out
// negative is held at 0 and the others solved again.
Terms solveNonNegative(const Normal& A, const Terms& b) {
    std::array<bool, kTerms> free;
    free.fill(true);
    for (;;) {
        const Terms x = solveFree(A, b, free);
        int worst = -1;
        for (int k = 0; k < kTerms; ++k)
            if (free[size_t(k)] && x[size_t(k)] < 0 && (worst < 0 || x[size_t(k)] < x[size_t(worst)])) worst = k;
        if (worst < 0) return x;
        free[size_t(worst)] = false;
    }
}

}  // namespace

double stepSeconds(const StepCost& cost, double splats, double pixels) {
    return cost.fixed + (cost.perSplat + cost.perSplatPixel * pixels) * splats + cost.perPixel * pixels;
}

GrowthPlan growthPlan(const gs::TrainerOptions& options, int32_t startStep, uint64_t startSplats, uint64_t budget,
                      uint64_t mcmcStart) {
    GrowthPlan plan;
    if (options.technique == gs::Technique::Vanilla) {
        plan.growFrom = options.densifyFrom;
        plan.growUntil = options.densifyUntil;
        plan.startSplats = startSplats;
        plan.cap = budget;
    } else {
        plan.growUntil = gs::mcmcGrowStep(options);
        plan.startSplats = mcmcStart;
        plan.grownSplats = budget;
    }
    // A resumed run grows on from where it stands.
    if (startStep > plan.growFrom) {
        plan.growFrom = startStep;
        plan.startSplats = startSplats;
    }
    return plan;
}

StepWork stepWork(const gs::TrainerOptions& options, int32_t step) {
    if (step % std::max(1, options.refineEvery) != 0) return StepWork::Training;
    // The split of splats drawing from outside a view renders every view as
    // a sight check does.
    if (gs::sightCheckDue(options, step) || gs::outsideSplitDue(options, step)) return StepWork::SightCheck;
    // A refinement that only holds sizes costs about a step.
    return gs::refinementReshapes(options, step) ? StepWork::Refinement : StepWork::Training;
}

double plannedSplats(const RunPlan& plan, int32_t step, double splats, double at) {
    const GrowthPlan& growth = plan.growth;
    if (splats <= 0 || step >= growth.growUntil || growth.growFrom >= growth.growUntil) return splats;
    // The count stays until the growth begins, rises in a line to what it
    // grows to, and stays again.
    const double rise = std::max(double(step), double(growth.growFrom));
    const double top = growth.growUntil;
    if (at <= rise) return splats;
    return splats + (grownCount(plan, step, splats) - splats) * (std::min(at, top) - rise) / (top - rise);
}

double secondsLeftAt(const RunPlan& plan, const StepCost& cost, int32_t step, uint64_t splats) {
    const int32_t end = std::max(step, plan.options.iterations);
    if (end <= step) return 0;
    // Breaks where the count's line or the image level turns; between two,
    // the steps after the first up to the second share a level and the
    // count goes in a line, so their sum is exact.
    std::vector<double> breaks{double(step), double(end)};
    const GrowthPlan& growth = plan.growth;
    for (const int32_t at : {growth.growFrom, growth.growUntil})
        if (at > step && at < end) breaks.push_back(at);
    const int32_t levelSteps = std::max(1, plan.options.downscaleInterval);
    for (int32_t k = 1; k <= plan.options.numDownscales; ++k) {
        const int32_t last = k * levelSteps - 1;  // the last step of a level
        if (last > step && last < end) breaks.push_back(last);
    }
    std::sort(breaks.begin(), breaks.end());
    const double count = static_cast<double>(splats);
    double seconds = 0;
    for (size_t i = 0; i + 1 < breaks.size(); ++i) {
        const double from = breaks[i], to = breaks[i + 1];
        if (!(to > from)) continue;
        const double meanSplats = 0.5 * (plannedSplats(plan, step, count, from) + plannedSplats(plan, step, count, to));
        const double pixels = levelPixels(gs::downscaleLevelAt(plan.options, int32_t(from) + 1));
        seconds += (to - from) * stepSeconds(cost, meanSplats, pixels);
    }
    if (cost.refinement <= 0 && cost.sightCheck <= 0) return seconds;
    const int32_t every = std::max(1, plan.options.refineEvery);
    for (int32_t at = refinementAfter(step, every); at <= end; at += every) {
        const StepWork work = stepWork(plan.options, at);
        if (work == StepWork::Training) continue;
        const double extra = work == StepWork::SightCheck ? cost.sightCheck : cost.refinement;
        const double pixels = extraPixels(plan, work, at);
        seconds += extra * stepSeconds(cost, plannedSplats(plan, step, count, at), pixels);
    }
    return seconds;
}

int32_t warmUpEnd(const gs::TrainerOptions& options, int32_t firstStep) {
    // A fresh Vanilla run's first splats settle from the sizes they start
    // with over its first steps, which run up to half as fast again.
    const bool settling = options.technique == gs::Technique::Vanilla && firstStep <= 1;
    const int32_t share = int32_t(TimeLeft::kWarmUpShare * std::max(0, options.iterations - firstStep));
    return firstStep + std::max(TimeLeft::kWarmUpSteps, settling ? std::min(TimeLeft::kMostWarmUpSteps, share) : 0);
}

int32_t firstRefinement(const gs::TrainerOptions& options, int32_t firstStep) {
    const int32_t every = std::max(1, options.refineEvery);
    const int32_t first = refinementAfter(firstStep, every);
    const bool early = first <= firstStep + std::max(0, options.iterations - firstStep) / 10;
    return early && stepWork(options, first) != StepWork::Training ? first : 0;
}

TimeLeft::TimeLeft(RunPlan runPlan) : plan(std::move(runPlan)) {}

void TimeLeft::stepDone(int32_t step, uint64_t splats, double seconds) {
    // The first steps hold the run's setting up and warming up (the first
    // previews, the first allocations, the first splats settling from the
    // sizes they start with): they are not timed.
    if (!firstStep) {
        firstStep = step;
        warmUntil = warmUpEnd(plan.options, step);
        settleAt = firstRefinement(plan.options, step);
    }
    // A Vanilla run's count after the first refinement of its window.
    GrowthPlan& growth = plan.growth;
    const int32_t every = std::max(1, plan.options.refineEvery);
    const int32_t firstInWindow = refinementAfter(growth.growFrom, every);
    if (growth.grownSplats == 0 && growth.refinedSplats == 0 && step >= firstInWindow &&
        firstInWindow < growth.growUntil)
        growth.refinedSplats = splats;
    if (!lastStep || step <= *lastStep || step <= warmUntil) {
        lastStep = step;
        lastSeconds = seconds;
        return;
    }
    const int32_t steps = step - *lastStep;
    const StepWork work = steps == 1 ? stepWork(plan.options, step) : StepWork::Training;
    if (work != StepWork::Training) {
        // Timed apart: their extra time comes back at the steps that do the same.
        learnExtra(work, std::max(0.0, seconds - lastSeconds), splats, step);
        lastStep = step;
        lastSeconds = seconds;
        return;
    }
    const int level = gs::downscaleLevelAt(plan.options, step);
    // A group holds steps of one level, and none on both sides of the first
    // refinement while the pace after it is awaited.
    const bool straddles = settleAt > 0 && step > settleAt && open.step < settleAt;
    if (open.steps > 0 && (level != open.level || straddles)) close(lastSeconds, splats);
    open.step = step;
    open.steps += steps;
    open.level = level;
    open.seconds += std::max(0.0, seconds - lastSeconds);
    open.splatSteps += double(splats) * steps;
    lastStep = step;
    lastSeconds = seconds;
    if (open.steps >= kGroupSteps || open.seconds >= kGroupSeconds) close(seconds, splats);
}

void TimeLeft::close(double now, uint64_t splats) {
    const Group group = open;
    open = Group{};
    if (settleAt > 0 && group.step > settleAt) {
        // The first refinement may reorder the splats (MCMC's relocation
        // does) and change the pace for good: the steps before it are
        // forgotten when the first group after it runs at another pace.
        const double expected =
            groups.empty() ? 0 : stepSeconds(learnt, group.splatSteps / group.steps, levelPixels(group.level));
        const double pace = group.seconds / group.steps / expected;
        if (!(pace > 1 / kSettledPace && pace < kSettledPace)) {
            groups.clear();
            refinements = sightChecks = Extra{};
            learnt = StepCost{};
        }
        settleAt = 0;
    }
    groups.push_back(group);
    learn();
    // Nothing is shown before the pace has settled, nor on the first few
    // timed steps: a spell of a busy machine would set the first figure.
    if (settleAt > 0) return;
    double timedSteps = 0, timedSeconds = 0;
    for (const Group& timed : groups) timedSteps += timed.steps, timedSeconds += timed.seconds;
    if (!shown && timedSteps < kFirstSteps && timedSeconds < kFirstSeconds) return;
    const double estimate = secondsLeftAt(plan, learnt, groups.back().step, splats);
    if (!shown) {
        shown = estimate;
    } else {
        const double passed = std::max(0.0, now - shownAt);
        const double counted = std::max(0.0, *shown - passed);
        const double share = estimate > counted ? kRiseLagShare : kFallLagShare;
        const double lag = std::clamp(share * estimate, kLeastLag, kMostLag);
        shown = counted + (estimate - counted) * (1 - std::exp(-passed / lag));
        lowest = std::min(*lowest, counted);
    }
    // Once shown, the figure holds rather than rising far above the lowest
    // it showed, counting down included.
    if (lowest) shown = std::min(*shown, kMostRise * *lowest);
    lowest = std::min(lowest.value_or(*shown), *shown);
    shownAt = now;
}

std::optional<double> TimeLeft::seconds() const {
    if (!shown) return std::nullopt;
    return std::max(0.0, *shown - std::max(0.0, lastSeconds - shownAt));
}

void TimeLeft::learnExtra(StepWork work, double seconds, uint64_t splats, int32_t step) {
    if (groups.empty()) return;
    const double usual = stepSeconds(learnt, double(splats), extraPixels(plan, work, step));
    if (!(usual > 0)) return;
    Extra& extra = work == StepWork::SightCheck ? sightChecks : refinements;
    extra.steps += std::max(0.0, seconds / usual - 1);
    ++extra.count;
    (work == StepWork::SightCheck ? learnt.sightCheck : learnt.refinement) = extra.steps / extra.count;
}

void TimeLeft::learn() {
    // Step time = θ · (1, s, p): s the splats' work (their count, each one
    // costing more at finer levels) and p the pixels, both relative to the
    // newest group's. Weighted least squares over the groups, newer ones
    // weighing more, drawn towards the guessed shares of the time the newest
    // group's level takes now.
    const double memory = std::max(kMemorySteps, kMemoryShare * plan.options.iterations);
    const int32_t now = groups.back().step;
    const auto weightOf = [&](const Group& group) {
        return group.steps * std::exp2(-double(now - group.step) / memory);
    };
    const Group& newest = groups.back();
    const double newestPixels = levelPixels(newest.level);
    const double newestWork = std::max(1.0, newest.splatSteps / newest.steps) * splatFactor(plan, newestPixels);
    const auto termsOf = [&](const Group& group) {
        const double pixels = levelPixels(group.level);
        return Terms{1, group.splatSteps / group.steps * splatFactor(plan, pixels) / newestWork, pixels / newestPixels};
    };
    double weights = 0, newestTime = 0;
    for (const Group& group : groups) {
        if (group.level != newest.level) continue;
        weights += weightOf(group);
        newestTime += weightOf(group) * group.seconds / group.steps;
    }
    newestTime /= weights;
    Terms shares = kGuessShares;
    if (plan.pixels > 0) {
        const Terms costs{kFixedSplats, newestWork, kPixelSplats * plan.pixels * newestPixels};
        for (size_t k = 0; k < kTerms; ++k) shares[k] = costs[k] / (costs[0] + costs[1] + costs[2]);
    }
    Normal A{};
    Terms b{};
    for (size_t k = 0; k < kTerms; ++k) {
        A[k][k] = kGuessSteps;
        b[k] = kGuessSteps * shares[k] * newestTime;
    }
    const auto add = [&](const Terms& x, double y, double weight) {
        for (size_t r = 0; r < kTerms; ++r) {
            for (size_t c = 0; c < kTerms; ++c) A[r][c] += weight * x[r] * x[c];
            b[r] += weight * x[r] * y;
        }
    };
    for (const Group& group : groups) add(termsOf(group), group.seconds / group.steps, weightOf(group));
    // Where the level changed, the steps just before and just after tell
    // what the pixels cost, whatever the machine's pace did over the run.
    for (size_t i = 1; i < groups.size(); ++i) {
        if (groups[i].level == groups[i - 1].level) continue;
        const auto mean = [&](size_t from, int direction, Terms& x, double& y) {
            double steps = 0;
            x = Terms{};
            y = 0;
            for (size_t k = from;
                 k < groups.size() && groups[k].level == groups[from].level && steps<kJumpSteps; k = direction> 0
                     ? k + 1
                     : k - 1) {
                const Group& group = groups[k];
                const Terms terms = termsOf(group);
                for (size_t t = 0; t < kTerms; ++t) x[t] += group.steps * terms[t];
                y += group.seconds;
                steps += group.steps;
                if (k == 0 && direction < 0) break;
            }
            for (double& v : x) v /= steps;
            y /= steps;
            return steps;
        };
        Terms before, after;
        double beforeTime = 0, afterTime = 0;
        if (mean(i - 1, -1, before, beforeTime) < kJumpSteps || mean(i, 1, after, afterTime) < kJumpSteps) continue;
        Terms x;
        for (size_t t = 0; t < kTerms; ++t) x[t] = after[t] - before[t];
        add(x, afterTime - beforeTime, kJumpWeight);
    }
    const Terms theta = solveNonNegative(A, b);
    const double perSplat = theta[1] / newestWork;
    learnt =
        StepCost{theta[0],          perSplat,         theta[2] / newestPixels, perSplat * (splatFactor(plan, 1) - 1),
                 learnt.refinement, learnt.sightCheck};
}

}  // namespace vexa

// Time-left benchmark: trains a COLMAP dataset (images/ and sparse/0) with a
// project's defaults and prints, from a tenth of the run on, the figure the
// run shows against the time it really had left, and the largest rise of the
// figure once shown. --resume-to N then continues the run from its
// checkpoint to step N and does the same for that run. --save writes each
// run's steps (step, splats, seconds) to a file that --replay reads back, so
// that the estimate can be tried on a run without training it again.
//   bench_time_left --dataset DIR [--technique vanilla|mcmc] [--iterations N] [--resume-to N]
//                   [--save FILE] | --replay FILE [--pixels N] [--verbose 0|1]
// (--pixels: an image's pixels, for files saved without them.)
// --oracles 1 also tells, at 10, 25, 50 and 75 % of the run, what the
// estimate (before the figure's lag) would be with the truth put in for one
// unknown at a time: the splat count along the run (growth), what a step
// costs at each level against the current one (levels), what refining
// steps and sight checks cost (extra), and all three; what is left is the
// machine's pace now against its pace over the steps still to come.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gs/kernel_registry.h"
#include "gs/vk_context.h"
#include "pipeline/time_left.h"
#include "scene/dataset.h"
#include "train/trainer.h"
#include "train/trainer_options.h"

using namespace vexa;

namespace {

struct Step {
    int32_t step;
    uint64_t splats;
    double seconds;
    int32_t pairs;  // the rasteriser's splat-tile pairs; 0 in files saved without them
};

// One run: its plan and its steps.
struct Run {
    RunPlan plan;
    std::vector<Step> steps;
};

struct Args {
    std::string dataset, save, replay;
    gs::Technique technique = gs::Technique::Vanilla;
    int32_t iterations = 2000;
    int32_t resumeTo = 0;
    double pixels = 0;
    bool verbose = true;
    bool oracles = false;
};

Args parse(int argc, char** argv) {
    Args a;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--dataset")
            a.dataset = value;
        else if (key == "--save")
            a.save = value;
        else if (key == "--replay")
            a.replay = value;
        else if (key == "--technique")
            a.technique = value == "mcmc" ? gs::Technique::MCMC : gs::Technique::Vanilla;
        else if (key == "--iterations")
            a.iterations = std::atoi(value.c_str());
        else if (key == "--resume-to")
            a.resumeTo = std::atoi(value.c_str());
        else if (key == "--pixels")
            a.pixels = std::atof(value.c_str());
        else if (key == "--verbose")
            a.verbose = value != "0";
        else if (key == "--oracles")
            a.oracles = value != "0";
    }
    return a;
}

Run train(gs::VkContext& context, gs::KernelRegistry& kernels, const gs::Dataset& dataset, gs::TrainerOptions options,
          const std::string& checkpoint, bool resume) {
    gs::Trainer trainer(context, kernels, dataset, options, nullptr);
    if (resume) trainer.resume(checkpoint);
    const int32_t start = trainer.stepsDone();
    Run run;
    run.plan = RunPlan{
        growthPlan(trainer.trainerOptions(), start, trainer.splatCount(), trainer.splatBudget(), trainer.startCount()),
        trainer.trainerOptions(), double(dataset.maxWidth) * double(dataset.maxHeight)};
    const auto t0 = std::chrono::steady_clock::now();
    while (trainer.stepsDone() < trainer.trainerOptions().iterations) {
        const gs::StepResult r = trainer.step((trainer.stepsDone() + 1) % 50 == 0);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        run.steps.push_back({r.step, r.splats, seconds, r.pairs});
    }
    trainer.saveCheckpoint(checkpoint);
    return run;
}

void save(std::ofstream& out, const Run& run) {
    const gs::TrainerOptions& o = run.plan.options;
    const GrowthPlan& g = run.plan.growth;
    out << "run " << int(o.technique) << ' ' << o.iterations << ' ' << g.growFrom << ' ' << g.growUntil << ' '
        << g.startSplats << ' ' << g.grownSplats << ' ' << g.cap << ' ' << run.steps.size() << ' ' << o.numDownscales
        << ' ' << o.downscaleInterval << ' ' << o.refineEvery << ' ' << o.densifyFrom << ' ' << o.densifyUntil << ' '
        << run.plan.pixels << '\n';
    for (const Step& s : run.steps) out << s.step << ' ' << s.splats << ' ' << s.seconds << ' ' << s.pairs << '\n';
}

std::vector<Run> load(const std::string& path) {
    std::ifstream in(path);
    std::vector<Run> runs;
    std::string word;
    while (in >> word) {
        // Trial steps some recordings hold after a run: not used here.
        if (word == "trials") {
            size_t count = 0;
            in >> count;
            std::string line;
            for (size_t i = 0; i <= count && std::getline(in, line); ++i) continue;
            continue;
        }
        if (word != "run") break;
        int technique = 0;
        size_t count = 0;
        Run run;
        GrowthPlan& g = run.plan.growth;
        gs::TrainerOptions& o = run.plan.options;
        // The images' pixels end the line; earlier files leave them out.
        std::string line;
        std::getline(in, line);
        std::istringstream header(line);
        header >> technique >> o.iterations >> g.growFrom >> g.growUntil >> g.startSplats >> g.grownSplats >> g.cap >>
            count >> o.numDownscales >> o.downscaleInterval >> o.refineEvery >> o.densifyFrom >> o.densifyUntil;
        if (!(header >> run.plan.pixels)) run.plan.pixels = 0;
        o.technique = gs::Technique(technique);
        for (size_t i = 0; i < count && std::getline(in, line); ++i) {
            Step s{};
            std::istringstream fields(line);
            fields >> s.step >> s.splats >> s.seconds >> s.pairs;
            run.steps.push_back(s);
        }
        runs.push_back(std::move(run));
    }
    return runs;
}

// The figure against the truth every 5 % from 5 % on (the worst from 10 %
// on), the largest rise above the lowest figure shown before, and a line of
// the ratios at 5, 10, 15, 25, 50 and 75 %.
void report(const Run& run, bool verbose) {
    TimeLeft estimate(run.plan);
    const double total = run.steps.back().seconds;
    const int32_t first = run.steps.front().step - 1, last = run.steps.back().step;
    double worstOver = 0, worstUnder = 1e9, worstRise = 0, worstClimb = 0;
    // The same while a tenth of the run's time is still left; in its last
    // tenth, the most the figure is over or under the truth in seconds.
    double mainOver = 0, mainUnder = 1e9, lastOver = 0, lastUnder = 0;
    double overLeft = 0, underLeft = 0;
    int32_t overAt = 0, underAt = 0;
    std::optional<double> previous, lowest;
    int nextShare = 5;
    const std::vector<int> marks = {5, 10, 15, 25, 50, 75};
    std::vector<double> atMarks(marks.size(), 0);
    std::printf("run to step %d from %d, %.1f s, %llu to %llu splats\n", last, first, total,
                static_cast<unsigned long long>(run.steps.front().splats),
                static_cast<unsigned long long>(run.steps.back().splats));
    for (const Step& s : run.steps) {
        estimate.stepDone(s.step, s.splats, s.seconds);
        const std::optional<double> shown = estimate.seconds();
        if (!shown) continue;
        if (previous && *previous > 1) worstRise = std::max(worstRise, *shown / *previous - 1);
        if (lowest && total - s.seconds >= 5) worstClimb = std::max(worstClimb, *shown / *lowest - 1);
        previous = shown;
        lowest = std::min(lowest.value_or(*shown), *shown);
        const double truth = total - s.seconds;
        const int share = int(100.0 * (s.step - first) / (last - first));
        if (truth < 0.1 * total) {
            lastOver = std::max(lastOver, *shown - truth);
            lastUnder = std::max(lastUnder, truth - *shown);
        }
        if (truth < 5) continue;
        for (size_t m = 0; m < marks.size(); ++m)
            if (share >= marks[m] && atMarks[m] == 0) atMarks[m] = *shown / truth;
        if (share >= 10) {
            if (*shown / truth > worstOver) worstOver = *shown / truth, overAt = s.step, overLeft = truth;
            if (*shown / truth < worstUnder) worstUnder = *shown / truth, underAt = s.step, underLeft = truth;
            if (truth >= 0.1 * total) mainOver = std::max(mainOver, *shown / truth);
            if (truth >= 0.1 * total) mainUnder = std::min(mainUnder, *shown / truth);
        }
        if (verbose && share >= nextShare) {
            const double estimated = secondsLeftAt(run.plan, estimate.cost(), s.step, s.splats);
            std::printf("  %3d %%  step %5d  %7llu splats  shown %6.1f s  left %6.1f s  ratio %.2f (estimate %.2f)\n",
                        share, s.step, static_cast<unsigned long long>(s.splats), *shown, truth, *shown / truth,
                        estimated / truth);
            nextShare += 5;
            const StepCost& c = estimate.cost();
            std::printf(
                "         learnt: fixed %.4f s, %.3g s a splat, %.4f s a full image, %.3g s a splat-image, "
                "refinement %.1f, sight check %.1f steps; %.0f splats at the end\n",
                c.fixed, c.perSplat, c.perPixel, c.perSplatPixel, c.refinement, c.sightCheck,
                plannedSplats(run.plan, s.step, double(s.splats), double(last)));
        }
    }
    std::printf(
        "  from 10 %%: ratio %.2f to %.2f; largest rise between two figures %.1f %%, above the lowest before %.1f %%\n",
        worstUnder, worstOver, 100 * worstRise, 100 * worstClimb);
    std::printf("  lowest at step %d (%.0f s left), highest at step %d (%.0f s left)\n", underAt, underLeft, overAt,
                overLeft);
    std::printf("  from 10 %% of the steps while a tenth of the time is left: ratio %.2f to %.2f\n", mainUnder,
                mainOver);
    std::printf("  in the last tenth of the time (%.1f s): over by at most %.1f s, under by at most %.1f s\n",
                0.1 * total, lastOver, lastUnder);
    std::printf("  ratio at");
    for (size_t m = 0; m < marks.size(); ++m)
        std::printf(" %d %%: %.2f%s", marks[m], atMarks[m], m + 1 < marks.size() ? "," : "\n");
}

// The level a step's extra work runs at: a sight check renders at full resolution.
int workLevel(const gs::TrainerOptions& options, StepWork work, int32_t step) {
    return work == StepWork::SightCheck ? 0 : gs::downscaleLevelAt(options, step);
}

// A level's training step in the whole run: a + b × splats, fitted by least
// squares (neither below 0).
struct LevelFit {
    double a = 0, b = 0;
    double at(double splats) const { return a + b * splats; }
};

std::vector<LevelFit> fitLevels(const Run& run) {
    const gs::TrainerOptions& o = run.plan.options;
    const int32_t warm = warmUpEnd(o, run.steps.front().step);
    std::vector<std::array<double, 5>> sums(size_t(std::max(0, o.numDownscales)) + 1, {0, 0, 0, 0, 0});
    for (size_t i = 1; i < run.steps.size(); ++i) {
        const Step& s = run.steps[i];
        if (s.step <= warm || stepWork(o, s.step) != StepWork::Training) continue;
        const double x = double(s.splats), y = s.seconds - run.steps[i - 1].seconds;
        std::array<double, 5>& m = sums[size_t(gs::downscaleLevelAt(o, s.step))];
        m[0] += 1, m[1] += x, m[2] += y, m[3] += x * x, m[4] += x * y;
    }
    std::vector<LevelFit> fits;
    for (const auto& m : sums) {
        LevelFit f;
        const double det = m[0] * m[3] - m[1] * m[1];
        if (m[0] > 0 && det > 1e-9 * m[0] * m[3]) f.b = std::max(0.0, (m[0] * m[4] - m[1] * m[2]) / det);
        f.a = m[0] > 0 ? (m[2] - f.b * m[1]) / m[0] : 0;
        if (f.a < 0) f.a = 0, f.b = m[4] / m[3];
        fits.push_back(f);
    }
    return fits;
}

// What refining steps and sight checks really cost more than a step, in
// steps at their level fitted over the run.
std::pair<double, double> trueExtras(const Run& run, const std::vector<LevelFit>& fits) {
    double sums[2] = {0, 0}, counts[2] = {0, 0};
    for (size_t i = 1; i < run.steps.size(); ++i) {
        const Step& s = run.steps[i];
        const StepWork work = stepWork(run.plan.options, s.step);
        if (work == StepWork::Training) continue;
        const size_t k = work == StepWork::SightCheck ? 1 : 0;
        const double usual = fits[size_t(workLevel(run.plan.options, work, s.step))].at(double(s.splats));
        if (!(usual > 0)) continue;
        sums[k] += (s.seconds - run.steps[i - 1].seconds) / usual - 1;
        counts[k] += 1;
    }
    return {counts[0] > 0 ? sums[0] / counts[0] : 0, counts[1] > 0 ? sums[1] / counts[1] : 0};
}

// The estimate at step index `i` with the truth put in as asked.
struct Oracles {
    bool growth = false, levels = false, extra = false;
};

double estimateWith(const Run& run, size_t i, const StepCost& learnt, const std::vector<LevelFit>& fits,
                    std::pair<double, double> extras, Oracles oracles) {
    const RunPlan& plan = run.plan;
    const Step& now = run.steps[i];
    const int nowLevel = gs::downscaleLevelAt(plan.options, now.step);
    // With the levels known, the step time learnt now at the current level
    // and count, carried to others as the fits over the run go.
    const double pace = stepSeconds(learnt, double(now.splats), std::ldexp(1.0, -2 * nowLevel)) /
                        fits[size_t(nowLevel)].at(double(now.splats));
    const auto stepTime = [&](int level, double splats) {
        return oracles.levels ? pace * fits[size_t(level)].at(splats)
                              : stepSeconds(learnt, splats, std::ldexp(1.0, -2 * level));
    };
    const double refinement = oracles.extra ? extras.first : learnt.refinement;
    const double sightCheck = oracles.extra ? extras.second : learnt.sightCheck;
    double seconds = 0;
    for (size_t k = i + 1; k < run.steps.size(); ++k) {
        const int32_t step = run.steps[k].step;
        const double splats = oracles.growth ? double(run.steps[k].splats)
                                             : plannedSplats(plan, now.step, double(now.splats), double(step));
        seconds += stepTime(gs::downscaleLevelAt(plan.options, step), splats);
        const StepWork work = stepWork(plan.options, step);
        if (work != StepWork::Training)
            seconds += (work == StepWork::SightCheck ? sightCheck : refinement) *
                       stepTime(workLevel(plan.options, work, step), splats);
    }
    return seconds;
}

// Per mark: the figure shown and the estimate without, with each oracle and
// with all, against the time really left; the fitted step time at each level
// against the coarsest's, at the run's final count.
void attribute(const Run& run) {
    const std::vector<LevelFit> fits = fitLevels(run);
    const auto extras = trueExtras(run, fits);
    const double total = run.steps.back().seconds, finalSplats = double(run.steps.back().splats);
    std::printf("  oracle: refinement %.2f, sight check %.2f steps; step at each level at %.0f splats:", extras.first,
                extras.second, finalSplats);
    for (size_t l = 0; l < fits.size(); ++l) std::printf(" L%zu %.2f ms", l, 1000 * fits[l].at(finalSplats));
    std::printf("\n  oracle:  mark  shown  none growth levels  extra    all  (figure / time left)\n");
    TimeLeft estimate(run.plan);
    const int32_t first = run.steps.front().step - 1, last = run.steps.back().step;
    const int marks[] = {10, 25, 50, 75};
    size_t mark = 0;
    for (size_t i = 0; i < run.steps.size() && mark < std::size(marks); ++i) {
        const Step& s = run.steps[i];
        estimate.stepDone(s.step, s.splats, s.seconds);
        if (100.0 * (s.step - first) / (last - first) < marks[mark] || !estimate.seconds()) continue;
        const double truth = total - s.seconds;
        const auto with = [&](Oracles o) { return estimateWith(run, i, estimate.cost(), fits, extras, o) / truth; };
        std::printf("  oracle: %4d %% %6.2f %6.2f %6.2f %6.2f %6.2f %6.2f\n", marks[mark], *estimate.seconds() / truth,
                    with({}), with({true, false, false}), with({false, true, false}), with({false, false, true}),
                    with({true, true, true}));
        ++mark;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Args a = parse(argc, argv);
    std::vector<Run> runs;
    if (!a.replay.empty()) {
        runs = load(a.replay);
        for (Run& run : runs)
            if (run.plan.pixels <= 0) run.plan.pixels = a.pixels;
    } else {
        if (a.dataset.empty()) {
            std::fprintf(stderr, "usage: bench_time_left --dataset DIR [...] | --replay FILE\n");
            return 2;
        }
        gs::VkContext context(gs::VkContextOptions{});
        gs::KernelRegistry kernels(context);
        gs::DatasetOptions datasetOptions;
        datasetOptions.holdOut = true;
        datasetOptions.testEvery = 8;
        const auto dataset = gs::Dataset::open(a.dataset, datasetOptions, nullptr, nullptr);
        gs::TrainerOptions options;
        options.technique = a.technique;
        options.iterations = a.iterations;
        const std::string checkpoint = (std::filesystem::temp_directory_path() / "bench_time_left.vexa").string();
        runs.push_back(train(context, kernels, *dataset, options, checkpoint, false));
        if (a.resumeTo > a.iterations) {
            options.iterations = a.resumeTo;
            runs.push_back(train(context, kernels, *dataset, options, checkpoint, true));
        }
        std::filesystem::remove(checkpoint);
    }
    if (!a.save.empty()) {
        std::ofstream out(a.save);
        for (const Run& run : runs) save(out, run);
    }
    for (const Run& run : runs) {
        report(run, a.verbose);
        if (a.oracles) attribute(run);
    }
    return 0;
}

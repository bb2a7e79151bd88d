// Training benchmark on a scenegen capture: steady-state milliseconds per
// step (no refinement) at a fixed resolution and splat count for Vanilla and
// MCMC, held-out PSNR and SSIM after N steps of ordinary training, and the
// peak GPU bytes against estimateTrainingBytes. The speed runs also print
// where a step's time goes: GPU time per stage from timestamp queries and the
// host's time in submissions, waits, readbacks and its own work. The quality
// part goes on with the held-out PSNR of runs of each --curve length with the
// automatic refinement schedule (as a project's run gets it), so that a longer
// run can be seen to do at least as well as a shorter one, and ends with such
// runs on outdoor captures rendered with POV-Ray and solved with COLMAP
// (tools/captures; open ground and a textured sky, where floaters show).
//   bench_train [--steps N] [--size WxH] [--views N] [--splats N] [--budget N] [--dir folder]
//               [--every N] [--only speed|quality] [--speed-steps N] [--curve N,N,...] [--seed S]
//               [--technique vanilla|mcmc] [--scene room|open] [--downscales N] [--dataset folder]
//               [--save folder] [--outdoor name,...|none] [--outdoor-curve N,N,...]
// --steps 0 leaves out the fixed-length quality rows, --curve 0 the curve rows; --every N prints the
// held-out PSNR every N steps of each quality run; --downscales N sets the curve runs' coarse-to-fine halvings;
// --profile-every N prints the curve runs' stage profile over each N steps;
// --dataset trains on a COLMAP dataset (images/ and sparse/0) instead of rendering a scenegen capture;
// --save writes each curve run's scene there as <technique>_<step>.ply, at its end and at each --every point.
// --outdoor names the POV-Ray captures (rendered once into the temporary folder; kCaptures lists them) whose
// rows run each --outdoor-curve length with the product's defaults (MCMC with its automatic budget); a name
// ending in -known (courtyard-known) keeps the rendering cameras instead of COLMAP's solve of them (COLMAP 3.8
// solves neither the village nor the ring looking level or up).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gs/gpu_buffer.h"
#include "gs/kernel_registry.h"
#include "gs/stage_profiler.h"
#include "gs/vk_context.h"
#include "scene/dataset.h"
#include "scene_capture.h"
#include "train/trainer.h"

using namespace vexa::gs;

namespace {

struct Args {
    int steps = 1500;
    int width = 128, height = 96;
    int views = 24;
    uint64_t splats = 4000;                 // splat count of the speed runs (Vanilla: at most the sparse points)
    uint64_t budget = 8000;                 // MCMC budget of the quality run
    int every = 0;                          // also print the held-out PSNR every this many steps
    int profileEvery = 0;                   // print the curve runs' stage profile every this many steps
    int speedSteps = 150;                   // steps of each speed run; the first 10 are not counted
    std::vector<int> curve = {2000, 7000};  // run lengths of the automatic-schedule rows; empty = none
    uint64_t seed = 0;
    std::string technique;  // only the quality runs of this technique; empty = both
    bool open = false;      // the scene without walls, under a sky
    int downscales = -1;    // coarse-to-fine halvings of the curve runs; below 0 = the product's default
    bool speedOnly = false;
    bool qualityOnly = false;
    std::string dir;
    bool given = false;  // dir holds a dataset of its own (--dataset)
    std::string save;    // folder for the curve runs' scenes; empty = none
    std::vector<std::string> outdoor = {
        "courtyard",     "courtyard-known", "meadow", "village-known", "ring-10-known", "ring-25",     "ring-25-known",
        "ring-50-known", "ring-75-known",   "yard",   "street",        "interior",      "room-window", "roofless"};
    std::vector<int> outdoorCurve = {2000, 7000};
};

// "a,b" -> {"a", "b"}; "none" -> {}.
std::vector<std::string> parseNames(const std::string& text) {
    std::vector<std::string> names;
    for (size_t at = 0; at <= text.size();) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string name = text.substr(at, comma - at);
        if (!name.empty() && name != "none") names.push_back(name);
        at = comma + 1;
    }
    return names;
}

// "2000,7000" -> {2000, 7000}; non-positive entries (as in "0") are left out.
std::vector<int> parseList(const std::string& text) {
    std::vector<int> values;
    for (size_t at = 0; at <= text.size();) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const int value = std::atoi(text.substr(at, comma - at).c_str());
        if (value > 0) values.push_back(value);
        at = comma + 1;
    }
    return values;
}

Args parse(int argc, char** argv) {
    Args a;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--steps")
            a.steps = std::atoi(v.c_str());
        else if (k == "--views")
            a.views = std::atoi(v.c_str());
        else if (k == "--splats")
            a.splats = std::strtoull(v.c_str(), nullptr, 10);
        else if (k == "--budget")
            a.budget = std::strtoull(v.c_str(), nullptr, 10);
        else if (k == "--dir")
            a.dir = v;
        else if (k == "--every")
            a.every = std::atoi(v.c_str());
        else if (k == "--profile-every")
            a.profileEvery = std::atoi(v.c_str());
        else if (k == "--speed-steps")
            a.speedSteps = std::max(20, std::atoi(v.c_str()));
        else if (k == "--only")
            a.speedOnly = v == "speed", a.qualityOnly = v == "quality";
        else if (k == "--size")
            std::sscanf(v.c_str(), "%dx%d", &a.width, &a.height);
        else if (k == "--curve")
            a.curve = parseList(v);
        else if (k == "--seed")
            a.seed = std::strtoull(v.c_str(), nullptr, 10);
        else if (k == "--technique")
            a.technique = v;
        else if (k == "--scene")
            a.open = v == "open";
        else if (k == "--downscales")
            a.downscales = std::atoi(v.c_str());
        else if (k == "--dataset")
            a.dir = v, a.given = true;
        else if (k == "--save")
            a.save = v;
        else if (k == "--outdoor")
            a.outdoor = parseNames(v);
        else if (k == "--outdoor-curve")
            a.outdoorCurve = parseList(v);
    }
    if (a.dir.empty())
        a.dir = (std::filesystem::temp_directory_path() /
                 ("vexa_bench_train_" + std::to_string(a.width) + "x" + std::to_string(a.height) + "_" +
                  std::to_string(a.views) + (a.open ? "_open" : "")))
                    .string();
    return a;
}

// Whether --technique leaves the quality runs of `t` in.
bool wanted(const Args& a, Technique t) {
    Technique only;
    return a.technique.empty() || !parseTechnique(a.technique, only) || only == t;
}

constexpr int kWarmupSteps = 10;

// One row per stage and host activity, in milliseconds per step.
void printProfile(const char* technique, const StageProfiler& p, double wallMs, int steps) {
    std::printf("%s profile (ms/step over %d steps):\n", technique, steps);
    double gpu = 0;
    for (uint32_t s = 0; s < static_cast<uint32_t>(GpuStage::Count); ++s) {
        const double ms = p.gpu(static_cast<GpuStage>(s)) / steps;
        gpu += ms;
        std::printf("  gpu  %-24s %8.2f\n", gpuStageName(static_cast<GpuStage>(s)), ms);
    }
    std::printf("  gpu  %-24s %8.2f\n", "total", gpu);
    const double submit = p.host(HostTime::Submit) / steps, wait = p.host(HostTime::Wait) / steps,
                 readback = p.host(HostTime::Readback) / steps, wall = wallMs / steps;
    std::printf("  host %-24s %8.2f\n", "submit", submit);
    std::printf("  host %-24s %8.2f\n", "wait", wait);
    std::printf("  host %-24s %8.2f\n", "readback", readback);
    std::printf("  host %-24s %8.2f\n", "recording + cpu work", wall - submit - wait - readback);
    std::printf("  host %-24s %8.2f\n", "step", wall);
}

// Milliseconds per step without refinement, at full resolution and a fixed count.
double speed(VkContext& ctx, KernelRegistry& reg, const Dataset& ds, Technique t, uint64_t splats, int steps,
             size_t& count) {
    TrainerOptions o;
    o.technique = t;
    o.iterations = 100000;
    o.numDownscales = 0;
    o.refineEvery = 1000000;
    o.shDegree = 3;
    o.shInterval = 0;
    o.splatBudget = splats;
    o.mcmcStartCap = splats;  // MCMC starts at its budget
    Trainer trainer(ctx, reg, ds, o, nullptr);
    StageProfiler profiler(ctx);
    trainer.setProfiler(&profiler);
    count = trainer.splatCount();
    std::vector<double> ms;
    double pairs = 0;
    for (int s = 0; s < steps; ++s) {
        if (s == kWarmupSteps) profiler.clear();
        const auto t0 = std::chrono::steady_clock::now();
        pairs += s >= kWarmupSteps ? trainer.step(false).pairs : (trainer.step(false), 0);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    double wall = 0;
    for (size_t i = kWarmupSteps; i < ms.size(); ++i) wall += ms[i];
    printProfile(techniqueName(t), profiler, wall, steps - kWarmupSteps);
    std::printf("  (tile, splat) pairs per step: %.0f\n", pairs / (steps - kWarmupSteps));
    trainer.setProfiler(nullptr);
    std::sort(ms.begin() + kWarmupSteps, ms.end());
    return ms[kWarmupSteps + (ms.size() - kWarmupSteps) / 2];
}

// The scene of a run at its current step in the --save folder, as <name>_<step>.ply.
void saveScene(const Args& a, Trainer& trainer, const char* name) {
    if (a.save.empty()) return;
    std::filesystem::create_directories(a.save);
    trainer.exportPly(a.save + "/" + name + "_" + std::to_string(trainer.stepsDone()) + ".ply");
}

// With --every N: the held-out PSNR and splat count every N steps of a run.
void printProgress(const Args& a, Trainer& trainer, const char* name) {
    if (a.every <= 0 || trainer.stepsDone() % a.every != 0) return;
    std::printf("  step %d: held-out PSNR %.2f dB, %zu splats\n", trainer.stepsDone(), trainer.evaluate().psnr,
                trainer.splatCount());
    saveScene(a, trainer, name);
}

// A dataset with every 8th view held out, as a project's run has it.
std::unique_ptr<Dataset> openHeldOut(const std::string& folder) {
    DatasetOptions dopt;
    dopt.holdOut = true;
    dopt.testEvery = 8;
    return Dataset::open(folder, dopt, nullptr, nullptr);
}

// One run of the automatic schedule; its row names the technique, then `label`.
void scheduleRun(const Args& a, VkContext& ctx, KernelRegistry& reg, const Dataset& ds, const TrainerOptions& o,
                 const char* label) {
    const char* name = techniqueName(o.technique);
    const auto t0 = std::chrono::steady_clock::now();
    Trainer trainer(ctx, reg, ds, o, nullptr);
    StageProfiler profiler(ctx);
    if (a.profileEvery > 0) trainer.setProfiler(&profiler);
    auto since = std::chrono::steady_clock::now();
    double pairs = 0;
    while (trainer.stepsDone() < o.iterations) {
        const StepResult r = trainer.step(false);
        pairs += r.pairs;
        printProgress(a, trainer, name);
        if (a.profileEvery > 0 && r.step % a.profileEvery == 0) {
            const auto now = std::chrono::steady_clock::now();
            std::printf("steps to %d: level %d, SH %d, %zu splats, %.0f pairs/step\n", r.step, r.level, r.shDegree,
                        trainer.splatCount(), pairs / a.profileEvery);
            printProfile(name, profiler, std::chrono::duration<double, std::milli>(now - since).count(),
                         a.profileEvery);
            profiler.clear();
            pairs = 0;
            since = std::chrono::steady_clock::now();
        }
    }
    trainer.setProfiler(nullptr);
    saveScene(a, trainer, name);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const EvalResult end = trainer.evaluate();
    std::printf("%-7s %s%5d steps in %6.1f s: held-out PSNR %.2f dB, SSIM %.4f, %zu splats\n", name, label,
                o.iterations, seconds, end.psnr, end.ssim, trainer.splatCount());
}

// Automatic-schedule runs of each length for each wanted technique; `tune`
// sets what a row changes of the product's defaults.
void scheduleRows(const Args& a, VkContext& ctx, KernelRegistry& reg, const Dataset& ds,
                  const std::vector<int>& lengths, const char* label,
                  const std::function<void(TrainerOptions&)>& tune = {}) {
    for (Technique t : {Technique::Vanilla, Technique::MCMC}) {
        if (!wanted(a, t)) continue;
        for (int steps : lengths) {
            TrainerOptions o;
            o.technique = t;
            o.iterations = steps;
            o.seed = a.seed;
            if (tune) tune(o);
            scheduleRun(a, ctx, reg, ds, o, label);
        }
    }
}

// The POV-Ray captures: open ground under a sky, enclosures that leave a
// strip or patch of it, and rooms closed or with openings, where far content
// must be made on every open view and none, or only through the openings,
// in a closed room.
struct Capture {
    const char* name;
    const char* scene;     // in tools/captures
    const char* declares;  // the scene's parameters
};
constexpr Capture kCaptures[] = {
    {"courtyard", "courtyard.pov", ""},
    {"meadow", "meadow.pov", ""},
    {"village", "village.pov", ""},
    // The same ring of views tilted to put the horizon 10 % to 75 % down the frame.
    {"ring-10", "ring.pov", "Horizon=0.10"},
    {"ring-25", "ring.pov", "Horizon=0.25"},
    {"ring-50", "ring.pov", "Horizon=0.5"},
    {"ring-75", "ring.pov", "Horizon=0.75"},
    {"yard", "ring.pov", "Walls=4"},
    {"street", "street.pov", ""},
    {"interior", "interior.pov", ""},
    {"room-window", "interior.pov", "Openings=1"},
    {"roofless", "interior.pov", "Ceiling=0"},
};

const Capture* findCapture(const std::string& name) {
    for (const Capture& c : kCaptures)
        if (name == c.name) return &c;
    return nullptr;
}

// Held-out figures of default-schedule runs on each outdoor capture.
void outdoorRows(const Args& a, VkContext& ctx, KernelRegistry& reg) {
    for (const std::string& name : a.outdoor) {
        const std::string folder = (std::filesystem::temp_directory_path() / ("vexa_bench_outdoor_" + name)).string();
        // "<scene>-known": the scene's rendering cameras instead of COLMAP's solve.
        const std::string known = "-known";
        const bool knownPoses = name.size() > known.size() && name.ends_with(known);
        const Capture* capture = findCapture(knownPoses ? name.substr(0, name.size() - known.size()) : name);
        if (!capture) {
            std::fprintf(stderr, "no capture named %s\n", name.c_str());
            continue;
        }
        testing::makeOutdoorCapture(std::string(VEXA_CAPTURES) + "/render.sh",
                                    std::string(VEXA_CAPTURES) + "/" + capture->scene, folder, knownPoses,
                                    capture->declares);
        const auto ds = openHeldOut(folder);
        char label[32];
        std::snprintf(label, sizeof label, "%-15s ", name.c_str());
        scheduleRows(a, ctx, reg, *ds, a.outdoorCurve, label);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const Args a = parse(argc, argv);
    disableImplicitLayers();
    if (!a.given) testing::makeSceneCapture(VEXA_SCENEGEN, a.dir, a.views, a.width, a.height, 1, a.open);
    VkContext ctx(VkContextOptions{});
    KernelRegistry reg(ctx);
    const auto ds = openHeldOut(a.dir);
    std::printf("device: %s\n", ctx.info.describe().c_str());
    std::printf("scene: %zu training + %zu held-out views of %dx%d, %zu sparse points\n", ds->train.size(),
                ds->heldOut.size(), ds->maxWidth, ds->maxHeight, ds->points.positions.size() / 3);

    for (Technique t : {Technique::Vanilla, Technique::MCMC}) {
        if (a.qualityOnly) break;
        size_t count = 0;
        const double ms = speed(ctx, reg, *ds, t, a.splats, a.speedSteps, count);
        std::printf("%-7s steady state: %.2f ms/step at %dx%d with %zu splats (SH 3, no refinement)\n",
                    techniqueName(t), ms, ds->maxWidth, ds->maxHeight, count);
    }

    for (Technique t : {Technique::Vanilla, Technique::MCMC}) {
        if (a.speedOnly || a.steps <= 0) break;
        if (!wanted(a, t)) continue;
        TrainerOptions o;
        o.technique = t;
        o.iterations = a.steps;
        o.splatBudget = t == Technique::MCMC ? a.budget : 0;
        o.densifyFrom = std::min(500, a.steps / 6);
        o.opacityResetInterval = std::max(1000, a.steps);
        o.shInterval = std::max(1, a.steps / 4);
        const uint64_t before = GpuBuffer::totalAllocated();
        uint64_t peak = 0;
        const auto t0 = std::chrono::steady_clock::now();
        Trainer trainer(ctx, reg, *ds, o, nullptr);
        const EvalResult start = trainer.evaluate();
        while (trainer.stepsDone() < o.iterations) {
            trainer.step(false);
            peak = std::max(peak, GpuBuffer::totalAllocated() - before);
            printProgress(a, trainer, techniqueName(t));
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const EvalResult end = trainer.evaluate();
        const uint64_t estimate =
            estimateTrainingBytes(trainer.splatCapacity(), static_cast<uint64_t>(ds->maxWidth) * ds->maxHeight);
        std::printf("%-7s %d steps in %.1f s: held-out PSNR %.2f -> %.2f dB, SSIM %.4f -> %.4f, %zu splats\n",
                    techniqueName(t), a.steps, seconds, start.psnr, end.psnr, start.ssim, end.ssim,
                    trainer.splatCount());
        std::printf("%-7s peak GPU bytes %.1f MiB (estimate for capacity %zu: %.1f MiB)\n", techniqueName(t),
                    peak / 1048576.0, trainer.splatCapacity(), estimate / 1048576.0);
    }

    if (!a.speedOnly)
        scheduleRows(a, ctx, reg, *ds, a.curve, "automatic schedule, ", [&](TrainerOptions& o) {
            o.splatBudget = o.technique == Technique::MCMC ? a.budget : 0;
            if (a.downscales >= 0) o.numDownscales = a.downscales;
        });
    if (!a.speedOnly && !a.given) outdoorRows(a, ctx, reg);
    return 0;
}

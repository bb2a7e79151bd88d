/*
 * Sets up training: plans memory, gathers start points, builds the first splats on the host and
 * uploads them to the device. The order in the constructor matters, because the plan yields budget
 * and mcmcStart, findSurfacePoints fills seenPoints, and the initial splats and the far shell need
 * both. MCMC reserves its whole budget and may start with only part of it counted, while Vanilla
 * starts from the points and reserves room to grow. The remaining methods supply log notes and the
 * schedules that depend on the step.
 */
#include "train/trainer.h"

#include <algorithm>
#include <cmath>

#include "gs/recorder.h"
#include "gs/renderer.h"
#include "gs/transfer.h"
#include "gs/projection.h"
#include "gs/vk_context.h"
#include "train/far_shell.h"
#include "train/surface_seeds.h"
#include "train/splat_edit.h"

namespace vexa::gs {

namespace {

// The MCMC start opacity, the logistic function of -2.
constexpr float kMcmcInitialOpacity = 0.11920292f;

// The nearest depth the surface sweep tries, in scene radii (the cameras'
// spread): a false match nearer would put a splat in front of the views.
constexpr float kSurfaceNearest = 0.25f;

// The device's memory figures; on a CPU device the dataset's images (and
// their cached smaller levels) live in the same RAM.
DeviceMemory trainingMemory(const VkContext& ctx, const Dataset& dataset) {
    DeviceMemory m = deviceMemory(ctx);
    const uint64_t images = dataset.memoryBytes();
    // Halving both sides quarters the pixels, so the smaller levels add at most 1/4 + 1/16 + ... =
    // 1/3: 300 MB of images count as 400 MB.
    m.hostDataBytes = images + images / 3;
    return m;
}

}  // namespace

DeviceMemory deviceMemory(const VkContext& ctx) {
    DeviceMemory m;
    m.vramBytes = ctx.info.vramBytes;
    m.maxAllocationBytes = ctx.info.maxAllocationBytes;
    m.maxStorageBufferRange = ctx.info.maxStorageBufferRange;
    ctx.memoryBudget(m.budgetUsage, m.budgetBytes);
    m.hostMemory = ctx.info.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
    return m;
}

Trainer::Trainer(VkContext& context, KernelRegistry& kernels, const Dataset& data, const TrainerOptions& given,
                 LogFn logFn)
    : ctx(context), registry(kernels), dataset(data), options(given), log(std::move(logFn)), rng(given.seed) {
    // The code below reads this member copy, so it is normalised before the memory plan and the
    // start counts use it.
    normalizeOptions(options);
    sceneScale = 1.1f * dataset.radius;
    recorder = std::make_unique<Recorder>(ctx, registry);
    transfer = std::make_unique<Transfer>(ctx);
    renderer = std::make_unique<Renderer>(ctx, registry, true);

    const MemoryPlan plan =
        planTrainingMemory(trainingMemory(ctx, dataset), dataset.maxWidth, dataset.maxHeight, options);
    budget = plan.budget;
    deviceFit = plan.fit;
    mcmcStart = plan.mcmcStart;

    InitOptions init;
    init.scaleFactor = 1.0f;
    init.radius = dataset.radius;
    std::copy_n(dataset.center, 3, init.center);
    init.randomIfSparse = true;
    init.seed = options.seed;
    const uint64_t points = dataset.points.positions.size() / 3;
    const bool mcmc = options.technique != Technique::Vanilla;
    // Has to run before startPoints is taken and the splats are built, as both read seenPoints.
    // `points` above counts the sparse points alone, for the log.
    findSurfacePoints();
    const uint64_t startPoints = seenPoints.positions.size() / 3;
    if (mcmc) {
        init.count = budget;
        init.exactCount = true;
        init.initialOpacity = kMcmcInitialOpacity;
    } else {
        init.count = vanillaStartCount(startPoints, budget);
        init.exactCount = false;
        init.initialOpacity = options.initialOpacity;
    }
    {
        HostSplats splats = initializeFromPoints(seenPoints, init);
        addFarShell(splats, std::min<uint64_t>(splats.count, std::max<uint64_t>(1, startPoints)), init.initialOpacity);
        // Vanilla reserves twice its start, at least 200000 and at most the budget: 50000 splats
        // reserve 200000, and 300000 reserve 600000 if the budget allows.
        const uint64_t capacity =
            mcmc ? budget : std::min<uint64_t>(budget, std::max<uint64_t>(2 * splats.count, 200000));
        reserve(static_cast<size_t>(capacity));
        model.upload(*transfer, splats, nullptr);
    }
    // Lowers only the count, after the upload has sent the full set.
    if (mcmc) model.count = static_cast<size_t>(std::min<uint64_t>(mcmcStart, model.count));

    if (log)
        log(std::string(techniqueName(options.technique)) + ": " + std::to_string(dataset.train.size()) +
            " training views, " + std::to_string(dataset.heldOut.size()) + " held out, " + std::to_string(points) +
            " sparse points" + surfaceNote() + farContentNote() + "; starting with " + std::to_string(model.count) +
            " splats" + (mcmc ? " (budget " : " (cap ") + std::to_string(budget) + "). Device: " + ctx.info.describe());
    if (log && startPoints == 0)
        log("The model has no sparse points: training starts from " + std::to_string(model.count) +
            " random splats filling the scene.");
}

Trainer::~Trainer() = default;

// Appends the swept points to a copy, leaving dataset.points as loaded. Positions and colours grow
// together so that they stay matched by index.
void Trainer::findSurfacePoints() {
    SurfaceSeedOptions sweep;
    sweep.nearDepth = kSurfaceNearest * dataset.radius;
    sweep.farDepth = farShellRadius();
    const colmap::Points found = surfaceSeeds(dataset.train, dataset.points, sweep);
    seenPoints = dataset.points;
    seenPoints.positions.insert(seenPoints.positions.end(), found.positions.begin(), found.positions.end());
    seenPoints.colors.insert(seenPoints.colors.end(), found.colors.begin(), found.colors.end());
    surfacePoints = found.positions.size() / 3;
}

void Trainer::addFarShell(HostSplats& splats, uint64_t at, float opacity) {
    if (options.farShellPoints == 0) return;
    FarShellOptions shell;
    shell.points = options.farShellPoints;
    shell.radius = farShellRadius();
    std::copy_n(dataset.center, 3, shell.center);
    shell.initialOpacity = opacity;
    FarShell made = farShellSplats(dataset.train, seenPoints, shell);
    HostSplats& far = made.splats;
    // Taken before any thinning, so farContentNote can tell views that saw nothing far from a
    // shell that ended up empty.
    farSeen = made.seen;
    // MCMC's count is its budget: the far splats take the place of padding.
    // It starts with the first mcmcStart splats, so they go among those (at
    // most half of them), else a tight budget would start without them.
    const bool mcmc = options.technique != Technique::Vanilla;
    // MCMC example: count 100000, at 30000 and mcmcStart 40000 leave 70000 places, cut to 20000 by
    // the next line. For Vanilla, the test against the budget keeps the unsigned subtraction from
    // wrapping.
    uint64_t room = mcmc ? splats.count - at : (budget > splats.count ? budget - splats.count : 0);
    if (mcmc) room = std::min(room, mcmcStart / 2);
    // Grown to cover the rest, they stay under the oversized limit, which
    // would retire them at once.
    if (far.count > room)
        thinFarShell(far, static_cast<size_t>(room), dataset.center, kFarSizeShare * options.largeSplatFraction);
    // Dropping as many splats from the end as the shell will add keeps the MCMC total unchanged.
    // The room limit means the cut reaches only splats past `at`.
    if (mcmc) resizeSplats(splats, static_cast<size_t>(splats.count - far.count));
    // Continuing the example with 20000 far splats, min(30000, 40000 - 20000) puts them at 20000
    // to 39999, all within the first mcmcStart.
    const uint64_t insertAt = mcmc ? std::min(at, mcmcStart - far.count) : at;
    insertSplats(splats, static_cast<size_t>(insertAt), far);
    farSplats = far.count;
}

std::string Trainer::surfaceNote() const {
    return surfacePoints > 0 ? ", " + std::to_string(surfacePoints) + " surface points" : std::string();
}

std::string Trainer::farContentNote() const {
    if (options.farShellPoints == 0) return {};
    if (farSplats > 0) return ", " + std::to_string(farSplats) + " far";
    if (farSeen == 0) return ", no far splats (the training views see nothing beyond the cameras' surroundings)";
    return ", no far splats (sparse points lie in front of all the training views see)";
}

float Trainer::farShellRadius() const {
    // Its farthest depth from a camera stays well inside the far plane.
    return std::min(options.farShellRadius * dataset.radius, 0.4f * kFarPlane);
}

float Trainer::farDistance() const { return 0.5f * std::max(dataset.radius, farShellRadius()); }

void Trainer::reserve(size_t capacity) {
    model.allocate(ctx, capacity, true);
    const int32_t w = dataset.maxWidth, h = dataset.maxHeight;
    // Sized for the largest width and height in the dataset. The divisions round up so that a
    // partial block of 16 pixels counts too: a height of 1080 gives 68.
    renderer->reserve(capacity, static_cast<size_t>(w) * static_cast<size_t>(h), (w + 15) / 16, (h + 15) / 16);
}

void Trainer::logLine(const std::string& line) const {
    if (log) log(line);
}

// With an interval of 1000 and shDegree 3, steps 0-999 use degree 0 and steps from 3000 on use 3.
// An interval below 1 gives the full degree at once and avoids dividing by zero.
int Trainer::shDegreeAt(int step) const {
    if (options.shInterval < 1) return options.shDegree;
    return std::min(options.shDegree, step / options.shInterval);
}

int Trainer::currentShDegree() const { return shDegreeAt(std::max(0, currentStep)); }

int Trainer::downscaleLevelAt(int step) const { return gs::downscaleLevelAt(options, step); }

// Decays geometrically from the initial rate at step 0 to the final one at step `iterations`. From
// 1e-4 to 1e-6, the halfway decay is 0.1, so the rate there is 1e-5 times the scale. Returns the
// scaled rate and the bare decay factor.
std::pair<double, double> Trainer::positionLearningRate(int step) const {
    const bool mcmc = options.technique != Technique::Vanilla;
    const double init = mcmc ? options.mcmcMeansLr : options.meansLr;
    const double final = mcmc ? options.mcmcMeansLrFinal : options.meansLrFinal;
    const double scale = mcmc ? dataset.radius : sceneScale;
    // The floor avoids a division by zero when the initial rate is 0.
    const double r = final / std::max(1e-12, init);
    const double decay = std::pow(std::pow(r, 1.0 / options.iterations), step);
    return {scale * init * decay, decay};
}

}  // namespace vexa::gs

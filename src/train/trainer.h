// One training run on the GPU: the trainable splats, their optimiser, the
// refinement (Vanilla or MCMC), evaluation, previews, exports and checkpoints.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gs/gaussian_model.h"
#include "gs/host_types.h"
#include "gs/projection.h"
#include "scene/dataset.h"
#include "train/checkpoint.h"
#include "train/init_splats.h"
#include "train/memory_plan.h"
#include "train/technique.h"
#include "train/trainer_options.h"

namespace vexa::gs {

class VkContext;
class KernelRegistry;
class Recorder;
class Transfer;
class Renderer;
class StageProfiler;

// The memory figures of a device, without any dataset.
DeviceMemory deviceMemory(const VkContext& ctx);

struct StepResult {
    int32_t step = 0;
    uint64_t splats = 0;
    double msPerStep = 0;
    int32_t shDegree = 0;
    int32_t level = 0;
    int32_t pairs = 0;
    float loss = 0;
    bool hasLoss = false;
    float psnr = 0;
    bool hasPsnr = false;
    std::string message;  // the refinement's summary, if any
};

struct EvalResult {
    float l1 = 0;
    int32_t views = 0;
    float psnr = 0;
    float ssim = 0;
};

class Trainer {
public:
    using LogFn = std::function<void(const std::string&)>;

    // The dataset, context and registry must outlive the trainer.
    Trainer(VkContext& ctx, KernelRegistry& registry, const Dataset& dataset, const TrainerOptions& options, LogFn log);
    ~Trainer();
    Trainer(const Trainer&) = delete;
    Trainer& operator=(const Trainer&) = delete;

    // One training iteration; metrics are also read on step 100 and every 500th.
    StepResult step(bool withMetrics);
    // Replaces the splats and optimiser state by a checkpoint's.
    void resume(const std::string& checkpointPath);

    EvalResult evaluate();
    // Packed RGBA of the current splats from `camera` (in the world), drawn
    // between the depths of `range` (in world units); valid until the next call.
    const uint8_t* renderPreview(const Camera& camera, DepthRange range = {});
    // The current splats in the world's frame.
    HostSplats snapshot();
    // Per splat: its blending weights summed over the pixels of every view,
    // training and held out (their cameras only), at full resolution.
    std::vector<float> viewWeights();
    // The splats the scene files hold, in the world's frame: the snapshot
    // without the far splats (beyond half the far sphere's radius) that no
    // view shows. Held-out views count: what they see stays in the files, so
    // the held-out figure holds for the files too.
    HostSplats exportedSplats();
    // The PLY comment of the scene at the current step.
    std::string sceneComment() const;
    // Each export computes exportedSplats anew; writing both files of one
    // step, compute them once and use writePly and writeSplat.
    void exportPly(const std::string& path);
    void exportSplat(const std::string& path);
    void saveCheckpoint(const std::string& path);

    // Reallocates the model for `capacity` splats (contents not kept) and
    // sizes the renderer for it and the largest image.
    void reserve(size_t capacity);
    // Runs the refinement of `step` (a multiple of refineEvery) when it is due.
    void refine(int32_t step, StepResult& result);
    // Times the stages of each step into `profiler` (benchmarks); null stops.
    void setProfiler(StageProfiler* profiler);
    // Records the Adam update of all six groups.
    void optimizerStep(Recorder& recorder, int step);

    int shDegreeAt(int step) const;
    int currentShDegree() const;
    int downscaleLevelAt(int step) const;
    // {learning rate, decay} of the positions at `step`.
    std::pair<double, double> positionLearningRate(int step) const;

    // Time between now and the next step (a pause) is not counted in the
    // mean step time: the next step starts a new interval.
    void restartStepClock() { lastStepStart = {}; }

    // Read-only state for the caller between steps.
    int32_t stepsDone() const { return currentStep; }
    const TrainerOptions& trainerOptions() const { return options; }
    const GaussianModel& gaussians() const { return model; }
    size_t splatCount() const { return model.count; }
    size_t splatCapacity() const { return model.capacity; }
    uint64_t splatBudget() const { return budget; }
    uint64_t startCount() const { return mcmcStart; }
    float scale() const { return sceneScale; }
    uint64_t randomState() const { return rng; }
    bool hasPreviewRenderer() const { return previewRenderer != nullptr; }

private:
    // The sparse points and, where they miss textured surfaces, the surface
    // points a plane sweep finds: the run starts from them.
    void findSurfacePoints();
    // Inserts the far content's splats, of the given opacity, into the
    // initial ones before `at`.
    void addFarShell(HostSplats& splats, uint64_t at, float opacity);
    // The far sphere's radius in the dataset's units.
    float farShellRadius() const;
    // Splats beyond this distance from the centre are far content: half the
    // far sphere's radius, well away from the scene.
    float farDistance() const;
    // The start line's words on surface points (none when the sweep found
    // none) and on far content: how many splats, or why none.
    std::string surfaceNote() const;
    std::string farContentNote() const;
    // The current splats in the dataset's frame.
    HostSplats trainedSplats();
    // Per splat: its blending weights summed over the pixels of `views`
    // (their cameras only), at full resolution. With `outside`, the same
    // pass also sums there what each splat of `splats` (the model's, on the
    // host) draws into the views whose centre-culling share it lies outside.
    std::vector<float> weightsOver(const std::vector<const TrainingView*>& views, const HostSplats* splats = nullptr,
                                   std::vector<float>* outside = nullptr);
    // Halves the splats of `splats` (the model's) that draw into a training
    // view from a centre outside it, within the budget: the splats that draw
    // least go to make room. Returns how many split.
    uint64_t splitDrawingFromOutside(HostSplats& splats, AdamMoments& moments);
    // The same over the training views alone.
    std::vector<float> trainingViewWeights();
    // Draws the next training view of the shuffled pass.
    size_t nextView();
    void logLine(const std::string& line) const;

    VkContext& ctx;
    KernelRegistry& registry;
    const Dataset& dataset;
    TrainerOptions options;
    LogFn log;
    std::unique_ptr<Recorder> recorder;
    std::unique_ptr<Transfer> transfer;
    std::unique_ptr<Renderer> renderer;
    std::unique_ptr<Renderer> previewRenderer;
    GaussianModel model;
    uint64_t rng = 0;
    std::vector<size_t> viewOrder;
    size_t viewCursor = SIZE_MAX;
    int32_t currentStep = 0;
    uint64_t budget = 0;
    uint64_t deviceFit = 0;  // splats the device can hold
    float sceneScale = 1.0f;
    uint64_t mcmcStart = 0;
    uint64_t farSplats = 0;      // far content's splats the run started with
    uint64_t surfacePoints = 0;  // found by the plane sweep
    colmap::Points seenPoints;   // the sparse points and the surface points
    uint64_t farSeen = 0;        // lattice points of the far sphere some training view sees
    std::chrono::steady_clock::time_point lastStepStart{};
    std::deque<double> stepMs;
};

}  // namespace vexa::gs

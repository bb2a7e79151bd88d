// The GPU worker thread of a front end: training runs, the scene shown in
// the 3D viewport and the viewport's preview frames. Other threads post
// commands, request views, copy status records or flip the public flags;
// only the worker touches the GPU objects the Engine owns.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gs/host_types.h"
#include "gs/projection.h"
#include "pipeline/content_sphere.h"
#include "pipeline/time_left.h"
#include "pipeline/train_job.h"
#include "scene/colmap_model.h"

namespace vexa {

class LogStore;

namespace gs {
class VkContext;
class KernelRegistry;
class Trainer;
struct StepResult;
struct Dataset;
}  // namespace gs

enum class SceneKind : int {
    None = 0,
    SparsePoints = 1,  // the sparse points of a COLMAP model, as splats
    SplatFile = 2,     // a PLY scene or a checkpoint
    Trained = 3,       // the scene of the current or last training run
};

// A preview image for the viewport: packed RGBA8 words, row by row.
struct PreviewFrame {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> rgba;
    uint64_t revision = 0;
    double renderSeconds = 0;  // what rendering it took
};

class Engine {
public:
    // What the viewport shows.
    struct SceneInfo {
        SceneKind kind = SceneKind::None;
        uint64_t count = 0;
        std::string name;
        uint64_t generation = 0;
        // Where a scene file's or a sparse preview's content lies; nothing
        // for a training run's scene.
        std::optional<ContentSphere> content;
    };

    Engine(gs::VkContext& context, LogStore& log);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The device the Engine works on; the camera solve matches on it too.
    gs::VkContext& vulkanContext() const { return context; }

    // A training run is loading, training, paused, evaluating or exporting.
    bool isBusy() const;
    void stop();
    void setPaused(bool pause);
    // A run renders preview frames for the viewport while the visualizer is
    // on. The Pipeline sets it from the open project's training settings; a
    // preview that fails turns it off.
    bool visualizerOn() const { return visualizer.load(); }
    void setVisualizer(bool on) { visualizer.store(on); }

    // Viewport side: ask for a view, drawn between the depths of `range`,
    // then poll for the frame. A frame of a `moving` view may keep the depth
    // order of the frame before; the still view's frame sorts again.
    void requestView(const gs::Camera& camera, gs::DepthRange range = {}, bool moving = false);
    // Copies the newest frame when it is newer than `seen`.
    bool latestFrame(PreviewFrame& out, uint64_t seen);
    SceneInfo sceneInfo() const;

    // Scene requests; each runs later as a command of the worker.
    void showSparseModel(const std::string& modelDir);
    void showSparse(const gs::colmap::Points& points, float extent);
    void showSplatFile(const std::string& path);
    void clearScene();
    // clearScene, unless a training run is busy when asked: that run replaces
    // the scene itself, and its result stays. A run that starts later comes
    // after the clear.
    void clearSceneIfIdle();

    // Training: refuses while a run is busy, else queues the run.
    void startTraining(TrainJob job);
    TrainStatus status() const;
    void updateStatus(const std::function<void(TrainStatus&)>& change);

private:
    struct SceneView;
    using FileTime = std::filesystem::file_time_type;
    using Clock = std::chrono::steady_clock;

    gs::VkContext& context;
    LogStore& log;
    std::unique_ptr<gs::KernelRegistry> kernels;
    std::thread thread;
    mutable std::mutex mutex;
    std::condition_variable wakeup;
    std::deque<std::function<void()>> commands;
    bool quit = false;
    std::unique_ptr<gs::Dataset> dataset;
    std::unique_ptr<gs::Trainer> trainer;
    std::unique_ptr<SceneView> shownScene;
    std::unique_ptr<SceneView> stashedScene;
    std::string stashPath;
    FileTime stashTime{};
    uint64_t stashCount = 0;
    std::string trainedPlyPath;
    // The splats the last run's scene files hold; nothing when it wrote none.
    std::optional<gs::HostSplats> exportedScene;
    std::optional<TimeLeft> timeLeft;  // of the current run; its worker's alone
    // With VEXA_STEP_LOG set (benchmarks), a line for each step of a run: its
    // number, splats, seconds, the rasteriser's pairs and the time-left figure.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> stepLog{nullptr, &std::fclose};

public:
    std::atomic<bool> paused{false};
    std::atomic<bool> stopRequested{false};
    std::atomic<uint64_t> sceneGeneration{0};
    std::atomic<bool> loadingScene{false};

private:
    std::atomic<bool> visualizer{true};
    FileTime shownTime{};
    TrainStatus trainStatus;
    SceneInfo scene;
    std::optional<gs::Camera> viewRequest;
    gs::DepthRange viewRange;
    bool viewMoving = false;
    uint64_t requestCount = 0;
    uint64_t servedCount = 0;
    int32_t frameWidth = 0;
    int32_t frameHeight = 0;
    std::vector<uint32_t> framePixels;
    uint64_t frameCount = 0;
    double frameSeconds = 0;
    // A preview between training steps waits for this time.
    Clock::time_point nextPreview{};

    void post(std::function<void()> command);
    void loop();
    // Renders the newest view request. Without `force` it is a preview
    // between training steps: bounded in size and rate (live_view_budget.h).
    void renderPreview(bool force);
    void publishFrame(const uint8_t* rgba, int32_t width, int32_t height, double renderSeconds);

    // Scene commands, on the worker.
    bool busyNow() const { return isBusy(); }
    void showSparseNow(const gs::colmap::Points& points, float extent);
    void showSplatFileNow(const std::string& path, uint64_t generation);
    void clearSceneNow();
    // Posts the clear command; with `unlessBusy`, only when no run is busy.
    void queueClear(bool unlessBusy);
    void stashScene();
    std::unique_ptr<SceneView> makeSceneView(const gs::HostSplats& splats, int32_t shDegree);
    // Frees the trainer before the dataset it refers to.
    void dropTraining();
    // Under the mutex: a new display, rendered again for the newest view.
    void setScene(SceneKind kind, uint64_t count, const std::string& name);

    // Training, on the worker: runTraining and its steps in order.
    void runTraining(TrainJob job);
    void loadDataset(const TrainJob& job);
    // Makes the trainer, resumed from the job's checkpoint if it names one;
    // gives the step it starts at.
    int32_t makeTrainer(const TrainJob& job);
    // Steps until the last iteration or a stop, pausing on request.
    void trainSteps(const TrainJob& job);
    // One short wait while paused; gives its length in seconds.
    double waitWhilePaused();
    void publishStep(const gs::StepResult& result, double elapsedSeconds);
    void evaluateHeldOut();
    // Writes the PLY, checkpoint and .splat files the job asks for; gives the PLY path.
    std::string exportResults(const TrainJob& job, int32_t step);
    // Refuses a scene without splats (nothing is written over the earlier
    // result) and warns when its files' positions are coarse.
    void checkSceneToWrite(const gs::HostSplats& splats);
    // Writes the training-log block, then publishes the final state.
    void finishRun(const TrainJob& job, bool stopped, bool trainedNothing, int32_t keptStep,
                   const std::string& outputPath);
    void appendTrainingLog(const TrainJob& job, const TrainStatus& status);
};

}  // namespace vexa

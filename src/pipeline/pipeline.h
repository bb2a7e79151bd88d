// Runs a project's stages (frames, camera solve, training) one after another
// on a worker thread, keeps a status record per stage and reports the end of
// a run through a completion callback.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "pipeline/stage.h"
#include "pipeline/train_job.h"
#include "pipeline/training_log.h"
#include "project/project.h"

namespace vexa {

class Engine;
class LogStore;
class ProjectLock;
struct Settings;

using PipelineCompletion = std::function<void(bool ok, const std::string& message)>;

// Holds the completion callback. Assigning it takes the Pipeline's lock, and
// the worker calls a copy taken under that lock, so the callback may be
// replaced at any time, also while the worker is inside it. Never assign it
// from inside Pipeline::updateProject's change.
class CompletionSlot {
public:
    explicit CompletionSlot(std::mutex& mutex) : mutex_(mutex) {}
    CompletionSlot(const CompletionSlot&) = delete;
    CompletionSlot& operator=(const CompletionSlot&) = delete;

    CompletionSlot& operator=(PipelineCompletion callback);
    PipelineCompletion get() const;
    explicit operator bool() const;

private:
    std::mutex& mutex_;
    PipelineCompletion callback_;
};

class Pipeline {
public:
    struct ActiveStage {
        Stage stage = Stage::Frames;
        bool active = false;
    };

    Pipeline(Engine& engine, LogStore& log, Settings& settings);
    // Cancels a run and waits for its current stage to end.
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

private:
    // Guards the project, the statuses, the kept run, the active stage and the callback.
    mutable std::mutex mutex;

public:
    // Called on the worker when a run ends: (true, "Done"), (false, "Cancelled")
    // or (false, the failing stage's error). Stays installed until replaced.
    CompletionSlot completion{mutex};

    // Starts the stages from `from` to `to`; false while a run is in
    // progress, with no open project, or for a value that is not a stage.
    // `projectLock`, the caller's lock on the project (ProjectLock), is held
    // until the run ends, on its own, by a cancel or a failure.
    bool run(Stage from, Stage to, std::shared_ptr<const ProjectLock> projectLock = nullptr);
    void cancel();
    // Both throw "Finish or cancel the running stage first." while running.
    void open(Project project);
    void close();

    bool hasProject() const;
    bool isRunning() const { return running.load(); }
    // Whether the last run that ended stopped on request; set before its
    // completion callback is called.
    bool lastRunCancelled() const { return lastCancelled.load(); }
    ActiveStage activeStage() const;
    // Throws std::out_of_range for a value that is not a stage.
    StageStatus stageStatus(Stage stage) const;
    // A copy of the open project; throws std::logic_error "no project".
    Project project() const;
    // Applies `change` to the open project under the lock and saves it; a
    // failed save is logged. `change` must not call into this Pipeline.
    void updateProject(const std::function<void(Project&)>& change);
    // Ignores an index that is not a stage.
    void setStage(int stage, StageState state, const std::string& message, float progress);
    // Called on the worker when a stage status changes (a status set again
    // unchanged is no change) and when a run ends, outside the lock.
    void setChangeListener(std::function<void()> onChange);
    // Derives the three statuses and the kept training result from the
    // project folder.
    void refreshStatus();
    // The run whose files the open project's output folder holds, read from
    // its training log, as the status of a finished run; an Idle status when
    // there is none.
    TrainStatus keptResult() const;
    // The training figures to show for the open project: the Engine's run
    // while it is busy, else keptResult.
    TrainStatus trainingResult() const;

    // Throws, naming the tool, when a run from `from` to `to` needs a program
    // that cannot be found: COLMAP for a camera solve, which a project on an
    // external dataset never runs.
    void requireTools(Stage from, Stage to, bool externalDataset) const;
    // Throws the sentence that refuses a run of `project` from `from` to `to`
    // before any stage starts: every check that can refuse the run without
    // running a stage (inputs inside a project, for a run from Frames;
    // requireTools; the camera values a solve from the
    // project's frames would pass to COLMAP; the camera solve a run from
    // training needs; the output folder; the checkpoint a resume continues).
    // Front ends call it before they write the run's settings into
    // project.json; `failing` is set to the stage whose check refused.
    void checkRun(const Project& project, Stage from, Stage to, Stage* failing = nullptr) const;

    // Grows whenever a reconstruction was made or found on disk.
    std::atomic<uint64_t> sparseGeneration{0};

private:
    Engine& engine;
    LogStore& log;
    Settings& settings;
    std::optional<Project> opened;
    std::array<StageStatus, kStageCount> stages;
    std::optional<LoggedRun> kept;
    Stage currentStage = Stage::Frames;
    bool stageActive = false;
    // Serialises run, open, close and the destructor: the check of `running`
    // and the start or join of the worker happen as one step.
    std::mutex controlMutex;
    std::thread worker;
    std::atomic<bool> cancelRequested{false};
    std::atomic<bool> running{false};
    std::atomic<bool> lastCancelled{false};
    std::function<void()> changeListener;  // guarded by `mutex`

    void work(Stage from, Stage to, std::shared_ptr<const ProjectLock> projectLock);
    // checkRun for the open project, before the first stage: false, with the
    // stage whose check refused failed and `message` set.
    bool runAllowed(Stage from, Stage to, std::string& message);
    // The training stage's own checks: the camera solve (when `solveOnDisk`,
    // as for a run that starts at training), the output folder and the
    // checkpoint a resume continues.
    static void checkTrainingStart(const Project& project, bool solveOnDisk);
    void notifyChange();
    // Marks a stage that threw as cancelled or failed with `error`, and logs it.
    void endStage(int stage, bool cancelled, const std::string& error);
    void runFrames(const Project& project);
    void runSparse(const Project& project);
    void runTrain(const Project& project);
    // The Train status text of a run that ended Done, or Stopped and
    // exported.
    static std::string resultText(const TrainStatus& status);
    // The Train status text of a result trained on an earlier camera solve.
    static std::string outdatedText(const std::string& result);
    // Before a stage that makes new cameras replaces the solve: keeps the
    // cameras the project's scene was trained with.
    void keepTrainedCameras(const Project& project);
    // After it: a trained result is outdated.
    void markTrainedOutdated(const Project& project);
    // Reads the kept run of the project's training log again.
    void refreshKept(const Project& project);
};

}  // namespace vexa

/*
 * Drives a project through its stages on one worker thread. A call to run() starts work(), which
 * takes a fresh copy of the project for each stage, runs the stage, records its status and finally
 * reports through the listener and the completion callback. Two mutexes split the duty:
 * `controlMutex` makes starting, opening, closing and joining exclusive, while `mutex` guards the
 * data. Where both are needed, `controlMutex` is taken first. `mutex` is not recursive, so code
 * that holds it must not call a method that locks it again.
 */
#include "pipeline/pipeline.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "base/cancelled.h"
#include "base/log_store.h"
#include "pipeline/engine.h"
#include "pipeline/trained_solve.h"
#include "project/project_layout.h"
#include "project/project_progress.h"
#include "project/settings.h"

namespace vexa {

namespace {

const char* kBusyText = "Finish or cancel the running stage first.";

}  // namespace

CompletionSlot& CompletionSlot::operator=(PipelineCompletion callback) {
    // Declared before the locked block so that it outlives the lock: destroying a capture can run
    // code that locks the same mutex, which would deadlock.
    PipelineCompletion old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        old = std::exchange(callback_, std::move(callback));
    }
    // The old callback's captures are released outside the lock.
    return *this;
}

PipelineCompletion CompletionSlot::get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return callback_;
}

CompletionSlot::operator bool() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<bool>(callback_);
}

Pipeline::Pipeline(Engine& engine, LogStore& log, Settings& settings) : engine(engine), log(log), settings(settings) {}

Pipeline::~Pipeline() {
    // Held to the end, so no run can start between the cancel and the join.
    std::lock_guard<std::mutex> control(controlMutex);
    cancelRequested.exchange(true);
    if (running.load() && engine.isBusy()) engine.stop();
    if (worker.joinable()) worker.join();
}

bool Pipeline::run(Stage from, Stage to, std::shared_ptr<const ProjectLock> projectLock) {
    if (!isStage(static_cast<int>(from)) || !isStage(static_cast<int>(to))) return false;
    std::lock_guard<std::mutex> control(controlMutex);
    if (running.load()) return false;
    if (!hasProject()) return false;
    // A finished run leaves its thread joinable, and assigning to a joinable std::thread would
    // terminate the program. The join may also wait for the previous run's completion callback,
    // because `running` turns false before that is called.
    if (worker.joinable()) worker.join();
    bool idle = false;
    // Claimed before the thread exists, so isRunning() is already true when run() returns.
    if (!running.compare_exchange_strong(idle, true)) return false;
    // Clears a cancel that arrived while nothing ran; otherwise the new run would stop at once.
    cancelRequested.exchange(false);
    try {
        worker = std::thread(&Pipeline::work, this, from, to, std::move(projectLock));
    } catch (...) {
        // Without a thread nothing else would reset the flag, and each later run would be refused.
        running.exchange(false);
        throw;
    }
    return true;
}

void Pipeline::cancel() {
    // Takes no lock and does not wait for the run to end. The flag is set first, for stages that
    // poll it and for work(), which checks it after each stage; a busy Engine is told to stop as
    // well.
    cancelRequested.exchange(true);
    if (running.load() && engine.isBusy()) engine.stop();
}

void Pipeline::open(Project project) {
    std::lock_guard<std::mutex> control(controlMutex);
    if (running.load()) throw std::runtime_error(kBusyText);
    if (worker.joinable()) worker.join();
    {
        std::lock_guard<std::mutex> lock(mutex);
        opened = std::move(project);
        stages = {};
        kept.reset();
    }
    // Still under the control lock: no run starts before the statuses are derived.
    refreshStatus();
}

void Pipeline::close() {
    std::lock_guard<std::mutex> control(controlMutex);
    if (running.load()) throw std::runtime_error(kBusyText);
    std::lock_guard<std::mutex> lock(mutex);
    opened.reset();
    stages = {};
    kept.reset();
}

bool Pipeline::hasProject() const {
    std::lock_guard<std::mutex> lock(mutex);
    return opened.has_value();
}

Pipeline::ActiveStage Pipeline::activeStage() const {
    std::lock_guard<std::mutex> lock(mutex);
    return {currentStage, stageActive};
}

StageStatus Pipeline::stageStatus(Stage stage) const {
    const int index = static_cast<int>(stage);
    if (!isStage(index)) throw std::out_of_range("There is no pipeline stage " + std::to_string(index) + ".");
    std::lock_guard<std::mutex> lock(mutex);
    return stages[static_cast<size_t>(index)];
}

Project Pipeline::project() const {
    std::lock_guard<std::mutex> lock(mutex);
    if (!opened) throw std::logic_error("no project");
    // Copied under the lock, so a stage can read its project for minutes while updateProject
    // changes the open one.
    return *opened;
}

void Pipeline::updateProject(const std::function<void(Project&)>& change) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!opened) return;
    change(*opened);
    // A run in progress follows the project's visualizer switch at once.
    if (engine.isBusy()) engine.setVisualizer(opened->training.visualizerEnabled);
    try {
        // Saved under the same lock as the change, so concurrent updates reach the disk in the
        // order they were made. After a failed save the change stays in memory.
        opened->save();
    } catch (const std::exception& e) {
        log.add(LogLevel::Error, e.what());
    }
}

void Pipeline::setStage(int stage, StageState state, const std::string& message, float progress) {
    if (!isStage(stage)) return;
    // Decided under the lock but acted on after it, since notifyChange locks `mutex` itself.
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        StageStatus& status = stages[static_cast<size_t>(stage)];
        changed = status.state != state || status.message != message || status.progress != progress;
        status.state = state;
        status.message = message;
        status.progress = progress;
    }
    // The training stage restates its status ten times a second: a paused
    // run must not keep the listener busy.
    if (changed) notifyChange();
}

void Pipeline::setChangeListener(std::function<void()> onChange) {
    std::lock_guard<std::mutex> lock(mutex);
    changeListener = std::move(onChange);
}

void Pipeline::notifyChange() {
    std::function<void()> listener;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Calling a copy lets the listener query this Pipeline, or replace itself, without a
        // deadlock.
        listener = changeListener;
    }
    if (listener) listener();
}

void Pipeline::refreshStatus() {
    // The folder is read from a copy with `mutex` free, so readers are not held up by the disk.
    // The results are then published together in one locked step. Throws when no project is open,
    // and does not call the change listener.
    const Project copy = project();
    const ProjectProgress progress = detectProgress(copy);
    std::array<StageStatus, kStageCount> derived;
    StageStatus& frames = derived[static_cast<size_t>(Stage::Frames)];
    StageStatus& sparse = derived[static_cast<size_t>(Stage::Sparse)];
    StageStatus& train = derived[static_cast<size_t>(Stage::Train)];
    if (!copy.externalDataset.empty()) {
        // A progress of -1 stands for a status without a measured fraction.
        frames = {StageState::Skipped, "Using an existing reconstruction", -1.0f};
        sparse = {StageState::Skipped, std::to_string(progress.registeredImages) + " cameras (imported)", -1.0f};
    } else {
        frames = progress.frames >= 1
                     ? StageStatus{StageState::Done, std::to_string(progress.frames) + " frames", -1.0f}
                     : StageStatus{StageState::NotRun, "Not run", -1.0f};
        sparse =
            progress.hasReconstruction
                ? StageStatus{StageState::Done, std::to_string(progress.registeredImages) + " images registered", -1.0f}
                : StageStatus{StageState::NotRun, "Not run", -1.0f};
    }
    std::optional<LoggedRun> run = readKeptRun(trainingLogPath(copy.path));
    if (progress.hasPly) {
        // The exported scene decides whether training counts as done; the log only supplies the
        // figures. A scene without a kept run still shows as a result, with the plain text.
        const std::string result = run ? resultText(loggedStatus(*run)) : "scene.ply exported";
        train = trainedOnEarlierSolve(copy.path) ? StageStatus{StageState::Outdated, outdatedText(result), -1.0f}
                                                 : StageStatus{StageState::Done, result, -1.0f};
    } else {
        train = {StageState::NotRun, "Not run", -1.0f};
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stages = std::move(derived);
        kept = std::move(run);
    }
    // Raised after the statuses are published, so whoever sees the new number also finds statuses
    // at least that recent.
    if (progress.hasReconstruction) sparseGeneration.fetch_add(1);
}

void Pipeline::endStage(int stage, bool cancelled, const std::string& error) {
    const std::string name = stageName(static_cast<Stage>(stage));
    if (cancelled) {
        // A cancelled stage shares the Failed state with a real failure; the message and the log
        // level tell them apart, and `error` is not used.
        setStage(stage, StageState::Failed, kCancelledMessage, -1.0f);
        log.add(LogLevel::Warning, name + " cancelled");
    } else {
        setStage(stage, StageState::Failed, error, -1.0f);
        log.add(LogLevel::Error, name + " failed: " + error);
    }
}

void Pipeline::work(Stage from, Stage to, std::shared_ptr<const ProjectLock> projectLock) {
    bool ok = false;
    bool cancelled = false;
    std::string message = "Done";
    if (from > to) {
        // A reversed range, such as from Train to Frames, runs no stage and ends as a success with
        // "Done".
        ok = true;
    } else if (runAllowed(from, to, message)) {
        for (int s = static_cast<int>(from); s <= static_cast<int>(to); ++s) {
            const Stage stage = static_cast<Stage>(s);
            // Copied again for each stage, so a later one sees what an earlier one stored through
            // updateProject, such as the camera groups from runFrames.
            const Project copy = project();
            if (!copy.externalDataset.empty() && stage != Stage::Train) {
                // On an external dataset the frame and solve stages are passed over, and their
                // Skipped statuses stay as they are.
                ok = true;
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                currentStage = stage;
                stageActive = true;
            }
            setStage(s, StageState::Running, "Starting", -1.0f);
            try {
                switch (stage) {
                case Stage::Frames: runFrames(copy); break;
                case Stage::Sparse: runSparse(copy); break;
                case Stage::Train: runTrain(copy); break;
                }
            } catch (const Cancelled&) {
                cancelled = true;
                message = kCancelledMessage;
                endStage(s, true, message);
                ok = false;
                break;
            } catch (const std::exception& e) {
                message = e.what();
                endStage(s, cancelRequested.load(), message);
                ok = false;
                break;
            }
            // A stage can return normally although a cancel came in. The status it set for itself
            // stays, but no further stage starts and the run is reported as cancelled.
            if (cancelRequested.load()) {
                cancelled = true;
                message = kCancelledMessage;
                ok = false;
                break;
            }
            ok = true;
        }
    }
    // Let go before `running` turns false and before the callback, so neither finds the project
    // still locked by this run.
    projectLock.reset();  // the run has ended
    {
        std::lock_guard<std::mutex> lock(mutex);
        stageActive = false;
    }
    // Stored before `running` is cleared, so whoever sees the run ended reads the answer for this
    // run.
    lastCancelled.store(cancelled);
    // From here another thread may call run(); its join still waits until the listener and the
    // callback below have returned.
    running.exchange(false);
    notifyChange();
    // A copy taken under the lock: the front end may replace the callback
    // while this one runs.
    if (const PipelineCompletion callback = completion.get()) callback(ok, message);
}

}  // namespace vexa

// One training run on the Engine's worker: load, train with pause and stop,
// evaluate, export, checkpoint and the training-log block.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "base/log_store.h"
#include "gs/kernel_registry.h"
#include "gs/vk_context.h"
#include "pipeline/engine.h"
#include "pipeline/scene_view.h"
#include "pipeline/training_log.h"
#include "project/project_layout.h"
#include "scene/dataset.h"
#include "scene/ply.h"
#include "scene/splat_file.h"
#include "train/checkpoint.h"
#include "train/trainer.h"

namespace vexa {

namespace fs = std::filesystem;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    // The steady clock does not jump when the system time is set.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The step of the result already in the output folder, read from its
// checkpoint; -1 when there is none that can be read.
int32_t storedStep(const TrainJob& job) {
    // -1 is below any step a run can reach, so a missing or unreadable checkpoint never holds back
    // an export.
    if (job.checkpointPath.empty()) return -1;
    const std::optional<gs::CheckpointHeader> header = gs::peekCheckpoint(job.checkpointPath);
    return header ? header->step : -1;
}

// A checkpoint that could not be written fails the run: a resume would
// otherwise go back to an older step than the scene shows.
void saveCheckpointOrFail(gs::Trainer& trainer, const TrainJob& job, int32_t step, bool wroteScene, LogStore& log) {
    try {
        trainer.saveCheckpoint(job.checkpointPath);
    } catch (const std::exception& e) {
        std::string message = std::string("Could not write the checkpoint: ") + e.what() + ".";
        if (wroteScene)
            message += " " + fs::path(job.plyPath).filename().string() + " now holds step " + std::to_string(step) +
                       " but the checkpoint does not, so a resume would not continue from it.";
        // Caught in runTraining, which marks the run as failed. The longer message appears only
        // when a PLY was already written, since only then do the scene and the checkpoint differ.
        throw std::runtime_error(message);
    }
    log.add(LogLevel::Info, "Wrote " + job.checkpointPath + " (step " + std::to_string(step) + ")");
}

// The first line of a run in the step log: its technique, steps, growth,
// levels, refinement window and full-resolution pixels.
void writeRunLine(std::FILE* log, const gs::TrainerOptions& o, const GrowthPlan& growth, double pixels) {
    // The leading # sets this line apart from the step lines of publishStep, which begin with a
    // number. The casts make the 64-bit counts match %llu on every platform.
    std::fprintf(log, "# run %d %d %d %d %llu %llu %llu %d %d %d %d %d %.0f\n", int(o.technique), o.iterations,
                 growth.growFrom, growth.growUntil, static_cast<unsigned long long>(growth.startSplats),
                 static_cast<unsigned long long>(growth.grownSplats), static_cast<unsigned long long>(growth.cap),
                 o.numDownscales, o.downscaleInterval, o.refineEvery, o.densifyFrom, o.densifyUntil, pixels);
}

}  // namespace

void Engine::startTraining(TrainJob job) {
    sceneGeneration.fetch_add(1);
    loadingScene.store(false);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Thrown to the caller, not logged. The check and the change to Loading share one lock, so
        // of two callers at once only one gets through, and isBusy() is true before the worker
        // reaches the run.
        if (isBusyState(trainStatus.state)) throw std::runtime_error("A training run is already in progress.");
        trainStatus = TrainStatus{};
        trainStatus.state = TrainState::Loading;
        trainStatus.technique = job.trainer.technique;
        trainStatus.totalSteps = job.trainer.iterations;
        trainStatus.message = "Loading images";
    }
    // Both flags are cleared before the run is queued, so a stop or pause requested while it waits
    // in the queue still reaches it.
    paused.store(false);
    stopRequested.store(false);
    post([this, job = std::move(job)] { runTraining(job); });
}

void Engine::runTraining(TrainJob job) {
    // Everything the last run or the viewport holds is freed before loading, which leaves its
    // memory to the new run. The trainer goes before the dataset it refers to.
    trainer.reset();
    exportedScene.reset();
    shownScene.reset();
    stashedScene.reset();
    // Forgotten so that a run that writes no PLY is not stashed under the file of the run before.
    trainedPlyPath.clear();
    dataset.reset();

    try {
        loadDataset(job);
        const int32_t startStep = makeTrainer(job);
        // Planned after makeTrainer, because a resume changes both the starting step and the splat
        // count.
        const GrowthPlan growth = growthPlan(trainer->trainerOptions(), startStep, trainer->splatCount(),
                                             trainer->splatBudget(), trainer->startCount());
        const double pixels = double(dataset->maxWidth) * double(dataset->maxHeight);
        timeLeft.emplace(RunPlan{growth, trainer->trainerOptions(), pixels});
        if (const char* path = std::getenv("VEXA_STEP_LOG")) {
            // Opened for appending, so several runs can share one file. If it cannot be opened,
            // the pointer stays null and the run goes on without a step log.
            stepLog.reset(std::fopen(path, "a"));
            if (stepLog) writeRunLine(stepLog.get(), trainer->trainerOptions(), growth, pixels);
        }
        // Comes after makeTrainer: it makes the last view owed again, and renderPreview needs the
        // trainer to draw it.
        setScene(SceneKind::Trained, trainer->splatCount(), job.sceneName);
        trainSteps(job);
        // Closes the file, so its lines are written out before evaluation and export.
        stepLog.reset();

        const int32_t step = trainer->stepsDone();
        // A stop that arrives once the last iteration is done does not count: the run is then
        // complete. The flag is read once here, so a stop during evaluation or export changes
        // nothing.
        const bool stopped = stopRequested.load() && step < trainer->trainerOptions().iterations;
        // A run that made no step of its own holds nothing new: exporting it
        // would replace a trained scene with the initial splats.
        const bool trainedNothing = step == startStep;
        // Nor may a stopped run replace a result trained further than it.
        const int32_t earlier = stopped && !trainedNothing ? storedStep(job) : -1;
        // Stopped at step 4000 with a checkpoint of step 7000 in the output folder, the run keeps
        // the 7000; with one of step 3000 it exports. An equal step is kept too. A run that was
        // not stopped has -1 here and exports.
        const bool keepEarlier = earlier >= step;
        if (stopped && trainedNothing)
            log.add(LogLevel::Warning, "Training stopped at step " + std::to_string(step) +
                                           " before its first step; nothing was exported.");
        else if (keepEarlier)
            log.add(LogLevel::Warning, "Training stopped at step " + std::to_string(step) +
                                           "; nothing was exported, the output folder keeps the result of step " +
                                           std::to_string(earlier) + ".");
        else if (stopped)
            log.add(LogLevel::Warning, "Training stopped at step " + std::to_string(step) + "; exporting anyway.");

        // Also done for a stopped run, and for a resumed one that made no step of its own, since
        // its splats come from a checkpoint. Step 0 is left out, as it has only the initial
        // splats.
        if (job.evaluate && !dataset->heldOut.empty() && step > 0) evaluateHeldOut();
        updateStatus([](TrainStatus& s) {
            s.state = TrainState::Exporting;
            s.message = "Exporting";
            s.outputPath = "";
        });
        const std::string outputPath = trainedNothing || keepEarlier ? std::string() : exportResults(job, step);
        // An empty output path says that no PLY was written, and -1 that no earlier result was
        // kept in place of this one.
        finishRun(job, stopped, trainedNothing, keepEarlier ? earlier : -1, outputPath);
    } catch (const std::exception& e) {
        log.add(LogLevel::Error, std::string("Training failed: ") + e.what());
        const std::string message = e.what();
        // Done before taking the mutex, so readers of the status do not wait while the GPU objects
        // are freed. With the trainer gone nothing is left to draw, hence the scene kind None
        // below.
        dropTraining();
        std::lock_guard<std::mutex> lock(mutex);
        trainStatus.state = TrainState::Failed;
        trainStatus.message = message;
        scene.kind = SceneKind::None;
        // The new generation tells those who watch sceneInfo() that the scene has changed.
        ++scene.generation;
    }
}

void Engine::loadDataset(const TrainJob& job) {
    dataset = gs::Dataset::open(
        job.datasetDir, job.dataset,
        [this](int done, int total) {
            // Locked for each report, so the message can be read from other threads while loading
            // goes on. The state stays at Loading.
            std::lock_guard<std::mutex> lock(mutex);
            trainStatus.message = "Loading images " + std::to_string(done) + "/" + std::to_string(total);
        },
        nullptr);
    for (const std::string& warning : dataset->warnings) log.add(LogLevel::Warning, warning);
    log.add(LogLevel::Info, "Loaded " + std::to_string(dataset->train.size() + dataset->heldOut.size()) +
                                " images at up to " + std::to_string(dataset->maxWidth) + "x" +
                                std::to_string(dataset->maxHeight));
}

int32_t Engine::makeTrainer(const TrainJob& job) {
    // Needs the dataset loaded: the trainer refers to it from here on, so the dataset must outlive
    // it.
    trainer = std::make_unique<gs::Trainer>(context, *kernels, *dataset, job.trainer,
                                            [this](const std::string& text) { log.add(LogLevel::Info, text); });
    if (job.resumeFrom.empty()) return 0;

    updateStatus([](TrainStatus& s) { s.message = "Loading the checkpoint"; });
    trainer->resume(job.resumeFrom);
    // Asked of the trainer after the resume, so the figure is the one the checkpoint brought.
    // runTraining compares it with the last step to see whether the run did anything.
    const int32_t startStep = trainer->stepsDone();
    const uint64_t splats = trainer->splatCount();
    // Published at once; otherwise the status would show step 0 until the first step is done.
    updateStatus([&](TrainStatus& s) {
        s.step = startStep;
        s.startStep = startStep;
        s.splats = splats;
    });
    return startStep;
}

void Engine::trainSteps(const TrainJob& job) {
    const auto t0 = std::chrono::steady_clock::now();
    double pausedSeconds = 0;
    // Both conditions are tested between steps only, so a stop takes effect once the current step
    // has finished.
    while (trainer->stepsDone() < trainer->trainerOptions().iterations && !stopRequested.load()) {
        if (paused.load()) {
            pausedSeconds += waitWhilePaused();
            // Keeps the pause out of the time measured for the next step.
            trainer->restartStepClock();
            continue;
        }
        // stepsDone() counts finished steps, so 1 is added for the one about to run: after 49
        // steps the 50th is measured.
        const bool withMetrics = (trainer->stepsDone() + 1) % 50 == 0;
        const gs::StepResult r = trainer->step(withMetrics);
        if (!r.message.empty() && r.step % 500 == 0)
            log.add(LogLevel::Info, "step " + std::to_string(r.step) + ": " + r.message);
        // Time spent paused does not count: 100 s since the start with 40 s of pauses is published
        // as 60 s.
        publishStep(r, secondsSince(t0) - pausedSeconds);
        // Each multiple of 1000 is also one of 50, so metrics were asked for on this step; hasLoss
        // still guards against a step that gives none.
        if (r.step % 1000 == 0 && r.hasLoss) {
            char line[160];
            std::snprintf(line, sizeof line, "step %d/%d: loss %f, %llu splats, %lld ms/step", r.step,
                          job.trainer.iterations, double(r.loss), static_cast<unsigned long long>(r.splats),
                          static_cast<long long>(r.msPerStep));
            log.add(LogLevel::Info, line);
        }
        // Without force, the preview is bounded in size and skipped until nextPreview, so most of
        // the time goes to training.
        if (visualizer.load()) renderPreview(false);
    }
}

double Engine::waitWhilePaused() {
    const auto w = std::chrono::steady_clock::now();
    // Set again on each wait. The state returns to Training when publishStep reports the next
    // step.
    updateStatus([](TrainStatus& s) {
        s.state = TrainState::Paused;
        s.message = "Paused";
    });
    // Forced, because no step is held up now: the view is drawn at the full size requested.
    renderPreview(true);
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The deadline counts from the start of this call, so a render longer than 30 ms adds no
        // wait. There is no condition to test: a new view or command wakes it early, and waking
        // for nothing is harmless as trainSteps calls again while paused.
        wakeup.wait_until(lock, w + std::chrono::milliseconds(30));
    }
    // Includes the time of the render above, which therefore does not count as training time
    // either.
    return secondsSince(w);
}

void Engine::publishStep(const gs::StepResult& r, double elapsedSeconds) {
    // Fed before the log line below, so that line shows the estimate with this step included.
    // Where there is no estimate yet, the line holds -1.0.
    if (timeLeft) timeLeft->stepDone(r.step, r.splats, elapsedSeconds);
    if (stepLog)
        std::fprintf(stepLog.get(), "%d %llu %.4f %d %.1f\n", r.step, static_cast<unsigned long long>(r.splats),
                     elapsedSeconds, r.pairs, timeLeft && timeLeft->seconds() ? *timeLeft->seconds() : -1.0);
    // One lock for the whole step, so a reader never sees the step number of one step with the
    // splats or loss of another.
    std::lock_guard<std::mutex> lock(mutex);
    TrainStatus& s = trainStatus;
    s.state = TrainState::Training;
    s.message = "Training";
    s.step = r.step;
    s.splats = r.splats;
    s.msPerStep = r.msPerStep;
    s.elapsedSeconds = elapsedSeconds;
    if (timeLeft) s.secondsLeft = timeLeft->seconds();
    s.shDegree = r.shDegree;
    s.level = r.level;
    // On steps without metrics the last measured loss and PSNR stay in the status and the history
    // gets no point. A loss without a PSNR sets the PSNR to 0.
    if (r.hasLoss) {
        s.loss = r.loss;
        s.psnr = r.hasPsnr ? r.psnr : 0.0f;
        s.hasLoss = true;
        s.lossHistory.push_back(LossPoint{r.step, r.loss});
    }
    // The splat count changes during a run but the generation does not: it is still the same
    // scene.
    scene.count = r.splats;
}

void Engine::evaluateHeldOut() {
    updateStatus([](TrainStatus& s) {
        s.state = TrainState::Evaluating;
        s.message = "Evaluating held-out views";
    });
    // Runs without the mutex, so the status stays readable during a long evaluation.
    const gs::EvalResult e = trainer->evaluate();
    std::vector<std::string> names;
    for (const auto& view : dataset->heldOut) names.push_back(view->name);
    updateStatus([&](TrainStatus& s) {
        s.eval = e;
        s.heldOutViews = names;
    });
    char line[160];
    std::snprintf(line, sizeof line, "Held-out views (%d): PSNR %s dB, SSIM %.4f, L1 %.4f", e.views,
                  psnrText(e.psnr).c_str(), double(e.ssim), double(e.l1));
    log.add(LogLevel::Info, line);
    // status() is called after the update above, so its copy already holds the names and figures
    // just measured.
    log.add(LogLevel::Info, "Held out: " + heldOutList(status()));
}

std::string Engine::exportResults(const TrainJob& job, int32_t step) {
    // Writing now would make a project folder that was deleted come back
    // without its project.json.
    if (!job.projectFolder.empty() && !isProjectDir(job.projectFolder))
        throw std::runtime_error("The project " + job.projectFolder +
                                 " was deleted or moved during training; nothing was written.");
    // Both scene files hold the same splats, worked out once.
    auto sceneSplats = [&]() -> const gs::HostSplats& {
        // Made on first use and kept in the member, not in a local: finishRun takes the final
        // splat count from it, and stashScene can later show what the file holds. A job with
        // neither scene file never makes it.
        if (!exportedScene) exportedScene = trainer->exportedSplats();
        return *exportedScene;
    };
    // Comes before the first write, so an empty scene throws while the earlier files are still
    // untouched.
    if (!job.plyPath.empty() || !job.splatPath.empty()) checkSceneToWrite(sceneSplats());
    std::string outputPath;
    if (!job.plyPath.empty()) {
        std::error_code ec;
        const fs::path parent = fs::path(job.plyPath).parent_path();
        if (!parent.empty()) fs::create_directories(parent, ec);
        gs::writePly(job.plyPath, sceneSplats(), trainer->sceneComment());
        outputPath = job.plyPath;
        // Set only once writePly has returned, so stashScene does not take a failed write for this
        // run's file.
        trainedPlyPath = job.plyPath;
        log.add(LogLevel::Info, "Wrote " + job.plyPath);
    }
    // The checkpoint comes before the optional .splat file, so a
    // failed .splat export cannot cost the run its resumability.
    if (!job.checkpointPath.empty() && step > 0) saveCheckpointOrFail(*trainer, job, step, !outputPath.empty(), log);
    if (!job.splatPath.empty()) {
        try {
            gs::writeSplat(job.splatPath, sceneSplats());
        } catch (const std::exception& e) {
            // Thrown again with the file named. The run then ends as failed, although the PLY and
            // checkpoint written before it stay in place.
            throw std::runtime_error(std::string("Could not write the .splat file: ") + e.what());
        }
        log.add(LogLevel::Info, "Wrote " + job.splatPath);
        updateStatus([&](TrainStatus& s) { s.splatPath = job.splatPath; });
    }
    // Speaks for the PLY alone: empty when the job asked for none, even if a .splat file was
    // written, whose path is in the status.
    return outputPath;
}

void Engine::checkSceneToWrite(const gs::HostSplats& splats) {
    // An empty scene never replaces the result the output folder holds.
    if (splats.count == 0) {
        // Tells two causes apart: the trainer still has splats but none was fit to export, or it
        // has none left at all.
        const uint64_t trained = trainer->splatCount();
        throw std::runtime_error("Training ended with no splats to write (" +
                                 (trained > 0
                                      ? "none of its " + std::to_string(trained) + " splats lies where a view shows it"
                                      : std::string("every splat was pruned")) +
                                 "), so nothing was written and the output folder keeps its earlier result.");
    }
    const std::string coarse = gs::coarsePositionsWarning(splats);
    // Only a warning: the files are still written.
    if (!coarse.empty()) log.add(LogLevel::Warning, coarse);
}

void Engine::finishRun(const TrainJob& job, bool stopped, bool trainedNothing, int32_t keptStep,
                       const std::string& outputPath) {
    // The block is written before the final state is published: whoever
    // sees the run end finds it in the training log.
    TrainStatus final = status();
    // `final` is a private copy. The published state stays at Exporting until the end of this
    // method, so startTraining refuses a new run until the log block is done.
    if (stopped) {
        final.state = TrainState::Stopped;
        final.message = trainedNothing  ? "Stopped before the first step (nothing exported)"
                        : keptStep >= 0 ? "Stopped early (the result of step " + std::to_string(keptStep) + " kept)"
                                        : "Stopped early (exported)";
    } else {
        // Also reached by a run resumed at its last iteration: it makes no step and exports
        // nothing, yet it was not stopped and ends as Done.
        final.state = TrainState::Done;
        final.message = "Done";
    }
    final.outputPath = outputPath;
    // The run's figure is what its scene files hold.
    final.splats = exportedScene ? exportedScene->count : trainer->splatCount();
    // True only for a stopped run whose own splats were not written, because it made no step or an
    // earlier result was kept. A stopped run that exported is not discarded.
    final.discarded = stopped && (trainedNothing || keptStep >= 0);
    appendTrainingLog(job, final);
    updateStatus([&](TrainStatus& s) {
        // May touch `scene` because updateStatus holds the mutex that guards both records.
        // Exporting can leave out splats, so the viewport's count is brought in line with the
        // files.
        if (exportedScene) scene.count = exportedScene->count;
        s.state = final.state;
        s.message = final.message;
        s.outputPath = final.outputPath;
        s.splats = final.splats;
        s.discarded = final.discarded;
    });
}

void Engine::appendTrainingLog(const TrainJob& job, const TrainStatus& status) {
    // The run's results stand without their record.
    try {
        // An exception is logged here and goes no further; in runTraining it would turn a run
        // whose files are already written into a failed one and drop its scene.
        appendTrainingLogBlock(job, status, context.info.describe());
    } catch (const std::exception& e) {
        log.add(LogLevel::Warning, std::string("The training log was not written. ") + e.what());
    }
}

}  // namespace vexa

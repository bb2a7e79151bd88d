// The training stage: the project described as one training job for the
// Engine, then the Engine's status mirrored into the stage until the run ends.
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "base/log_store.h"
#include "pipeline/engine.h"
#include "pipeline/pipeline.h"
#include "pipeline/trained_solve.h"
#include "project/project_layout.h"
#include "project/project_settings.h"
#include "scene/model_search.h"
#include "train/checkpoint.h"
#include "train/technique.h"
#include "train/trainer_options.h"

namespace vexa {

namespace {

// Both checkTrainingStart and runTrain build their job here, so the checks look at the same paths
// and options the run will use. `resumeFrom` is not filled in; runTrain sets it when the project
// continues from a checkpoint.
TrainJob makeJob(const Project& project) {
    const TrainingSettings& t = project.training;
    TrainJob job;
    job.datasetDir = trainingDatasetDir(project);
    job.dataset.maxImageSize = t.trainingResolution;
    job.dataset.holdOut = t.evalMode;
    job.dataset.testEvery = t.testEvery;
    job.trainer = trainerOptions(t);
    job.plyPath = t.exportPLY ? plyPath(project.path) : "";
    job.splatPath = t.exportSplat ? splatPath(project.path) : "";
    job.trainingLogPath = trainingLogPath(project.path);
    job.checkpointPath = checkpointPath(project.path);
    job.projectFolder = project.path;
    job.sceneName = project.name;
    return job;
}

}  // namespace

// For runs that left a result: runTrain handles a discarded one before it gets here. A stopped run
// reports its step, any other its splat count, with the PSNR added only when an evaluation exists.
std::string Pipeline::resultText(const TrainStatus& status) {
    if (status.state == TrainState::Stopped) return "Stopped at step " + std::to_string(status.step) + ", exported";
    std::string text = formatSplats(status.splats);
    if (status.eval) text += ", PSNR " + psnrText(status.eval->psnr);
    return text;
}

std::string Pipeline::outdatedText(const std::string& result) {
    return result + " \xC2\xB7 trained on an earlier camera solve";
}

// A failure is only logged, so runSparse goes on to commit the new solve even when the old cameras
// could not be kept.
void Pipeline::keepTrainedCameras(const Project& project) {
    if (!keepTrainedSolve(project))
        log.add(LogLevel::Warning,
                "Could not keep the cameras the scene was trained with; the viewport frames it "
                "with the new camera solve.");
}

void Pipeline::markTrainedOutdated(const Project& project) {
    const int train = static_cast<int>(Stage::Train);
    const StageStatus status = stageStatus(Stage::Train);
    // Only a Done stage becomes Outdated. After a second solve in a row the state is already
    // Outdated, so the note is not appended to the message twice.
    if (status.state != StageState::Done || !trainedOnEarlierSolve(project.path)) return;
    setStage(train, StageState::Outdated, outdatedText(status.message), -1.0f);
    log.add(LogLevel::Warning, "The trained scene was made with the earlier camera solve: train again to match it.");
}

void Pipeline::refreshKept(const Project& project) {
    // The log is read before the mutex is taken, so other users of the lock do not wait for the
    // disk.
    std::optional<LoggedRun> run = readKeptRun(trainingLogPath(project.path));
    std::lock_guard<std::mutex> lock(mutex);
    // Another project may have been opened during the read; its kept run must not be overwritten
    // with this one's.
    if (opened && opened->path == project.path) kept = std::move(run);
}

// Takes the mutex itself, and std::mutex is not recursive, so a caller must not already hold it.
// Without a kept run the result is a default TrainStatus.
TrainStatus Pipeline::keptResult() const {
    std::lock_guard<std::mutex> lock(mutex);
    return kept ? loggedStatus(*kept) : TrainStatus{};
}

TrainStatus Pipeline::trainingResult() const {
    TrainStatus live = engine.status();
    // The Engine's status counts only while a run is busy. Afterwards the answer comes from the
    // training log, so a run that exported nothing does not hide the result kept from an earlier
    // one.
    return isBusyState(live.state) ? live : keptResult();
}

// Throws with a message for the user at the first obstacle. checkRun calls it before a run and
// runTrain calls it again as training begins, since earlier stages may have changed the folders in
// between. `solveOnDisk` switches off only the test for a camera solve.
void Pipeline::checkTrainingStart(const Project& project, bool solveOnDisk) {
    if (solveOnDisk && gs::colmap::findModelDir(trainingDatasetDir(project)).empty())
        throw std::runtime_error("There is no camera solve to train from. Run Camera solve first.");
    // The results are written only inside the project, never through a link
    // planted in it.
    std::error_code linkError;
    // is_symlink looks at the entry itself, not its target, and is false for a missing folder, so
    // a first run passes.
    if (std::filesystem::is_symlink(outputDir(project.path), linkError))
        throw std::runtime_error(
            "The project's output folder is a link to another place; VexaGrove writes its results only inside the "
            "project. Remove the link and try again.");
    if (!project.training.continueFromCheckpoint) return;
    const TrainJob job = makeJob(project);
    const std::optional<gs::CheckpointHeader> header = gs::peekCheckpoint(job.checkpointPath);
    if (!header)
        throw std::runtime_error("Cannot continue from output/checkpoint.vexa: " +
                                 gs::checkpointProblem(job.checkpointPath) + ". Train from the start instead.");
    if (header->technique != static_cast<int32_t>(job.trainer.technique))
        throw std::runtime_error(std::string("Cannot continue from output/checkpoint.vexa: it was trained with ") +
                                 gs::techniqueName(static_cast<gs::Technique>(header->technique)) +
                                 ". Continue it with that technique, or train from the start.");
    // The checkpoint's splats carry the coefficients of its own degree.
    gs::TrainerOptions wanted = job.trainer;
    // Normalising may change the options, so the degree is compared after it, on a copy that
    // leaves the job as it was.
    gs::normalizeOptions(wanted);
    if (header->shDegree != wanted.shDegree)
        throw std::runtime_error("Cannot continue from output/checkpoint.vexa: it was trained with SH degree " +
                                 std::to_string(header->shDegree) +
                                 ". Continue it with that degree, or train from the start.");
    // Equality is refused too, as no step would be left: a checkpoint at step 30000 needs at least
    // 30001 iterations.
    if (header->step >= job.trainer.iterations)
        throw std::runtime_error("The checkpoint is already at step " + std::to_string(header->step) +
                                 ". Set more iterations than that to continue training it.");
}

// Starts the Engine and then polls it until its state is no longer busy. A failure leaves as an
// exception, while a stopped or finished run sets the stage's final state here.
void Pipeline::runTrain(const Project& project) {
    checkTrainingStart(project, true);
    TrainJob job = makeJob(project);
    if (project.training.continueFromCheckpoint) job.resumeFrom = job.checkpointPath;

    {
        std::error_code ec;
        std::filesystem::create_directories(outputDir(project.path), ec);
    }
    log.add(LogLevel::Info, std::string("Training with ") + gs::techniqueName(job.trainer.technique) + ", " +
                                std::to_string(job.trainer.iterations) + " iterations");
    engine.setVisualizer(project.training.visualizerEnabled);
    engine.startTraining(job);

    const int train = static_cast<int>(Stage::Train);
    for (;;) {
        const TrainStatus status = engine.status();
        if (!isBusyState(status.state)) {
            // The training log has the run's block by now.
            refreshKept(project);
            if (status.state == TrainState::Failed) throw std::runtime_error(status.message);
            // Nothing new was exported, so the output still belongs to the earlier run. The stage
            // ends as Failed, and dropTrainedSolve is not called because that older scene still
            // needs its own cameras.
            if (status.discarded) {
                std::string text = "Stopped at step " + std::to_string(status.step) + ", nothing exported";
                // refreshKept has just read the log again, so this is the result that the output
                // folder holds now.
                const TrainStatus result = keptResult();
                if (result.state != TrainState::Idle)
                    text += "; the output folder keeps the result of step " + std::to_string(result.step);
                setStage(train, StageState::Failed, text, -1.0f);
            } else {
                // The scene now matches the current solve.
                dropTrainedSolve(project.path);
                setStage(train, StageState::Done, resultText(status), 1.0f);
            }
            return;
        }
        // This only asks for the stop. The loop keeps polling until the Engine leaves its busy
        // states, so the outcome is still reported, and stop() is called again on each pass until
        // then.
        if (cancelRequested.load()) engine.stop();
        // Guards the division while the total is still 0. Step 1500 of 30000 gives 0.05; an
        // unknown total gives -1, the value for no known fraction.
        const float progress =
            status.totalSteps > 0 ? static_cast<float>(status.step) / static_cast<float>(status.totalSteps) : -1.0f;
        if (status.state == TrainState::Loading)
            setStage(train, StageState::Running, status.message, -1.0f);
        else if (status.state == TrainState::Training)
            setStage(train, StageState::Running,
                     "Step " + std::to_string(status.step) + "/" + std::to_string(status.totalSteps), progress);
        else
            setStage(train, StageState::Running, status.message, progress);
        // The pause limits updates to about ten a second, and a cancel is noticed within roughly
        // that time.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace vexa

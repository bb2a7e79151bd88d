// Training runs on the Engine's worker, on a small synthetic capture.
#include <mutex>
#include <sstream>

#include <sys/stat.h>

#include "engine_fixture.h"
#include "pipeline/live_view_budget.h"
#include "scene/dataset.h"
#include "train/checkpoint.h"
#include "train/splat_edit.h"

#ifndef VEXA_ENGINE_DATASET
#error "VEXA_ENGINE_DATASET names the synthetic capture made at build time"
#endif

namespace vexa {
namespace {

using namespace vexa::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Drives whole training runs through the Engine and checks what each leaves behind. A test fills
// in a job, startTraining hands it to the worker, and the test steers it with setPaused and stop
// while polling the status. Once the run has ended, the status is compared with the scene files,
// the checkpoint, the training log, the log store and the display. The Engine and the log store
// are shared by the tests, so each must start with no run in progress, while files go to a folder
// per test. Several tests run twice in that folder, the second run resuming from the first or
// meeting its results.
std::string readFile(const std::string& path) {
    // Binary mode keeps the bytes as they are, since whole files are compared. A file that cannot
    // be opened gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first view of the capture, for viewport requests.
const gs::Camera& captureCamera() {
    // Opened once per program. The camera is returned by value, so it outlives the dataset, which
    // is released when the lambda ends.
    static const gs::Camera camera = [] {
        auto dataset = gs::Dataset::open(VEXA_ENGINE_DATASET, gs::DatasetOptions{}, {}, nullptr);
        return dataset->train.at(0)->camera;
    }();
    return camera;
}

// One Engine for all runs: a new Engine builds its kernels again, which on a
// CPU driver costs seconds. Every test leaves it idle.
class EngineTraining : public ::testing::Test {
protected:
    static LogStore* sharedLog;
    static Engine* sharedEngine;
    // These are bound when the test object is made, which is after SetUpTestSuite has filled the
    // shared pointers.
    LogStore& log = *sharedLog;
    Engine* engine = sharedEngine;
    TempDir dir;

    static void SetUpTestSuite() {
        sharedLog = new LogStore(5000);
        sharedEngine = new Engine(gpu(), *sharedLog);
    }
    static void TearDownTestSuite() {
        // The Engine goes first, because its worker writes to the log store.
        delete sharedEngine;
        delete sharedLog;
    }
    void SetUp() override {
        // A failure here skips the test body, whose startTraining would be refused while another
        // run is going.
        ASSERT_FALSE(engine->isBusy());
        // The log checks then see this test's entries alone. The display and the last frame are
        // not reset, so tests take the newest frame first and wait for a higher revision.
        log.clear();
    }

    // The paths are the same for every job of a test, so a second job finds the output of the
    // first unless the test changes them.
    TrainJob job(int iterations) {
        TrainJob j;
        j.datasetDir = VEXA_ENGINE_DATASET;
        j.dataset.maxImageSize = 0;
        j.trainer.technique = gs::Technique::MCMC;
        j.trainer.iterations = iterations;
        j.trainer.splatBudget = 1500;
        j.trainer.numDownscales = 1;
        j.plyPath = dir / "output/scene.ply";
        j.checkpointPath = dir / "output/checkpoint.vexa";
        j.trainingLogPath = dir / "output/training.log";
        j.sceneName = "room";
        return j;
    }
    TrainStatus waitEnd() {
        // A timeout is recorded as a failure but the status is still returned, so the caller's own
        // checks can show where the run stood.
        EXPECT_TRUE(waitFor([&] { return !engine->isBusy(); }, 120s));
        return engine->status();
    }
    bool waitState(TrainState state) {
        // Waits for exactly this state: a run that ends in another one uses up the whole limit and
        // gives false.
        return waitFor([&] { return engine->status().state == state; }, 120s);
    }
};

// Null until SetUpTestSuite runs; a test object made before that would dereference a null log.
LogStore* EngineTraining::sharedLog = nullptr;
Engine* EngineTraining::sharedEngine = nullptr;

// Follows one run from start to display: the state right after the start, the refusal of a second
// run, the figures and files at the end, then the scene going aside for a sparse preview and
// coming back.
TEST_F(EngineTraining, AShortRunEndsDoneWithSceneCheckpointAndLogBlock) {
    TrainJob j = job(50);
    // Notes the revision of any frame left by an earlier test, so that a later check can tell this
    // run's frames from it.
    PreviewFrame earlier;
    engine->latestFrame(earlier, 0);
    engine->requestView(captureCamera());
    engine->startTraining(j);
    // Read without waiting: startTraining has already marked the Engine busy and set the new
    // totals when it returns.
    EXPECT_TRUE(engine->isBusy());
    EXPECT_EQ(engine->status().state, TrainState::Loading);
    EXPECT_EQ(engine->status().totalSteps, 50);

    // Refused while busy; the running job is untouched.
    try {
        engine->startTraining(job(10));
        // Reached if nothing is thrown. An exception of another type is not caught below and fails
        // the test as well.
        ADD_FAILURE() << "a second run was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "A training run is already in progress.");
    }

    const TrainStatus s = waitEnd();
    // Stops here with the run's own message on failure, since the checks below describe a finished
    // run.
    ASSERT_EQ(s.state, TrainState::Done) << s.message;
    EXPECT_EQ(s.message, "Done");
    EXPECT_EQ(s.step, 50);
    EXPECT_EQ(s.totalSteps, 50);
    EXPECT_EQ(s.startStep, 0);
    EXPECT_GT(s.splats, 0u);
    EXPECT_GT(s.elapsedSeconds, 0.0);
    EXPECT_EQ(s.outputPath, j.plyPath);
    ASSERT_TRUE(s.eval.has_value());
    EXPECT_EQ(s.eval->views, 1);
    EXPECT_GT(s.eval->psnr, 5.0f);
    ASSERT_FALSE(s.lossHistory.empty());
    // The first loss entry is expected at step 50, which is also this run's last step.
    EXPECT_EQ(s.lossHistory.front().step, 50);
    EXPECT_TRUE(s.hasLoss);

    // The run's figure is what the scene file holds.
    EXPECT_EQ(gs::readPly(j.plyPath).count, s.splats);
    const auto header = gs::peekCheckpoint(j.checkpointPath);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->step, 50);
    const std::string block = readFile(j.trainingLogPath);
    // The match starts inside the first line of the block, so what stands before the scene name is
    // left open, while the order of the lines after it is fixed.
    EXPECT_NE(block.find("  room\nresult      Done\ntechnique   MCMC\nsteps       50 of 50\n"), std::string::npos)
        << block;
    EXPECT_NE(block.find("held-out    PSNR "), std::string::npos);
    EXPECT_NE(block.find("scene       " + j.plyPath + "\n\n"), std::string::npos);
    EXPECT_TRUE(logHas(log, "Wrote " + j.plyPath, LogLevel::Info));
    EXPECT_TRUE(logHas(log, "Wrote " + j.checkpointPath + " (step 50)", LogLevel::Info));
    EXPECT_TRUE(logHas(log, "Held-out views (1): PSNR ", LogLevel::Info));

    // The trained scene stays on display and keeps rendering from the trainer.
    const auto info = engine->sceneInfo();
    EXPECT_EQ(info.kind, SceneKind::Trained);
    EXPECT_EQ(info.name, "room");
    EXPECT_EQ(info.count, s.splats);
    PreviewFrame frame;  // rendered during the run
    // Taking this frame first gives a revision to wait beyond, so `after` is one that came later.
    ASSERT_TRUE(waitFor([&] { return engine->latestFrame(frame, earlier.revision); }));
    engine->requestView(captureCamera());
    PreviewFrame after;
    ASSERT_TRUE(waitFor([&] { return engine->latestFrame(after, frame.revision); }));
    EXPECT_EQ(after.width, captureCamera().width);
    EXPECT_GT(litPixels(after), 0u);

    // A sparse preview keeps the trained scene aside; showing its PLY brings
    // it back without reading the file.
    const std::string model = dir / "sparse";
    writeTextModel(model, 2, 30);
    engine->showSparseModel(model);
    ASSERT_TRUE(waitFor([&] { return engine->sceneInfo().kind == SceneKind::SparsePoints; }));
    engine->showSplatFile(j.plyPath);
    // The scene comes back as a splat file, not as Trained, because it was asked for by its path.
    ASSERT_TRUE(waitFor([&] { return engine->sceneInfo().kind == SceneKind::SplatFile && !engine->loadingScene; }));
    EXPECT_EQ(engine->sceneInfo().count, s.splats);
    // A read from disk would log this line, so its absence shows that the scene kept aside was
    // used.
    EXPECT_FALSE(logHas(log, "Loaded " + formatSplats(s.splats) + " from"));

    // A checkpoint, holding every trained splat, is shown like a scene file.
    engine->showSplatFile(j.checkpointPath);
    ASSERT_TRUE(waitFor([&] { return engine->sceneInfo().name == j.checkpointPath && !engine->loadingScene; }));
    // Compared with the header's count, not the run's figure: scene files may leave out far splats
    // that the checkpoint keeps.
    EXPECT_EQ(engine->sceneInfo().count, header->count);
    EXPECT_TRUE(logHas(log, "Loaded " + formatSplats(header->count) + " from " + j.checkpointPath, LogLevel::Info));
}

TEST_F(EngineTraining, StopWhileLoadingKeepsTheExistingSceneFiles) {
    TrainJob j = job(50);
    j.splatPath = dir / "output/scene.splat";
    fs::create_directories(dir / "output");
    // Plain text stands in for the earlier scenes, so a write of any kind to these files would
    // show in the comparison below.
    std::ofstream(j.plyPath) << "trained earlier";
    std::ofstream(j.splatPath) << "trained earlier";

    engine->startTraining(j);
    // Called right after the start, while the dataset is still loading, so the run ends with no
    // step taken.
    engine->stop();
    const TrainStatus s = waitEnd();
    EXPECT_EQ(s.state, TrainState::Stopped);
    EXPECT_EQ(s.step, 0);
    EXPECT_FALSE(s.eval.has_value());
    EXPECT_EQ(s.outputPath, "");
    EXPECT_EQ(readFile(j.plyPath), "trained earlier");
    EXPECT_EQ(readFile(j.splatPath), "trained earlier");
    EXPECT_FALSE(fs::exists(j.checkpointPath));
    EXPECT_TRUE(logHas(log, "Training stopped at step 0", LogLevel::Warning));
    const std::string block = readFile(j.trainingLogPath);
    EXPECT_NE(block.find("result      Stopped\n"), std::string::npos) << block;
    EXPECT_NE(block.find("steps       0 of 50\n"), std::string::npos);
    // With no steps there is no mean step time to divide out; the block shows zeros.
    EXPECT_NE(block.find("duration    0 s (0 ms/step)\n"), std::string::npos);
    // The label is searched with its padding, so the word inside a path or a sentence does not
    // match.
    EXPECT_EQ(block.find("scene       "), std::string::npos);
    EXPECT_EQ(block.find("held-out"), std::string::npos);
}

TEST_F(EngineTraining, PauseHoldsTheClockRendersViewsAndStopExports) {
    // Far more steps than the waits allow for, so the run ends by stop and not by itself.
    TrainJob j = job(100000);
    j.splatPath = dir / "output/scene.splat";
    engine->startTraining(j);
    // The run times its steps and estimates the time it has left.
    ASSERT_TRUE(waitFor([&] { return engine->status().secondsLeft.has_value(); }, 120s));
    EXPECT_GT(*engine->status().secondsLeft, 0);
    engine->setPaused(true);
    // The pause takes effect between steps. Reading the status before this state is reached could
    // catch a step still to be counted.
    ASSERT_TRUE(waitState(TrainState::Paused));
    const TrainStatus before = engine->status();
    EXPECT_EQ(before.message, "Paused");

    // A paused run still renders what the viewport asks for.
    PreviewFrame frame;
    engine->latestFrame(frame, 0);
    engine->requestView(captureCamera());
    PreviewFrame paused;
    ASSERT_TRUE(waitFor([&] { return engine->latestFrame(paused, frame.revision); }));
    // Long enough to stand out: if the pause were counted, the elapsed time would grow by at least
    // 1.2 s, well past the 0.45 s allowed below.
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(engine->status().step, before.step);
    EXPECT_EQ(engine->status().secondsLeft, before.secondsLeft);  // held while paused

    // The paused time is not counted: one more step adds far less than it,
    // to the run's time and to the mean step time alike.
    engine->setPaused(false);
    // The status is polled, so more than one step may have run by the time it is read; the limit
    // leaves room for that.
    ASSERT_TRUE(waitFor([&] { return engine->status().step > before.step; }, 120s));
    const TrainStatus resumed = engine->status();
    EXPECT_LT(resumed.elapsedSeconds - before.elapsedSeconds, 0.45);
    // Counted in, the pause would raise the mean too: 1200 ms spread over 11 steps is about 109 ms
    // each.
    EXPECT_LT(resumed.msPerStep - before.msPerStep, 100.0) << before.msPerStep << " ms before the pause";

    engine->setPaused(true);
    ASSERT_TRUE(waitState(TrainState::Paused));
    engine->stop();  // also clears the pause
    const TrainStatus s = waitEnd();
    EXPECT_EQ(s.state, TrainState::Stopped);
    EXPECT_EQ(s.message, "Stopped early (exported)");
    // Strictly greater, because at least one step ran between the two pauses.
    EXPECT_GT(s.step, before.step);
    EXPECT_EQ(s.outputPath, j.plyPath);
    EXPECT_TRUE(
        logHas(log, "Training stopped at step " + std::to_string(s.step) + "; exporting anyway.", LogLevel::Warning));
    EXPECT_TRUE(fs::exists(j.plyPath));
    EXPECT_TRUE(fs::exists(j.splatPath));
    EXPECT_EQ(s.splatPath, j.splatPath);
    ASSERT_TRUE(gs::peekCheckpoint(j.checkpointPath).has_value());
    // The checkpoint must carry the step at which the run was stopped, as a resume starts from it.
    EXPECT_EQ(gs::peekCheckpoint(j.checkpointPath)->step, s.step);
}

// Between steps the live view is rendered small, whatever size is asked
// for; a paused run renders it whole.
TEST_F(EngineTraining, PreviewsBetweenStepsAreBoundedInSize) {
    gs::Camera large = captureCamera();
    // Size, focal lengths and centre grow by one factor, so the view keeps its field of view and
    // its shape.
    const float scale = 1600.0f / float(large.width);
    large.width = 1600;
    large.height = int32_t(large.height * scale);
    large.fx *= scale, large.fy *= scale, large.cx *= scale, large.cy *= scale;
    // Without this the size checks below would pass for a frame that was never reduced. The
    // product is taken in 64 bits so it cannot overflow.
    ASSERT_GT(int64_t{large.width} * large.height, kTrainingPreviewPixels);

    engine->startTraining(job(100000));
    ASSERT_TRUE(waitState(TrainState::Training));
    PreviewFrame frame;
    engine->latestFrame(frame, 0);
    // Each pass waits for a frame newer than the last one, so three separate renders are measured.
    for (int i = 0; i < 3; ++i) {
        engine->requestView(large);
        const uint64_t seen = frame.revision;
        ASSERT_TRUE(waitFor([&] { return engine->latestFrame(frame, seen); }, 120s));
        EXPECT_LE(int64_t{frame.width} * frame.height, kTrainingPreviewPixels);
        // Whole pixel sizes cannot keep the ratio exactly, hence the tolerance.
        EXPECT_NEAR(double(frame.width) / frame.height, double(large.width) / large.height, 0.01);
    }
    // Shows that the frames above came from a run still training, not from one that had ended.
    EXPECT_EQ(engine->status().state, TrainState::Training);

    engine->setPaused(true);
    ASSERT_TRUE(waitState(TrainState::Paused));
    engine->requestView(large);
    const uint64_t seen = frame.revision;
    // A small frame rendered before the pause may arrive first. It fails the width check and the
    // wait goes on, still comparing with the revision held before the request.
    ASSERT_TRUE(waitFor([&] { return engine->latestFrame(frame, seen) && frame.width == large.width; }, 120s));
    EXPECT_EQ(frame.height, large.height);
    engine->stop();
    EXPECT_EQ(waitEnd().state, TrainState::Stopped);
}

// A project deleted while it trains is not brought back by the export.
TEST_F(EngineTraining, AProjectDeletedDuringTrainingFailsTheRunAndWritesNothing) {
    const std::string project = dir / "project";
    TrainJob j = job(100000);
    // The outputs move into the project folder too: those that job() sets lie beside it and would
    // survive its removal.
    j.projectFolder = project;
    j.plyPath = project + "/output/scene.ply";
    j.splatPath = project + "/output/scene.splat";
    j.checkpointPath = project + "/output/checkpoint.vexa";
    j.trainingLogPath = project + "/output/training.log";
    fs::create_directories(project + "/output");
    std::ofstream(project + "/project.json") << "{}";
    engine->startTraining(j);
    // Past loading and into training, so the folder disappears under a run that has something to
    // export.
    ASSERT_TRUE(waitFor([&] { return engine->status().step >= 2; }, 120s));
    // Removed before the stop, because the export follows the stop and has to find the folder
    // gone.
    fs::remove_all(project);
    engine->stop();
    const TrainStatus s = waitEnd();
    EXPECT_EQ(s.state, TrainState::Failed);
    EXPECT_EQ(s.message, "The project " + project + " was deleted or moved during training; nothing was written.");
    EXPECT_TRUE(logHas(log, "Training failed: " + s.message, LogLevel::Error));
    // Writing the outputs would have to create the folders again, so the project's absence shows
    // that nothing was written.
    EXPECT_FALSE(fs::exists(project));
}

// A fresh run stopped before it reaches the step of the result already in
// the output folder keeps that result.
TEST_F(EngineTraining, AStoppedRunKeepsAFurtherTrainedResult) {
    engine->startTraining(job(20));
    ASSERT_EQ(waitEnd().state, TrainState::Done);
    const TrainJob j = job(100000);
    // Both files are kept as bytes, so even a rewrite with equal counts would be noticed.
    const std::string ply = readFile(j.plyPath);
    const std::string checkpoint = readFile(j.checkpointPath);

    engine->startTraining(j);
    ASSERT_TRUE(waitFor([&] { return engine->status().step >= 1; }, 120s));
    engine->setPaused(true);
    ASSERT_TRUE(waitState(TrainState::Paused));
    // The test rests on this: a run paused at step 3 is behind the stored 20, but one that had
    // passed 20 would have the further result.
    ASSERT_LT(engine->status().step, 20);
    engine->stop();
    const TrainStatus s = waitEnd();
    EXPECT_EQ(s.state, TrainState::Stopped);
    EXPECT_EQ(s.message, "Stopped early (the result of step 20 kept)");
    // No output path is reported, as this run wrote none, though a scene does exist at that path.
    EXPECT_EQ(s.outputPath, "");
    EXPECT_EQ(readFile(j.plyPath), ply);
    EXPECT_EQ(readFile(j.checkpointPath), checkpoint);
    EXPECT_TRUE(logHas(log,
                       "Training stopped at step " + std::to_string(s.step) +
                           "; nothing was exported, the output folder keeps the result of step 20.",
                       LogLevel::Warning));
}

// The scene is written but the checkpoint cannot be: the run fails and says
// that the two now differ.
TEST_F(EngineTraining, ACheckpointThatCannotBeWrittenFailsTheRun) {
    TrainJob j = job(10);
    fs::create_directories(dir / "output");
    // A regular file in place of a parent folder makes the write fail for any user, which file
    // permissions would not do for root.
    std::ofstream(dir / "blocker") << "a file, not a folder";
    j.checkpointPath = dir / "blocker/checkpoint.vexa";
    engine->startTraining(j);
    const TrainStatus s = waitEnd();
    EXPECT_EQ(s.state, TrainState::Failed);
    EXPECT_EQ(s.message, "Could not write the checkpoint: Cannot write " + j.checkpointPath +
                             ". scene.ply now holds step 10 but the checkpoint does not, so a resume would not "
                             "continue from it.");
    EXPECT_TRUE(logHas(log, "Training failed: " + s.message, LogLevel::Error));
    // The scene is written before the checkpoint, so it is there even though the run failed.
    EXPECT_TRUE(fs::exists(j.plyPath));
}

TEST_F(EngineTraining, AResumedRunContinuesAtTheCheckpointStep) {
    engine->startTraining(job(20));
    ASSERT_EQ(waitEnd().state, TrainState::Done);

    // The iterations are the total and not an addition: resumed at step 20, this run takes 10 more
    // steps.
    TrainJob next = job(30);
    next.resumeFrom = dir / "output/checkpoint.vexa";
    // A separate path leaves the checkpoint being resumed from as it is.
    next.checkpointPath = dir / "output/checkpoint2.vexa";
    engine->startTraining(next);
    // Asked for while the run is still loading; otherwise steps could pass before the status is
    // read and it would no longer say 20.
    engine->setPaused(true);  // holds the run before its first step
    ASSERT_TRUE(waitState(TrainState::Paused));
    TrainStatus s = engine->status();
    EXPECT_EQ(s.startStep, 20);
    EXPECT_EQ(s.step, 20);
    EXPECT_GT(s.splats, 0u);
    engine->setPaused(false);

    s = waitEnd();
    ASSERT_EQ(s.state, TrainState::Done) << s.message;
    EXPECT_EQ(s.step, 30);
    EXPECT_EQ(gs::peekCheckpoint(next.checkpointPath)->step, 30);
    const std::string log2 = readFile(next.trainingLogPath);
    EXPECT_NE(log2.find("steps       30 of 30 (continued from step 20)\n"), std::string::npos) << log2;
    // Both runs write to the same log path, so finding the first run's line shows that blocks are
    // added and not replaced.
    EXPECT_NE(log2.find("steps       20 of 20\n"), std::string::npos);  // the first block stays
}

TEST_F(EngineTraining, TheRunsFiguresCountTheSplatsItsSceneFilesHold) {
    engine->startTraining(job(20));
    ASSERT_EQ(waitEnd().state, TrainState::Done);
    // The checkpoint gains a splat far out where no training view looks.
    gs::HostSplats splats;
    gs::AdamMoments moments;
    const std::string first = dir / "output/checkpoint.vexa";
    gs::CheckpointHeader header = gs::loadCheckpoint(first, splats, moments);
    gs::resizeSplats(splats, splats.count + 1);
    // The moments must have a row for each splat, so they grow to the count the line above has
    // just raised.
    gs::resizeMoments(moments, splats.count);
    // Taken after the resize, so it is the index of the added splat.
    const size_t far = splats.count - 1;
    splats.means[3 * far + 1] = 1e4f;
    // A rotation of all zeros has no direction to normalise; a first component of 1 means no
    // rotation.
    splats.quats[4 * far] = 1;
    gs::saveCheckpoint(first, header, splats, moments);

    // One step beyond the checkpoint's 20, too little for training to bring the far splat back.
    TrainJob next = job(21);
    next.resumeFrom = first;
    next.splatPath = dir / "output/scene.splat";
    engine->startTraining(next);
    const TrainStatus s = waitEnd();
    ASSERT_EQ(s.state, TrainState::Done) << s.message;
    // The checkpoint keeps all trained splats and the scene files leave one out: with 1000 from
    // the first run, it holds 1001 and they hold 1000.
    EXPECT_EQ(gs::peekCheckpoint(next.checkpointPath)->count, splats.count);
    EXPECT_EQ(s.splats, splats.count - 1);
    EXPECT_EQ(gs::readPly(next.plyPath).count, s.splats);
    // A .splat file has no header and takes 32 bytes per splat: 12 for position, 12 for scale, 4
    // for colour and 4 for rotation.
    EXPECT_EQ(fs::file_size(next.splatPath), 32 * s.splats);
    EXPECT_EQ(engine->sceneInfo().count, s.splats);
    EXPECT_NE(readFile(next.trainingLogPath).find("splats      " + std::to_string(s.splats) + " (budget 1500)\n"),
              std::string::npos);
    EXPECT_TRUE(logHas(log, "Left out 1 far splat(s) that no view shows: the scene files hold " +
                                std::to_string(s.splats) + " of the " + std::to_string(splats.count) +
                                " trained splats"));
}

TEST_F(EngineTraining, ARunThatKeepsNoSplatsFailsAndKeepsTheEarlierScene) {
    engine->startTraining(job(20));
    ASSERT_EQ(waitEnd().state, TrainState::Done);
    const std::string earlier = readFile(dir / "output/scene.ply");
    // Every splat moves far out before the first camera and turns clear: where
    // a camera looks, but no view shows it, so the files would hold none.
    gs::HostSplats splats;
    gs::AdamMoments moments;
    const std::string first = dir / "output/checkpoint.vexa";
    const gs::CheckpointHeader header = gs::loadCheckpoint(first, splats, moments);
    const auto dataset = gs::Dataset::open(VEXA_ENGINE_DATASET, gs::DatasetOptions{}, {}, nullptr);
    const gs::Camera& c = dataset->train.at(0)->camera;
    // A hundred scene radii in front of the camera, far beyond what was captured.
    const float depth = 100 * dataset->radius;
    for (size_t i = 0; i < splats.count; ++i) {
        // A point in camera space less the translation. Sideways it stays within 3% of the depth,
        // so it is near the middle of the view: splat 0 gets -0.03 and -0.02 of the depth. The
        // remainder becomes an int before the subtraction, since an unsigned one would wrap below
        // zero.
        const float x[3] = {0.01f * depth * float(int(i % 7) - 3) - c.t[0],
                            0.01f * depth * float(int(i % 5) - 2) - c.t[1], depth - c.t[2]};
        // Multiplies by the transpose of R, which is the inverse of a rotation, and so turns the
        // camera-space point into a world position.
        for (int a = 0; a < 3; ++a) splats.means[3 * i + a] = c.R[a] * x[0] + c.R[3 + a] * x[1] + c.R[6 + a] * x[2];
        // Through the sigmoid this is about 1e-13, so the splat adds nothing to a pixel.
        splats.opacity[i] = -30;
    }
    gs::saveCheckpoint(first, header, splats, moments);

    TrainJob next = job(21);
    next.resumeFrom = first;
    engine->startTraining(next);
    const TrainStatus s = waitEnd();
    EXPECT_EQ(s.state, TrainState::Failed);
    EXPECT_EQ(s.message, "Training ended with no splats to write (none of its " + std::to_string(splats.count) +
                             " splats lies where a view shows it), so nothing was written and the output folder "
                             "keeps its earlier result.");
    // The output path is the one the first run wrote to, so equal bytes mean the failed run left
    // that scene alone.
    EXPECT_EQ(readFile(next.plyPath), earlier);
}

TEST_F(EngineTraining, ScenesRequestedAroundARunWaitForItAndBusyOnesDoNothing) {
    const std::string model = dir / "sparse";
    writeTextModel(model, 2, 30);
    const std::string splats = dir / "a.ply";
    gs::writePly(splats, brightSplats(5), "");
    engine->showSplatFile(splats);
    ASSERT_TRUE(waitFor([&] { return engine->sceneInfo().name == splats && !engine->loadingScene; }));
    engine->requestView(captureCamera());
    PreviewFrame frame;
    ASSERT_TRUE(waitFor([&] { return engine->latestFrame(frame, 0); }));

    {
        // The worker sits in a preview render while a sparse preview and a
        // run are queued: the sparse request finds the run busy.
        const auto queue = gpu().holdComputeQueue();
        engine->requestView(viewCamera());
        // Gives the worker time to take up the view request and get stuck in it.
        std::this_thread::sleep_for(200ms);
        engine->showSparseModel(model);
        // Marks the Engine busy at once, although the sparse request was queued first. When the
        // worker gets to that request, a run is already pending.
        engine->startTraining(job(10));
    }
    ASSERT_EQ(waitEnd().state, TrainState::Done);
    // Commands queued behind the run have run once a new view is rendered.
    engine->latestFrame(frame, 0);
    engine->requestView(captureCamera());
    PreviewFrame after;
    ASSERT_TRUE(waitFor([&] { return engine->latestFrame(after, frame.revision); }));
    EXPECT_EQ(engine->sceneInfo().kind, SceneKind::Trained);
    // The empty text matches every entry, so this says that no error was logged: the sparse
    // request was dropped quietly.
    EXPECT_FALSE(logHas(log, "", LogLevel::Error));

    // Clearing after the run forgets it and hands the viewport an empty frame.
    engine->clearScene();
    ASSERT_TRUE(waitFor([&] { return engine->sceneInfo().kind == SceneKind::None; }));
    EXPECT_EQ(engine->status().state, TrainState::Idle);
    PreviewFrame empty;
    // Read without polling: by the time the scene is reported as none, the empty frame is already
    // published.
    ASSERT_TRUE(engine->latestFrame(empty, after.revision));
    EXPECT_EQ(empty.width, 0);
    EXPECT_TRUE(empty.rgba.empty());
}

// A log that cannot be written leaves the run's results standing, and says so.
TEST_F(EngineTraining, ATrainingLogThatCannotBeWrittenIsNamedInAWarning) {
    const TrainJob j = job(5);
    fs::create_directories(dir / "output");
    // A named pipe exists at the path but is no regular file. Opening one for writing normally
    // blocks until a reader comes, so a run that just opened it would hang.
    ASSERT_EQ(mkfifo(j.trainingLogPath.c_str(), 0600), 0);
    engine->startTraining(j);
    const TrainStatus s = waitEnd();
    EXPECT_EQ(s.state, TrainState::Done) << s.message;
    EXPECT_TRUE(fs::exists(j.plyPath));
    EXPECT_TRUE(logHas(
        log, "The training log was not written. Cannot write " + j.trainingLogPath + ": it is not a regular file.",
        LogLevel::Warning));
}

// A .splat asked for and not written fails the run; the scene and the
// checkpoint written before it stay consistent with each other.
TEST_F(EngineTraining, ASplatExportFailureOrAMissingModelFailsTheRun) {
    TrainJob j = job(10);
    j.splatPath = dir / "output/scene.splat";
    // Opening a folder as a file for writing fails, so the export cannot succeed.
    fs::create_directories(j.splatPath);  // a folder where the file goes
    engine->startTraining(j);
    TrainStatus s = waitEnd();
    ASSERT_EQ(s.state, TrainState::Failed) << s.message;
    // rfind from position 0 matches at the start alone. The rest of the message, the cause, is
    // left open.
    EXPECT_EQ(s.message.rfind("Could not write the .splat file: ", 0), 0u) << s.message;
    EXPECT_TRUE(logHas(log, "Training failed: " + s.message, LogLevel::Error));
    EXPECT_EQ(s.splatPath, "");
    // The checkpoint stands at the run's last step, so a later run could continue from it.
    EXPECT_EQ(gs::peekCheckpoint(j.checkpointPath)->step, 10);
    EXPECT_EQ(readFile(j.trainingLogPath).find("result      Done"), std::string::npos);

    TrainJob bad = job(20);
    bad.datasetDir = dir / "empty";
    fs::create_directories(bad.datasetDir);
    // A path of its own, so that the check at the end is about this run and not about the log of
    // the one before.
    bad.trainingLogPath = dir / "bad.log";
    engine->startTraining(bad);
    s = waitEnd();
    EXPECT_EQ(s.state, TrainState::Failed);
    // That there is a message is checked, but not its wording.
    EXPECT_FALSE(s.message.empty());
    EXPECT_TRUE(logHas(log, "Training failed: " + s.message, LogLevel::Error));
    // A run that fails while loading leaves nothing on display.
    EXPECT_EQ(engine->sceneInfo().kind, SceneKind::None);
    EXPECT_FALSE(fs::exists(bad.trainingLogPath));
}

}  // namespace
}  // namespace vexa

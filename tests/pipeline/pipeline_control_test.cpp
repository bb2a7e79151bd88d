// The Pipeline: refusals, statuses derived from disk, skipped stages, the
// training stage's checks, cancellation and failures of each stage (COLMAP
// played by the scripted fake), concurrent starts and the completion callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "capture/fisheye_mask.h"
#include "capture/frame_intrinsics.h"
#include "clip_maker.h"
#include "fake_colmap.h"
#include "project/project_lock.h"
#include "pipeline/trained_solve.h"
#include "scene/colmap_model.h"
#include "scene/model_search.h"
#include "pipeline_fixture.h"
#include "support/checkpoint_file.h"
#include "support/file_size_limit.h"

namespace vexa {
namespace {

using namespace vexa::testing;
using namespace std::chrono_literals;
using test::writeCheckpoint;
namespace fs = std::filesystem;

// Exact text of the exception that open() and close() throw while a run is active. The
// simultaneous-start test compares it word for word.
const std::string kBusy = "Finish or cancel the running stage first.";

// Fetches the status once, so that state, message and progress are compared as one snapshot even
// if a worker thread changes the stage in between. The default progress of -1 fits statuses that
// carry no progress. A stage that a training run has just finished or stopped with an export
// reports 1, and callers must pass that themselves.
void expectStatus(Pipeline& pipeline, Stage stage, StageState state, const std::string& message,
                  float progress = -1.0f) {
    const StageStatus s = pipeline.stageStatus(stage);
    EXPECT_EQ(s.state, state) << stageName(stage) << ": " << s.message;
    EXPECT_EQ(s.message, message) << stageName(stage);
    EXPECT_EQ(s.progress, progress) << stageName(stage);
}

// Every file under `folder` with its contents, and every folder, by relative path.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    // The map orders entries by relative path, so two snapshots compare equal whatever order the
    // directory iterator returns. Folders get a marker entry, which makes an empty folder left
    // behind by a failed stage show up as a difference too.
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        found[name] = entry.is_directory() ? "<folder>" : test::readFile(entry.path());
    }
    return found;
}

// The result of an earlier frame stage and camera solve, by hand.
void writeEarlierResult(const std::string& project) {
    // Each file gets its own text, so a later snapshot comparison tells a replaced or swapped file
    // from an untouched one. The texts are no readable images or models; these files are only good
    // for comparing bytes.
    test::writeFile(framesDir(project) + "/f00001.jpg", "earlier frame");
    test::writeFile(databasePath(project), "earlier database");
    test::writeFile(sparseDir(project) + "/0/cameras.txt", "earlier model");
    test::writeFile(datasetDir(project) + "/sparse/0/cameras.txt", "earlier dataset");
    test::writeFile(cameraMaskPath(project), "earlier mask");
}

// Fixture that joins the shared engine, log and settings of PipelineFixture to a Pipeline whose
// COLMAP is the scripted fake. Tests describe the fake's behaviour first, then start a run and
// wait for its ending, because run() only starts the work and returns.
class PipelineTest : public PipelineFixture {
protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        // The program path must be in the settings before a run looks for COLMAP. The base SetUp
        // goes first because this line and the next build on what the base fixture provides.
        settings.colmapPath = test::FakeColmap::program();
        pipeline = std::make_unique<Pipeline>(engine, log, settings);
    }

    // Fake COLMAP that solves every call: the mapper writes a model of the
    // four photos, the undistorter a dataset with it.
    void scriptSolve(int images) {
        // Declares which options each fake command offers, then writes the models and the rules
        // that hand them out. A test that changes a rule afterwards has to call save() again, as
        // the failing and sleeping cases below do.
        fake.help("feature_extractor", {"--SiftExtraction.use_gpu --SiftExtraction.max_image_size "
                                        "--SiftExtraction.max_num_features --database_path"});
        fake.help("mapper", {"--database_path"});
        fake.help("exhaustive_matcher", {"--database_path --SiftMatching.use_gpu"});
        writeTextModel(dir / "solved/models/0", images, 20);
        writeTextModel(dir / "solved/undistorted/sparse", images, 20);
        // Both sources are the parent folders of the models: the mapper's holds a numbered folder
        // `0`, the undistorter's a folder `sparse`. The destination is taken from the command's
        // own --output_path, so the rules work for whatever folder the Pipeline chooses.
        fake.rule("mapper")["copy"] = {{{"from", dir / "solved/models"}, {"toArg", "--output_path"}}};
        fake.rule("image_undistorter")["copy"] = {{{"from", dir / "solved/undistorted"}, {"toArg", "--output_path"}}};
        fake.save();
    }
    bool fakeCalled(const std::string& command) {
        // Searches the calls the fake has recorded so far; the first argument of each is the
        // COLMAP command. Tests poll this to learn that a step has really begun before they cancel
        // it or probe the Pipeline.
        for (const auto& args : fake.steps())
            if (args[0] == command) return true;
        return false;
    }

    test::FakeColmap fake;
    // Declared after the fake, so it is destroyed before it, and before the base fixture whose
    // engine and log it was given.
    std::unique_ptr<Pipeline> pipeline;
};

// Separates the two ways of refusing: run() answers false and never calls the completion callback,
// while reading a project or status that does not exist throws. Stage values are valid from 0 to
// 2, so 3 is the first one past the end.
TEST_F(PipelineTest, RefusalsWithoutAProjectAndOutOfRangeStages) {
    EXPECT_STREQ(stageName(Stage::Frames), "Prepare frames");
    EXPECT_STREQ(stageName(Stage::Sparse), "Sparse reconstruction");
    EXPECT_STREQ(stageName(Stage::Train), "Train Gaussians");
    EXPECT_STREQ(stageName(static_cast<Stage>(3)), "");

    auto ending = watchEnding(*pipeline);
    EXPECT_FALSE(pipeline->hasProject());
    EXPECT_FALSE(pipeline->run(Stage::Frames, Stage::Train));
    EXPECT_FALSE(pipeline->isRunning());
    EXPECT_THROW(pipeline->project(), std::logic_error);
    EXPECT_THROW(pipeline->refreshStatus(), std::logic_error);
    bool changed = false;
    // Without an open project the edit is dropped: the function passed in is not called at all,
    // which the flag shows.
    pipeline->updateProject([&](Project&) { changed = true; });
    EXPECT_FALSE(changed);

    // Tries the neighbours on both sides of the valid range and a value far outside. Reading such
    // a stage throws, but setting it must be harmless.
    for (int bad : {-1, 3, 1000}) {
        EXPECT_THROW(pipeline->stageStatus(static_cast<Stage>(bad)), std::out_of_range);
        pipeline->setStage(bad, StageState::Done, "x", 1.0f);  // ignored
    }
    // With a project open, the next two refusals can only come from the stage arguments: first a
    // bad start, then a bad end.
    pipeline->open(photoProject(1));
    EXPECT_FALSE(pipeline->run(static_cast<Stage>(3), Stage::Train));
    EXPECT_FALSE(pipeline->run(Stage::Frames, static_cast<Stage>(-1)));
    EXPECT_FALSE(pipeline->isRunning());
    // Gives a callback that was started by mistake time to arrive; without the pause the count of
    // 0 could be read too early.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ending->calls, 0);
}

// Puts files into the project by hand and checks what open() and refreshStatus() make of them,
// with no stage ever run. The generation counter is followed along the way: it moves by one when a
// reconstruction appears and stays put when there is none.
TEST_F(PipelineTest, StatusesAreDerivedFromDisk) {
    Project p = photoProject(1);
    // One photo in each of five subfolders must give "5 frames", so the count has to descend into
    // subfolders, as projects with several inputs need.
    for (int i = 0; i < 5; ++i) writePhotos(framesDir(p.path) + "/sub" + std::to_string(i), 1);
    const uint64_t generation = pipeline->sparseGeneration.load();
    pipeline->open(p);
    expectStatus(*pipeline, Stage::Frames, StageState::Done, "5 frames");
    expectStatus(*pipeline, Stage::Sparse, StageState::NotRun, "Not run");
    expectStatus(*pipeline, Stage::Train, StageState::NotRun, "Not run");
    EXPECT_EQ(pipeline->sparseGeneration.load(), generation);

    writeTextModel(datasetDir(p.path) + "/sparse/0", 4, 10);
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before refreshStatus() looks for it. With no training log beside it, the status can only say
    // that the scene was exported.
    std::ofstream(plyPath(p.path)) << "ply\n";
    pipeline->refreshStatus();
    expectStatus(*pipeline, Stage::Sparse, StageState::Done, "4 images registered");
    expectStatus(*pipeline, Stage::Train, StageState::Done, "scene.ply exported");
    EXPECT_EQ(pipeline->sparseGeneration.load(), generation + 1);

    // A project on a reconstruction made elsewhere skips the first two stages.
    const Project dataset = datasetProject(10);
    pipeline->open(dataset);
    expectStatus(*pipeline, Stage::Frames, StageState::Skipped, "Using an existing reconstruction");
    expectStatus(*pipeline, Stage::Sparse, StageState::Skipped, "8 cameras (imported)");
    expectStatus(*pipeline, Stage::Train, StageState::NotRun, "Not run");
    // Opening a project that brings its own reconstruction counts as one more change, the second
    // since the start of the test.
    EXPECT_EQ(pipeline->sparseGeneration.load(), generation + 2);

    // The run its training log records, with the PSNR rounded as everywhere.
    fs::create_directories(outputDir(dataset.path));
    // The scene file holds nothing but a header word, so the figures in the status must come from
    // the training log: 7536 splats become "7,536" and a PSNR of 19.9773 is rounded to 19.98.
    std::ofstream(plyPath(dataset.path)) << "ply\n";
    std::ofstream(trainingLogPath(dataset.path)) << "==== 2024-03-05 09:07:03  photos\n"
                                                    "result      Done\n"
                                                    "technique   Vanilla\n"
                                                    "steps       2000 of 2000\n"
                                                    "splats      7536\n"
                                                    "held-out    PSNR 19.9773 dB, SSIM 0.812, L1 0.03 over 3 views\n"
                                                    "device      dev\n\n";
    pipeline->refreshStatus();
    expectStatus(*pipeline, Stage::Train, StageState::Done, "7,536 splats, PSNR 19.98");

    pipeline->close();
    EXPECT_FALSE(pipeline->hasProject());
    // After closing, the message is empty, unlike the "Not run" of an open project whose stage has
    // no result.
    expectStatus(*pipeline, Stage::Frames, StageState::NotRun, "");
}

// Runs the real training engine on an imported reconstruction. The first two stages stay Skipped
// although the range begins with them, and COLMAP plays no part.
TEST_F(PipelineTest, ExternalDatasetSkipsToTraining) {
    const Project p = datasetProject(40);
    pipeline->open(p);

    // Empty ranges: nothing runs, nothing changes, the run still ends Done.
    for (auto [from, to] : {std::pair{Stage::Frames, Stage::Frames}, std::pair{Stage::Train, Stage::Frames}}) {
        // A fresh ending is watched for each run, since the previous one has already been
        // signalled. The first range holds only a skipped stage, the second is reversed and so
        // holds none.
        auto ending = watchEnding(*pipeline);
        ASSERT_TRUE(pipeline->run(from, to));
        ASSERT_TRUE(ending->wait());
        EXPECT_TRUE(ending->ok);
        EXPECT_EQ(ending->message, "Done");
        expectStatus(*pipeline, Stage::Frames, StageState::Skipped, "Using an existing reconstruction");
        expectStatus(*pipeline, Stage::Train, StageState::NotRun, "Not run");
    }
    EXPECT_FALSE(engine.isBusy());

    auto ending = watchEnding(*pipeline);
    ASSERT_TRUE(pipeline->run(Stage::Frames, Stage::Train));
    ASSERT_TRUE(ending->wait());
    EXPECT_TRUE(ending->ok) << ending->message;
    EXPECT_EQ(ending->message, "Done");
    EXPECT_FALSE(pipeline->isRunning());
    expectStatus(*pipeline, Stage::Frames, StageState::Skipped, "Using an existing reconstruction");
    expectStatus(*pipeline, Stage::Sparse, StageState::Skipped, "8 cameras (imported)");
    const StageStatus train = pipeline->stageStatus(Stage::Train);
    EXPECT_EQ(train.state, StageState::Done);
    EXPECT_EQ(train.progress, 1.0f);
    // Read after the ending has arrived, so the engine's figures are final and can be compared
    // with the text the stage shows.
    const TrainStatus status = engine.status();
    ASSERT_TRUE(status.eval.has_value());
    EXPECT_EQ(train.message, formatSplats(status.splats) + ", PSNR " + psnrText(status.eval->psnr));
    // The last stage stays readable after the run; only the `active` flag tells whether it is
    // still at work.
    const Pipeline::ActiveStage active = pipeline->activeStage();
    EXPECT_EQ(active.stage, Stage::Train);
    EXPECT_FALSE(active.active);
    EXPECT_TRUE(logHas(log, "Training with MCMC, 40 iterations", LogLevel::Info));
    EXPECT_TRUE(fs::exists(plyPath(p.path)));
    EXPECT_TRUE(fs::exists(checkpointPath(p.path)));
    EXPECT_TRUE(fs::exists(trainingLogPath(p.path)));
    EXPECT_FALSE(engine.visualizerOn());  // the project's switch
    engine.setVisualizer(true);
}

// Table of projects that training must turn down. Each run does start, so run() returns true, and
// the reason arrives through the completion callback, the stage status and the log, all with the
// same text.
TEST_F(PipelineTest, TrainingStageRefusesWithoutSolveOrUsableCheckpoint) {
    struct Case {
        const char* name;
        // A function rather than a finished project, so each folder is built only when its row is
        // reached, just before it is opened.
        std::function<Project()> make;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"frames but no camera solve",
         [&] {
             Project p = photoProject(1);
             writePhotos(framesDir(p.path), 3);
             return p;
         },
         "There is no camera solve to train from. Run Camera solve first."},
        {"resume without a checkpoint",
         [&] {
             Project p = datasetProject(100);
             p.training.continueFromCheckpoint = true;
             return p;
         },
         "Cannot continue from output/checkpoint.vexa: there is none. Train from the start instead."},
        {"resume from a truncated checkpoint",
         [&] {
             Project p = datasetProject(100);
             p.training.continueFromCheckpoint = true;
             writeCheckpoint(checkpointPath(p.path), 50);
             // Cuts a complete checkpoint down to 400 bytes, the size the expected message quotes.
             fs::resize_file(checkpointPath(p.path), 400);
             return p;
         },
         "Cannot continue from output/checkpoint.vexa: it is truncated (400 bytes). Train from the start instead."},
        {"resume from another file",
         [&] {
             Project p = datasetProject(100);
             p.training.continueFromCheckpoint = true;
             fs::create_directories(outputDir(p.path));
             std::ofstream(checkpointPath(p.path)) << std::string(200, 'x');
             return p;
         },
         "Cannot continue from output/checkpoint.vexa: it is not a VexaGrove checkpoint. Train from the start "
         "instead."},
        {"resume with the other technique",
         [&] {
             Project p = datasetProject(100);
             p.training.continueFromCheckpoint = true;
             p.training.technique = gs::Technique::Vanilla;
             // The written checkpoint counts as MCMC with SH degree 3, as the expected messages of
             // this row and the next show. Each row changes only one of the two settings in the
             // project, so only one reason can apply.
             writeCheckpoint(checkpointPath(p.path), 50);
             return p;
         },
         "Cannot continue from output/checkpoint.vexa: it was trained with MCMC. Continue it with that technique, or "
         "train from the start."},
        {"resume with another SH degree",
         [&] {
             Project p = datasetProject(100);
             p.training.continueFromCheckpoint = true;
             p.training.shDegree = 1;
             writeCheckpoint(checkpointPath(p.path), 50);
             return p;
         },
         "Cannot continue from output/checkpoint.vexa: it was trained with SH degree 3. Continue it with that "
         "degree, or train from the start."},
        {"resume from a FIFO",
         [&] {
             Project p = datasetProject(100);
             p.training.continueFromCheckpoint = true;
             fs::create_directories(outputDir(p.path));
             // Opening a FIFO for reading normally blocks until somebody opens it for writing, and
             // here nobody does. A check that simply opened the path would hang, so this row
             // passes only if the file type is dealt with first or the open does not block.
             EXPECT_EQ(mkfifo(checkpointPath(p.path).c_str(), 0600), 0);
             return p;
         },
         "Cannot continue from output/checkpoint.vexa: it cannot be read. Train from the start instead."},
        {"output folder that is a link",
         [&] {
             Project p = datasetProject(100);
             fs::create_directories(dir / "elsewhere");
             // Any existing output folder has to go first, because a link cannot be created under
             // a name that is taken.
             fs::remove_all(outputDir(p.path));
             fs::create_directory_symlink(dir / "elsewhere", outputDir(p.path));
             return p;
         },
         "The project's output folder is a link to another place; VexaGrove writes its results only inside the "
         "project. Remove the link and try again."},
        {"checkpoint already at the target",
         [&] {
             // The target equals the step already reached: 7000 of 7000 leaves nothing to train,
             // so equality is refused as well and not just a checkpoint beyond the target.
             Project p = datasetProject(7000);
             p.training.continueFromCheckpoint = true;
             writeCheckpoint(checkpointPath(p.path), 7000);
             return p;
         },
         "The checkpoint is already at step 7000. Set more iterations than that to continue training it."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one log. Clearing it makes sure the failure line found below belongs to
        // this row.
        log.clear();
        const Project p = c.make();
        pipeline->open(p);
        auto ending = watchEnding(*pipeline);
        ASSERT_TRUE(pipeline->run(Stage::Train, Stage::Train));
        ASSERT_TRUE(ending->wait());
        EXPECT_FALSE(ending->ok);
        EXPECT_EQ(ending->message, c.message);
        expectStatus(*pipeline, Stage::Train, StageState::Failed, c.message);
        EXPECT_TRUE(logHas(log, "Train Gaussians failed: " + c.message, LogLevel::Error));
        // The engine announces itself with this line when training begins, so its absence shows
        // that the refusal came earlier.
        EXPECT_FALSE(logHas(log, "Training with"));
        EXPECT_FALSE(engine.isBusy());
        // The check follows links, so in the row with the linked output folder it also proves that
        // nothing was written at the link's target.
        EXPECT_FALSE(fs::exists(outputDir(p.path) + "/scene.ply"));
    }
}

// Follows one project through frames and camera solve and checks what each leaves behind:
// statuses, listener calls, the generation counter, and the camera groups both in memory and in
// project.json. A second frame stage then has to invalidate the solve.
TEST_F(PipelineTest, FramesAndCameraSolveWithFakeColmap) {
    scriptSolve(4);
    const Project p = photoProject(4);
    fs::create_directories(fs::path(cameraMaskPath(p.path)).parent_path());
    // A mask left by earlier fisheye input. The frame stage must remove it, since these inputs are
    // ordinary photos and the mask would hide parts of them.
    std::ofstream(cameraMaskPath(p.path)) << "stale";
    pipeline->open(p);
    const uint64_t generation = pipeline->sparseGeneration.load();
    // The listener hears every change, the last one once the run has ended.
    std::mutex heardMutex;
    std::vector<std::pair<StageState, bool>> heard;  // the sparse stage's state, running
    // The listener is called while the run works on another thread, hence the mutex around the
    // list. It also calls back into the Pipeline, so the Pipeline must not hold a lock those
    // getters need while it notifies.
    pipeline->setChangeListener([&] {
        const StageState sparse = pipeline->stageStatus(Stage::Sparse).state;
        std::lock_guard<std::mutex> lock(heardMutex);
        heard.emplace_back(sparse, pipeline->isRunning());
    });

    auto ending = watchEnding(*pipeline);
    ASSERT_TRUE(pipeline->run(Stage::Frames, Stage::Sparse));
    ASSERT_TRUE(ending->wait());
    EXPECT_TRUE(ending->ok) << ending->message;
    {
        std::lock_guard<std::mutex> lock(heardMutex);
        ASSERT_GE(heard.size(), 4u);  // each stage starts and ends; the run ends
        // Done must be heard at least once while the run is still going and then, as the very last
        // call, with the run over. A listener that shows a busy state would otherwise never learn
        // that it ended.
        EXPECT_TRUE(std::count(heard.begin(), heard.end(), std::make_pair(StageState::Done, true)) >= 1);
        EXPECT_EQ(heard.back(), std::make_pair(StageState::Done, false));
    }
    // A status set again unchanged (a paused run, restated ten times a
    // second) is no change.
    int changes = 0;
    pipeline->setChangeListener([&changes] { ++changes; });
    // The first of the three calls changes the status and the two repeats do not; setting it back
    // is the second change, which makes 2. The count is read straight afterwards, so the listener
    // has to be called before setStage() returns.
    for (int i = 0; i < 3; ++i) pipeline->setStage(int(Stage::Train), StageState::Running, "Paused", 0.25f);
    pipeline->setStage(int(Stage::Train), StageState::NotRun, "Not run", -1.0f);
    EXPECT_EQ(changes, 2);
    // The listener refers to a local variable, while the Pipeline lives on in the fixture, so it
    // must be removed before the test body ends.
    pipeline->setChangeListener(nullptr);
    expectStatus(*pipeline, Stage::Frames, StageState::Done, "4 frames");
    expectStatus(*pipeline, Stage::Sparse, StageState::Done, "4/4 images registered");
    expectStatus(*pipeline, Stage::Train, StageState::NotRun, "Not run");
    EXPECT_EQ(pipeline->sparseGeneration.load(), generation + 1);
    EXPECT_FALSE(fs::exists(cameraMaskPath(p.path)));  // no dual-fisheye input
    EXPECT_TRUE(logHas(log, "Preparing frames from " + p.inputs[0].path, LogLevel::Info));
    EXPECT_TRUE(logHas(log, "COLMAP: " + settings.colmapPath + " (settings)", LogLevel::Info));

    // The frame stage told the project about its frames, and saved it.
    for (const Project& q : {pipeline->project(), Project::load(p.path)}) {
        ASSERT_EQ(q.groups.size(), 1u);
        EXPECT_EQ(q.groups[0].name, "photos");
        // With a single input the frames lie directly in the frames folder and the names carry no
        // subfolder. Several inputs get `s01/`, `s02/` and so on, as a later test shows.
        EXPECT_EQ(q.groups[0].images,
                  (std::vector<std::string>{"f00001.jpg", "f00002.jpg", "f00003.jpg", "f00004.jpg"}));
        EXPECT_EQ(q.groups[0].cameraModel, "");
        EXPECT_EQ(q.groups[0].cameraParams, "");
        EXPECT_FALSE(q.groups[0].usesFisheyeMask);
        EXPECT_FALSE(q.knownIntrinsics.has_value());
        EXPECT_EQ(q.lensSize, 0);
    }

    // New frames make the camera solve obsolete.
    ending = watchEnding(*pipeline);
    // Only the frame stage runs here, yet the sparse stage must lose its Done: the old solve
    // describes images that have since been replaced.
    ASSERT_TRUE(pipeline->run(Stage::Frames, Stage::Frames));
    ASSERT_TRUE(ending->wait());
    EXPECT_TRUE(ending->ok);
    expectStatus(*pipeline, Stage::Sparse, StageState::NotRun, "Not run");
}

// A camera solve made again under a trained scene outdates it: the scene
// keeps the cameras it was trained with, across a restart and a further
// solve, until a new scene is trained.
TEST_F(PipelineTest, ASolveMadeAgainOutdatesTheTrainedScene) {
    // Makes the first solve with 4 images, then puts a scene in place by hand and solves again
    // twice. The Outdated state depends on the copy of the solve kept for the scene, and this test
    // checks when that copy appears, that it is not overwritten, and that it goes.
    scriptSolve(4);
    const Project p = photoProject(4);
    pipeline->open(p);
    const auto runSolve = [&] {
        // Each solve needs its own ending. The ASSERTs inside leave only this lambda, not the
        // test, which goes on with its own checks.
        auto ending = watchEnding(*pipeline);
        ASSERT_TRUE(pipeline->run(Stage::Sparse, Stage::Sparse));
        ASSERT_TRUE(ending->wait());
        EXPECT_TRUE(ending->ok) << ending->message;
    };
    const auto keptImages = [&] {
        // Gives 0 when no solve has been kept, so a missing copy fails the comparison with 4
        // instead of raising an error while reading.
        const std::string model = gs::colmap::findModelDir(trainedSolveDir(p.path));
        return model.empty() ? size_t{0} : gs::colmap::readModel(model, false).images.size();
    };
    auto ending = watchEnding(*pipeline);
    ASSERT_TRUE(pipeline->run(Stage::Frames, Stage::Sparse));
    ASSERT_TRUE(ending->wait());
    // A solve without a scene keeps nothing.
    runSolve();
    EXPECT_FALSE(fs::exists(trainedSolveDir(p.path)));
    expectStatus(*pipeline, Stage::Train, StageState::NotRun, "Not run");

    fs::create_directories(outputDir(p.path));
    std::ofstream(plyPath(p.path)) << "ply\n";
    pipeline->refreshStatus();
    expectStatus(*pipeline, Stage::Train, StageState::Done, "scene.ply exported");
    const std::string outdated = "scene.ply exported \xC2\xB7 trained on an earlier camera solve";
    // Two further solves with 3 and then 2 images. If the second one renewed the kept copy, it
    // would hold 3 images, the solve in between; it has to stay at the 4 the scene was made with.
    for (const int placed : {3, 2}) {
        SCOPED_TRACE(placed);
        // The fake copies these folders at the moment it is called, so replacing their contents
        // changes the result of the next solve without touching the rules.
        fs::remove_all(dir / "solved");
        writeTextModel(dir / "solved/models/0", placed, 20);
        writeTextModel(dir / "solved/undistorted/sparse", placed, 20);
        runSolve();
        expectStatus(*pipeline, Stage::Train, StageState::Outdated, outdated);
        EXPECT_EQ(keptImages(), 4u);  // the cameras of the scene, not of a solve between
        // Deriving the status again from disk must give the same answer; it may not rest on what
        // the Pipeline remembers of the run.
        pipeline->refreshStatus();
        expectStatus(*pipeline, Stage::Train, StageState::Outdated, outdated);
    }
    EXPECT_TRUE(logHas(log, "The trained scene was made with the earlier camera solve: train again to match it.",
                       LogLevel::Warning));
    // With the kept solve gone the scene counts as current again, although the last solve has 2
    // images.
    dropTrainedSolve(p.path);
    pipeline->refreshStatus();
    expectStatus(*pipeline, Stage::Train, StageState::Done, "scene.ply exported");
}

// Mixes plain photos with a two-lens clip, so the frame stage has to keep inputs apart by
// subfolder and lenses apart by camera group. Only the lens groups get a camera model and the
// mask.
TEST_F(PipelineTest, SeveralInputsAndFisheyeLenses) {
    scriptSolve(4);
    writePhotos(dir / "photos", 2);
    ASSERT_TRUE(test::makeLensPairClip(dir / "trail.mp4", 64));
    Project p = Project::create({{dir / "photos", InputKind::Images}, {dir / "trail.mp4", InputKind::DualFisheye}},
                                dir / "projects", dir / "photos");
    p.ingest.fisheyeMaskBelow = 0;
    // A margin of 0.05 is the "outer 5%" that the log line checked at the end reports.
    p.ingest.fisheyeEdgeMargin = 0.05;
    // Stale values from an earlier frame stage, saved with the project. They must be gone
    // afterwards, because one set of intrinsics for everything cannot hold for photos and fisheye
    // lenses together.
    p.knownIntrinsics = KnownIntrinsics{1, 1, 1, 1, "PINHOLE"};
    p.save();
    pipeline->open(p);

    auto ending = watchEnding(*pipeline);
    ASSERT_TRUE(pipeline->run(Stage::Frames, Stage::Sparse));
    ASSERT_TRUE(ending->wait());
    ASSERT_TRUE(ending->ok) << ending->message;

    // One subfolder per input; one camera group per lens of the clip.
    const Project q = pipeline->project();
    ASSERT_EQ(q.groups.size(), 3u);
    EXPECT_EQ(q.groups[0].name, "photos");
    EXPECT_EQ(q.groups[0].images, (std::vector<std::string>{"s01/f00001.jpg", "s01/f00002.jpg"}));
    EXPECT_EQ(q.groups[0].cameraModel, "");
    EXPECT_FALSE(q.groups[0].usesFisheyeMask);
    // Computes the expected lens values with the same function and field of view from the clip's
    // lens size of 64, so the test does not repeat the numbers.
    const KnownIntrinsics lens = fisheyeIntrinsics(64, p.ingest.fisheyeFieldOfView);
    // Starts with the two photos; the loop adds the frames of each lens, and the sum must match
    // the number the stage shows.
    size_t frames = 2;
    for (int k = 1; k <= 2; ++k) {
        const CameraGroup& g = q.groups[size_t(k)];
        // Groups 1 and 2 belong to lenses 0 and 1, because group 0 is the photos: k = 2 expects
        // "trail.mp4, lens 1" and file names ending in "_lens1.jpg".
        EXPECT_EQ(g.name, "trail.mp4, lens " + std::to_string(k - 1));
        EXPECT_EQ(g.cameraModel, lens.model);
        EXPECT_EQ(g.cameraParams, cameraParamsText(lens));
        EXPECT_TRUE(g.usesFisheyeMask);
        ASSERT_FALSE(g.images.empty());
        for (const std::string& image : g.images) {
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix: the second input's frames lie in `s02`.
            EXPECT_EQ(image.rfind("s02/f", 0), 0u) << image;
            EXPECT_NE(image.find("_lens" + std::to_string(k - 1) + ".jpg"), std::string::npos) << image;
            EXPECT_TRUE(fs::exists(framesDir(p.path) + "/" + image)) << image;
        }
        frames += g.images.size();
    }
    EXPECT_FALSE(q.knownIntrinsics.has_value());
    EXPECT_EQ(q.lensSize, 64);
    expectStatus(*pipeline, Stage::Frames, StageState::Done, std::to_string(frames) + " frames");

    EXPECT_TRUE(fs::exists(cameraMaskPath(p.path)));
    EXPECT_TRUE(logHas(log, "Fisheye mask: hiding the outer 5% of each lens", LogLevel::Info));
    EXPECT_TRUE(fake.steps().size() >= 3u);
}

// Stops a full run in different ways, each in the frame stage or the camera solve, and then
// compares the project folder with its state before the run. The rule tested is that a failed or
// cancelled stage leaves the earlier results byte for byte as they were.
TEST_F(PipelineTest, CancelAndFailureOfEachStage) {
    scriptSolve(4);
    // One way to stop a run. A cancel row waits for its condition and expects exactly "Cancelled";
    // a failure row has no condition and checks the start of the message plus a detail somewhere
    // in it.
    struct Case {
        const char* name;
        std::function<void()> script;  // changes to the fake COLMAP
        int photos;
        std::function<bool()> cancelWhen;  // empty: no cancel
        Stage failing;
        std::string message;  // exact, or the start of it when `prefix`
        bool prefix;
        std::string detail = "no luck";  // in the message when `prefix`
        rlim_t fileLimit = 0;            // a full disk while the stages run, when not 0
    };
    const std::vector<Case> cases = {
        {"COLMAP fails",
         [&] {
             auto& rule = fake.rule("feature_extractor");
             // Both values must come back to the user: the exit code as "COLMAP exit code 3" and
             // the printed line as the detail "no luck".
             rule["exit"] = 3;
             rule["output"] = {"no luck"};
         },
         4,
         {},
         Stage::Sparse,
         "Extracting features failed (COLMAP exit code 3)",
         true},
        {"cancel during the camera solve", [&] { fake.rule("feature_extractor")["sleepMs"] = 30000; }, 4,
         [&] { return fakeCalled("feature_extractor"); }, Stage::Sparse, "Cancelled", false},
        {"cancel during frame extraction", [] {}, 300,
         [&] { return pipeline->stageStatus(Stage::Frames).message.rfind("Importing images", 0) == 0; }, Stage::Frames,
         "Cancelled", false},
        {"COLMAP fails late",
         [&] {
             for (auto& rule : fake.script["rules"])
                 if (rule["command"] == "image_undistorter") rule["exit"] = 1;  // after writing its output
         },
         4,
         {},
         Stage::Sparse,
         "Undistorting images failed (COLMAP exit code 1)",
         true,
         ""},
        {"the media moved", [] {}, 4, {}, Stage::Frames, "", true, "photos_"},
        {"the disk fills up",
         [] {},
         4,
         {},
         Stage::Frames,
         "Could not write the frame ",
         true,
         "File too large",
         16 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.script["rules"] = nlohmann::json::array();
        // Forgets the calls of the previous row. Otherwise the row that waits for
        // feature_extractor would find the first row's call and cancel before the camera solve had
        // begun.
        fs::remove(fake.dir.path() / "calls.jsonl");
        scriptSolve(4);
        c.script();
        fake.save();
        log.clear();
        // Photos large enough that importing them takes a while.
        const Project p = photoProject(c.photos, std::string("photos_") + std::to_string(&c - cases.data()), 320, 240);
        pipeline->open(p);
        // A recognisable group that no frame stage would produce. If the frame stage fails, it
        // must still be there; if it succeeds, it is replaced.
        const std::vector<CameraGroup> sentinel = {{"before", {"x.jpg"}, "", "", false}};
        pipeline->updateProject([&](Project& open) { open.groups = sentinel; });
        // A failed or cancelled stage keeps what its last run made.
        writeEarlierResult(p.path);
        // Removes the photos after the project was opened, so the loss is met by the run. The
        // expected detail doubles as the mark that selects this row.
        if (c.detail == "photos_") fs::remove_all(p.inputs[0].path);
        std::map<std::string, std::string> before = snapshot(p.path);
        // The frame stage before a failed solve made new frames and told project.json.
        const auto madeByFrames = [](const auto& f) {
            return f.first.rfind("frames", 0) == 0 || f.first == "project.json";
        };
        // When the camera solve fails, the frame stage before it has already succeeded, so its
        // frames and project.json may rightly differ. They are left out of both snapshots;
        // everything else must match, the earlier database, model, dataset and mask included.
        if (c.failing == Stage::Sparse) std::erase_if(before, madeByFrames);

        auto ending = watchEnding(*pipeline);
        const auto started = std::chrono::steady_clock::now();
        // Held in an optional so that only the row with a limit sets one. It covers the whole run
        // and is lifted once the ending has arrived, before the checks go on.
        std::optional<test::FileSizeLimit> full;
        if (c.fileLimit) full.emplace(c.fileLimit);
        ASSERT_TRUE(pipeline->run(Stage::Frames, Stage::Train));
        if (c.cancelWhen) {
            // Cancelling only after the condition holds makes sure the cancel hits the intended
            // stage and not the one before it.
            ASSERT_TRUE(waitFor(c.cancelWhen, 60s));
            pipeline->cancel();
        }
        ASSERT_TRUE(ending->wait());
        full.reset();
        // The sleeping fake takes 30 seconds, so an ending within 20 shows that a cancel
        // interrupts the COLMAP step instead of waiting for it.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
        EXPECT_FALSE(ending->ok);
        const StageStatus failed = pipeline->stageStatus(c.failing);
        EXPECT_EQ(failed.state, StageState::Failed);
        if (c.prefix) {
            EXPECT_EQ(ending->message.rfind(c.message, 0), 0u) << ending->message;
            EXPECT_NE(ending->message.find(c.detail), std::string::npos) << ending->message;
            EXPECT_EQ(failed.message, ending->message);
            EXPECT_TRUE(
                logHas(log, std::string(stageName(c.failing)) + " failed: " + ending->message, LogLevel::Error));
        } else {
            EXPECT_EQ(ending->message, "Cancelled");
            EXPECT_EQ(failed.message, "Cancelled");
            EXPECT_TRUE(logHas(log, std::string(stageName(c.failing)) + " cancelled", LogLevel::Warning));
        }
        // Later stages never start.
        expectStatus(*pipeline, Stage::Train, StageState::NotRun, "Not run");
        if (c.failing == Stage::Frames) {
            expectStatus(*pipeline, Stage::Sparse, StageState::NotRun, "Not run");
            // The group set before the run survives in memory; the snapshot below makes the same
            // demand of project.json on disk.
            EXPECT_EQ(pipeline->project().groups.size(), 1u);
            EXPECT_EQ(pipeline->project().groups[0].name, "before");
        } else {
            expectStatus(*pipeline, Stage::Frames, StageState::Done, "4 frames");
        }
        EXPECT_FALSE(pipeline->activeStage().active);
        std::map<std::string, std::string> after = snapshot(p.path);
        if (c.failing == Stage::Sparse) std::erase_if(after, madeByFrames);
        EXPECT_EQ(after, before);
    }
}

// A run that needs COLMAP looks for it before its first stage: without it
// the run fails at once and makes no frames; frames alone need no COLMAP.
TEST_F(PipelineTest, ColmapIsLookedForBeforeTheFirstStage) {
    // The range runs from frames to training, so a search made only when the camera solve starts
    // would first spend time on frames. The failure is booked on the sparse stage, which needs the
    // program, and the frame stage stays untouched.
    const std::string missing =
        "COLMAP was not found. Download it from https://colmap.github.io and set its folder in Settings (or put "
        "colmap on PATH).";
    // Changed after the Pipeline was built, so the run has to read the settings as they are when
    // it starts.
    settings.colmapPath = "";
    // Lives until the end of the test, so that the second run, of frames alone, succeeds with
    // COLMAP still missing.
    const EmptySearchPath noColmap;
    const Project p = photoProject(4);
    pipeline->open(p);
    auto ending = watchEnding(*pipeline);
    ASSERT_TRUE(pipeline->run(Stage::Frames, Stage::Train));
    ASSERT_TRUE(ending->wait());
    EXPECT_FALSE(ending->ok);
    EXPECT_EQ(ending->message, missing);
    expectStatus(*pipeline, Stage::Frames, StageState::NotRun, "Not run");
    expectStatus(*pipeline, Stage::Sparse, StageState::Failed, missing);
    EXPECT_TRUE(logHas(log, "Sparse reconstruction failed: " + missing, LogLevel::Error));
    EXPECT_TRUE(fs::is_empty(framesDir(p.path)));

    ending = watchEnding(*pipeline);
    ASSERT_TRUE(pipeline->run(Stage::Frames, Stage::Frames));
    ASSERT_TRUE(ending->wait());
    EXPECT_TRUE(ending->ok) << ending->message;
    expectStatus(*pipeline, Stage::Frames, StageState::Done, "4 frames");
}

// What can refuse a run without running a stage refuses it before the
// first one: nothing is made and COLMAP never runs.
TEST_F(PipelineTest, RefusalsComeBeforeTheFirstStage) {
    // The fake is ready to solve everything, so a check that came too late would show as recorded
    // COLMAP calls or changed files.
    scriptSolve(4);
    const struct {
        const char* name;
        // Applied before the project is opened and before the snapshot; it may also place files in
        // the folder, as the checkpoint row does.
        std::function<void(Project&)> edit;
        Stage from;
        Stage failing;
        std::string message;
    } rows[] = {
        {"camera values COLMAP cannot take",
         [](Project& p) {
             p.knownIntrinsics = KnownIntrinsics{0, 0, 0, 0, "PINHOLE"};
         },
         Stage::Sparse, Stage::Sparse, "knownIntrinsics[0] takes a focal length above 0."},
        {"an input inside the project itself",
         [](Project& p) {
             p.inputs = {{p.path + "/frames", InputKind::Images}};
         },
         Stage::Frames, Stage::Frames, "/frames is, or lies inside, the VexaGrove project "},
        {"a resume with another technique",
         [](Project& p) {
             // The obstacle lies in the last stage while the run starts at the first. Found only
             // when training begins, it would cost the user the frames and the whole camera solve.
             p.training.continueFromCheckpoint = true;
             p.training.technique = gs::Technique::Vanilla;
             writeCheckpoint(checkpointPath(p.path), 50);
         },
         Stage::Frames, Stage::Train,
         "Cannot continue from output/checkpoint.vexa: it was trained with MCMC. Continue it with that technique, or "
         "train from the start."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Project p = photoProject(4, row.name);
        // A run that starts at the camera solve needs frames on disk, or it could be refused for
        // lacking them and not for the camera values.
        if (row.from == Stage::Sparse) writePhotos(framesDir(p.path), 4);
        row.edit(p);
        pipeline->open(p);
        const std::map<std::string, std::string> before = snapshot(p.path);
        auto ending = watchEnding(*pipeline);
        // The run is accepted and the refusal comes through the callback, unlike the false that
        // run() gives for a missing project or a bad stage.
        ASSERT_TRUE(pipeline->run(row.from, Stage::Train));
        ASSERT_TRUE(ending->wait());
        EXPECT_FALSE(ending->ok);
        EXPECT_NE(ending->message.find(row.message), std::string::npos) << ending->message;
        EXPECT_EQ(pipeline->stageStatus(row.failing).state, StageState::Failed);
        EXPECT_EQ(snapshot(p.path), before);
        EXPECT_TRUE(fake.steps().empty());
    }
}

// Cancelling a training run is no failure of the stage: the run ends with "Cancelled" and not ok,
// while the stage becomes Done because the scene so far was exported.
TEST_F(PipelineTest, CancelDuringTrainingStopsAndExports) {
    // Far more iterations than the test needs, so that the run cannot finish before it is
    // cancelled.
    const Project p = datasetProject(100000);
    pipeline->open(p);
    auto ending = watchEnding(*pipeline);
    ASSERT_TRUE(pipeline->run(Stage::Train, Stage::Train));
    // The stage shows a step only once training is under way, so the checks of progress and of the
    // visualizer below meet a working engine.
    ASSERT_TRUE(waitFor([&] { return pipeline->stageStatus(Stage::Train).message.rfind("Step ", 0) == 0; }, 120s));
    const StageStatus running = pipeline->stageStatus(Stage::Train);
    EXPECT_EQ(running.state, StageState::Running);
    EXPECT_GT(running.progress, 0.0f);
    EXPECT_LT(running.progress, 1.0f);
    EXPECT_EQ(pipeline->activeStage().stage, Stage::Train);
    EXPECT_TRUE(pipeline->activeStage().active);
    // The project's visualizer switch reaches the run at once.
    EXPECT_FALSE(engine.visualizerOn());
    pipeline->updateProject([](Project& open) { open.training.visualizerEnabled = true; });
    EXPECT_TRUE(engine.visualizerOn());

    pipeline->cancel();
    ASSERT_TRUE(ending->wait());
    EXPECT_FALSE(ending->ok);
    EXPECT_EQ(ending->message, "Cancelled");
    const TrainStatus status = engine.status();
    EXPECT_EQ(status.state, TrainState::Stopped);
    expectStatus(*pipeline, Stage::Train, StageState::Done,
                 "Stopped at step " + std::to_string(status.step) + ", exported", 1.0f);
    EXPECT_TRUE(fs::exists(plyPath(p.path)));
    EXPECT_FALSE(logHas(log, "Train Gaussians cancelled"));
}

// The project lock a run is given (the desktop's, a batch's) is held by its
// stages from the first to the run's end, on its own, by a cancel or by a
// failure: meanwhile another run (the command line, the MCP server) is refused.
TEST_F(PipelineTest, ARunHoldsItsProjectLockToItsEnd) {
    scriptSolve(4);
    // Keeps the camera solve busy long enough to probe the lock while COLMAP is at work; the
    // cancel then cuts the sleep short.
    fake.rule("feature_extractor")["sleepMs"] = 30000;
    fake.save();
    const auto inUse = [](const Project& p) {
        return "The project " + p.name + " (" + p.path +
               ") is in use by another VexaGrove run; wait for it to finish and try again.";
    };
    struct Held {
        const char* name;
        bool dataset;
        std::function<bool()> working;  // the run is at work in the stage to probe
        bool cancel;
    };
    const std::vector<Held> runs = {
        {"camera solve, after the frames", false, [&] { return fakeCalled("feature_extractor"); }, true},
        {"training", true, [&] { return pipeline->stageStatus(Stage::Train).message.rfind("Step ", 0) == 0; }, true},
        {"a run that ends on its own", true, [] { return true; }, false},
    };
    for (const Held& run : runs) {
        SCOPED_TRACE(run.name);
        // A run to be cancelled gets 100000 iterations so it cannot end early, and the one that
        // ends on its own gets 20.
        const Project p = run.dataset ? datasetProject(run.cancel ? 100000 : 20) : photoProject(4, "own");
        pipeline->open(p);
        auto ending = watchEnding(*pipeline);
        // The shared pointer is a temporary, so after this line nobody but the Pipeline keeps the
        // lock alive. Whether it is free later depends on the Pipeline alone.
        ASSERT_TRUE(pipeline->run(Stage::Frames, Stage::Train, std::make_shared<const ProjectLock>(p.path, p.name)));
        ASSERT_TRUE(waitFor(run.working, 120s));
        // Only a run that is still held up can be probed; the short one may be over before the
        // second lock is tried.
        if (run.cancel) {
            try {
                // This attempt comes from the same process as the run, so the lock has to keep out
                // a second holder there too, with the message meant for users.
                const ProjectLock commandLine(p.path, p.name);
                ADD_FAILURE() << "the lock was free while the run worked";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(e.what(), inUse(p));
            }
            pipeline->cancel();
        }
        ASSERT_TRUE(ending->wait());
        EXPECT_EQ(ending->ok, !run.cancel) << ending->message;
        // Taken as soon as the ending has arrived, so the run must have let go of the lock by
        // then. The temporary gives it back at the end of the statement.
        EXPECT_NO_THROW(ProjectLock(p.path, p.name)) << "free once the run ended";
    }

    // A run that fails lets it go too.
    fake.script["rules"] = nlohmann::json::array();
    scriptSolve(4);
    fake.rule("feature_extractor")["exit"] = 3;
    fake.save();
    const Project p = photoProject(4, "failing");
    pipeline->open(p);
    auto ending = watchEnding(*pipeline);
    ASSERT_TRUE(pipeline->run(Stage::Frames, Stage::Train, std::make_shared<const ProjectLock>(p.path, p.name)));
    ASSERT_TRUE(ending->wait());
    EXPECT_FALSE(ending->ok);
    EXPECT_NO_THROW(ProjectLock(p.path, p.name)) << "free once the run failed";
}

// What the Pipeline shows of a project's result is what its output folder
// keeps: a run's own figures, the earlier result after a stopped run that
// exported nothing, and the same once the project is opened again.
TEST_F(PipelineTest, TheShownResultIsTheOneTheOutputFolderKeeps) {
    // Compares three sources of a result: the engine's live figures, the result kept in the output
    // folder, and the training log after reopening. The first run of 20 steps supplies the figures
    // that all later checks go back to.
    const Project p = datasetProject(20);
    pipeline->open(p);
    EXPECT_EQ(pipeline->trainingResult().state, TrainState::Idle);
    auto ending = watchEnding(*pipeline);
    ASSERT_TRUE(pipeline->run(Stage::Train, Stage::Train));
    ASSERT_TRUE(ending->wait());
    const TrainStatus first = engine.status();
    ASSERT_EQ(first.state, TrainState::Done);
    ASSERT_TRUE(first.eval.has_value());
    const StageStatus done = pipeline->stageStatus(Stage::Train);
    // The tolerances leave room for a result read back from the log, where the figures are written
    // as rounded text; the step, the splat count and the path must match exactly.
    const auto expectFirst = [&](const TrainStatus& shown) {
        EXPECT_EQ(shown.step, 20);
        EXPECT_EQ(shown.totalSteps, 20);
        EXPECT_EQ(shown.splats, first.splats);
        ASSERT_TRUE(shown.eval.has_value());
        EXPECT_NEAR(shown.eval->psnr, first.eval->psnr, 1e-3);
        EXPECT_NEAR(shown.eval->ssim, first.eval->ssim, 1e-5);
        EXPECT_EQ(shown.outputPath, plyPath(p.path));
    };
    expectFirst(pipeline->trainingResult());

    // A longer run stopped before step 20 keeps the first run's files.
    pipeline->updateProject([](Project& q) { q.training.iterations = 100000; });
    ending = watchEnding(*pipeline);
    ASSERT_TRUE(pipeline->run(Stage::Train, Stage::Train));
    ASSERT_TRUE(waitFor(
        [&] {
            // Waits for at least one step, so the run has really begun, then pauses it. The check
            // that it stands below 20 guards the test's premise: this run must be shorter than the
            // one whose files it would replace.
            const TrainStatus s = engine.status();
            return s.state == TrainState::Training && s.step >= 1;
        },
        120s));
    engine.setPaused(true);
    ASSERT_TRUE(waitFor([&] { return engine.status().state == TrainState::Paused; }, 120s));
    ASSERT_LT(engine.status().step, 20);
    // A busy run shows its own figures; the output folder still holds the first run's.
    EXPECT_EQ(pipeline->trainingResult().state, TrainState::Paused);
    // While a run is active the two getters differ: trainingResult() follows the engine,
    // keptResult() stays with the files on disk.
    expectFirst(pipeline->keptResult());
    pipeline->cancel();
    ASSERT_TRUE(ending->wait());
    const TrainStatus stopped = engine.status();
    EXPECT_EQ(stopped.state, TrainState::Stopped);
    // Unlike the cancel that exports, this stop came before the step of the kept result, so
    // nothing is written. The stage is Failed, and its message names step 20 as what remains.
    EXPECT_TRUE(stopped.discarded);
    expectStatus(*pipeline, Stage::Train, StageState::Failed,
                 "Stopped at step " + std::to_string(stopped.step) +
                     ", nothing exported; the output folder keeps the result of step 20");
    expectFirst(pipeline->trainingResult());

    // Opened again, from the training log alone.
    pipeline->open(pipeline->project());
    expectStatus(*pipeline, Stage::Train, StageState::Done, done.message);
    expectFirst(pipeline->trainingResult());
    pipeline->close();
    EXPECT_EQ(pipeline->trainingResult().state, TrainState::Idle);
}

// Eight threads call run() at the same moment and just one may succeed. The winner is then held in
// COLMAP to show that the open project is locked against replacement, and its ending must be
// reported once.
TEST_F(PipelineTest, OneOfManySimultaneousStartsWins) {
    scriptSolve(4);
    fake.rule("feature_extractor")["sleepMs"] = 30000;
    fake.save();
    Project p = photoProject(1);
    writePhotos(framesDir(p.path), 4);
    pipeline->open(p);
    auto ending = watchEnding(*pipeline);

    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::atomic<int> wins{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            // Each thread reports in and then spins until all eight are there, so the calls to
            // run() fall as close together as possible.
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            if (pipeline->run(Stage::Sparse, Stage::Sparse)) wins.fetch_add(1);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wins.load(), 1);
    EXPECT_TRUE(pipeline->isRunning());

    // The open project cannot be replaced or closed meanwhile.
    ASSERT_TRUE(waitFor([&] { return fakeCalled("feature_extractor"); }));
    for (auto attempt : {std::function<void()>([&] { pipeline->open(photoProject(1, "other")); }),
                         std::function<void()>([&] { pipeline->close(); })}) {
        try {
            attempt();
            ADD_FAILURE() << "accepted during a run";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), kBusy);
        }
    }
    // The refused open() and close() must leave the project and the running stage as they were.
    EXPECT_EQ(pipeline->project().path, p.path);
    EXPECT_EQ(pipeline->stageStatus(Stage::Sparse).state, StageState::Running);

    pipeline->cancel();
    ASSERT_TRUE(ending->wait());
    EXPECT_EQ(ending->calls, 1);
    EXPECT_EQ(ending->message, "Cancelled");
}

// Holds the completion callback open with a gate and replaces it from another thread meanwhile.
// The assignment may not wait for the running callback, and what that callback captured must live
// until it returns.
TEST_F(PipelineTest, CompletionMayBeReplacedWhileItRuns) {
    pipeline->open(photoProject(1));
    struct Gate {
        std::atomic<bool> entered{false};
        std::atomic<bool> release{false};
        std::atomic<int> calls{0};
    };
    // Shared ownership: the callback holds its own copy, so the gate outlives the test's
    // reference, which is dropped further down.
    auto gate = std::make_shared<Gate>();
    pipeline->completion = [gate](bool ok, const std::string& message) {
        gate->entered.store(true);
        while (!gate->release.load()) std::this_thread::sleep_for(1ms);
        // Still inside after being replaced: what it captured is alive.
        if (ok && message == "Done") gate->calls.fetch_add(1);
    };
    // The reversed range contains no stage, so the run ends at once with "Done" and leads straight
    // to the callback.
    ASSERT_TRUE(pipeline->run(Stage::Train, Stage::Frames));
    ASSERT_TRUE(waitFor([&] { return gate->entered.load(); }));
    // The callback is still inside its loop here, so a run must count as over before its
    // completion is called.
    EXPECT_FALSE(pipeline->isRunning());

    // Replacing it does not wait for the running callback.
    auto second = std::make_shared<std::atomic<int>>(0);
    // Assigned on another thread so that a blocking assignment can be timed; done here, it would
    // hang the test, because the gate opens only afterwards.
    auto replaced = std::async(std::launch::async, [&] {
        pipeline->completion = [second](bool, const std::string&) { second->fetch_add(1); };
    });
    const bool quick = replaced.wait_for(5s) == std::future_status::ready;
    // Opened before the result is checked, so that even a slow assignment and the first callback
    // can finish and the test ends with a message.
    gate->release.store(true);
    replaced.wait();
    EXPECT_TRUE(quick) << "assigning the callback waited for the running one";
    gate.reset();

    ASSERT_TRUE(pipeline->run(Stage::Train, Stage::Frames));  // joins the first run's worker
    ASSERT_TRUE(waitFor([&] { return second->load() == 1; }));
    // Destroying the Pipeline has to finish its worker. The count read afterwards shows that the
    // replacement was called for the second run only, with no late call.
    pipeline.reset();
    EXPECT_EQ(second->load(), 1);
}

}  // namespace
}  // namespace vexa

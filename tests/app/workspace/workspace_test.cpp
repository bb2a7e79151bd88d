// The workspace drawn headless over a real Pipeline and Engine: a project of
// rendered photos goes through its three stages from the cards' buttons, with
// COLMAP played by the scripted fake.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "app/app.h"
#include "app/kit/widgets.h"
#include "app/workspace/viewport.h"
#include "fake_colmap.h"
#include "gpu_app.h"
#include "gs/vk_context.h"
#include "imgui_harness.h"
#include "open_fixtures.h"
#include "pipeline/engine.h"
#include "pipeline/pipeline.h"
#include "project/project.h"
#include "project/project_layout.h"
#include "project/project_lock.h"
#include "support/batch_queue_probe.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

class WorkspaceSession : public ::testing::Test {
protected:
    test::TempFolder dir;
    test::FakeColmap fake;
    std::unique_ptr<App> app;
    std::unique_ptr<test::ImGuiHarness> ui;
    std::function<void()> draw = [this] { app->drawWorkspace(); };

    void SetUp() override {
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        scriptSolve();
        app = std::make_unique<App>();
        app->settings().colmapPath = test::FakeColmap::program();
        app->tools().colmap = app->settings().colmapPath;
        test::startEngines(*app);
        ui = std::make_unique<test::ImGuiHarness>(ImVec2(1280, 860));
    }
    void TearDown() override {
        ui.reset();
        test::stopEngines(*app);
        app.reset();
    }

    // The mapper "finds" the capture's true model and the undistorter hands
    // back the capture itself as the dataset.
    void scriptSolve() {
        fake.help("feature_extractor", {"--SiftExtraction.use_gpu --SiftExtraction.max_image_size "
                                        "--SiftExtraction.max_num_features --database_path"});
        fake.help("mapper", {"--database_path"});
        fake.help("exhaustive_matcher", {"--database_path --SiftMatching.use_gpu"});
        fake.help("sequential_matcher", {"--database_path --SiftMatching.use_gpu"});
        fs::create_directories(dir / "solved/models/0");
        fs::copy(std::string(VEXA_WORKSPACE_CAPTURE) + "/sparse/0", dir / "solved/models/0");
        fs::copy(VEXA_WORKSPACE_CAPTURE, dir / "solved/undistorted", fs::copy_options::recursive);
        fake.rule("mapper")["copy"] = {{{"from", dir / "solved/models"}, {"toArg", "--output_path"}}};
        fake.rule("image_undistorter")["copy"] = {{{"from", dir / "solved/undistorted"}, {"toArg", "--output_path"}}};
        fake.save();
    }

    Project openPhotoProject() {
        const std::string photos = std::string(VEXA_WORKSPACE_CAPTURE) + "/images";
        Project p = Project::create({{photos, InputKind::Images}}, dir / "projects", photos);
        p.training.technique = gs::Technique::MCMC;
        p.training.iterations = 30000;  // ended by Stop
        p.training.splatBudget = 1500;
        p.training.numDownscales = 1;
        p.save();
        app->pipeline()->open(p);
        return p;
    }

    // Draws frames until `done`; false when it stays false for two minutes.
    bool drawUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            ui->frame(draw);
        }
        ui->frames(3, draw);  // overlays settle a frame after they appear
        return true;
    }

    // Whether a drawn run is exactly `text`.
    bool hasRun(const std::string& text) {
        for (const test::DrawnText& run : ui->texts())
            if (run.text == text) return true;
        return false;
    }

    // Centre of the n-th drawn run whose text is exactly `text`.
    ImVec2 nthText(const std::string& text, int n) {
        for (const test::DrawnText& run : ui->texts())
            if (run.text == text && n-- == 0) return run.center();
        ADD_FAILURE() << "no " << text << " in\n" << ui->allText();
        return ImVec2(-1, -1);
    }

    std::string cardWindow(const char* card) {
        return test::ImGuiHarness::childWindow(
            test::ImGuiHarness::childWindow(test::ImGuiHarness::hostWindow(), "##sidebar"), card);
    }

    // Clicks the item `path` of the card `card`.
    void clickItem(const char* card, const std::vector<std::string>& path) {
        const std::string window = cardWindow(card);
        const auto rect = ui->itemRect(window, test::ImGuiHarness::id(window, path), draw);
        ASSERT_TRUE(rect.has_value()) << card << "\n" << ui->allText();
        ui->click(rect->GetCenter(), draw);
    }

    // Stop came up under the pointer, where Train was: it takes clicks a
    // moment later.
    void settle() { ui->frames(static_cast<int>(ui::kSettleSeconds * 60) + 1, draw); }

    // Opens the training card's drawer and flips its "Export .splat" switch.
    void toggleExportSplat() {
        if (!app->workspace.trainingDrawerOpen) ui->click(nthText("Settings", 2), draw);
        ASSERT_TRUE(app->workspace.trainingDrawerOpen);
        clickItem("##train", {"train", "Export .splat", "##t"});
    }

    StageState stageState(Stage stage) { return app->pipeline()->stageStatus(stage).state; }
};

ino_t fileIdentity(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST_F(WorkspaceSession, ThreeStagesFromTheCards) {
    const Project project = openPhotoProject();
    ui->frames(3, draw);
    EXPECT_TRUE(ui->hasText("Import and normalise images")) << ui->allText();
    EXPECT_TRUE(ui->hasText("COLMAP structure-from-motion"));
    EXPECT_TRUE(ui->hasText("The reconstruction appears here"));
    EXPECT_TRUE(ui->hasText("once a stage has run."));

    // The sparse "Run" does nothing before frames were counted.
    ui->click(nthText("Run", 1), draw);
    EXPECT_FALSE(app->pipeline()->isRunning());

    // One settings edit writes project.json once.
    const std::string json = projectJsonPath(project.path);
    const ino_t before = fileIdentity(json);
    toggleExportSplat();
    const ino_t after = fileIdentity(json);
    EXPECT_NE(after, before);
    EXPECT_TRUE(Project::load(project.path).training.exportSplat);
    ui->frames(5, draw);
    EXPECT_EQ(fileIdentity(json), after);
    // Room for the output card below.
    ui->click(nthText("Settings", 2), draw);
    ASSERT_FALSE(app->workspace.trainingDrawerOpen);
    app->workspace.ingestDrawerOpen = false;

    ui->click(nthText("Run", 0), draw);
    ASSERT_TRUE(drawUntil([&] {
        return stageState(Stage::Frames) == StageState::Done && app->workspace.extractedFrames == 8;
    })) << app->pipeline()->stageStatus(Stage::Frames).message;
    EXPECT_TRUE(ui->hasText("8 frames ready · COLMAP")) << ui->allText();
    EXPECT_TRUE(ui->hasText("Run the sparse reconstruction next."));

    ui->click(nthText("Run", 1), draw);
    ASSERT_TRUE(drawUntil([&] {
        return stageState(Stage::Sparse) == StageState::Done && app->workspace.sparseImageCount == 8 &&
               app->engine()->sceneInfo().kind == SceneKind::SparsePoints;
    })) << app->pipeline()->stageStatus(Stage::Sparse).message;
    EXPECT_TRUE(ui->hasText("8 images · ")) << ui->allText();
    EXPECT_FALSE(hasRun("Splat"));  // no chips without a trained scene

    ui->click(nthText("Train", 0), draw);
    ASSERT_TRUE(drawUntil([&] {
        const TrainStatus s = app->engine()->status();
        return s.state == TrainState::Training && s.step > 0;
    })) << app->pipeline()->stageStatus(Stage::Train).message;
    EXPECT_TRUE(ui->hasText("Iteration"));
    EXPECT_TRUE(ui->hasText("Training"));

    clickItem("##train", {"##pause"});
    ASSERT_TRUE(drawUntil([&] { return app->engine()->status().state == TrainState::Paused; }));
    EXPECT_TRUE(ui->hasText("Paused at iteration")) << ui->allText();
    // Paused, the window may go idle, and the status bar says why.
    EXPECT_TRUE(app->busy());
    EXPECT_FALSE(app->working());
    const TrainStatus paused = app->engine()->status();
    EXPECT_EQ(app->statusText(), "Training paused · iteration " + std::to_string(paused.step) + " of 30000 · 0%");
    clickItem("##train", {"##pause"});
    ASSERT_TRUE(drawUntil([&] { return app->engine()->status().state == TrainState::Training; }));
    EXPECT_TRUE(app->working());
    EXPECT_EQ(app->statusText().rfind("Training · iteration ", 0), 0u) << app->statusText();
    settle();
    clickItem("##train", {"##stop"});
    ASSERT_TRUE(drawUntil([&] { return !app->engine()->isBusy() && !app->pipeline()->isRunning(); }));
    EXPECT_EQ(app->engine()->status().state, TrainState::Stopped);
    for (const char* file : {"scene.ply", "checkpoint.vexa", "training.log"})
        EXPECT_TRUE(ui->hasText(file)) << file << "\n" << ui->allText();
    EXPECT_TRUE(hasRun("Sparse") && hasRun("Splat"));  // both a model and a splat: the chips
    EXPECT_EQ(app->engine()->sceneInfo().kind, SceneKind::Trained);

    // "View" on the checkpoint sticks: the next frames do not go back to scene.ply.
    const std::string checkpoint = checkpointPath(project.path);
    clickItem("##output", {checkpoint, "View"});
    ASSERT_TRUE(drawUntil([&] {
        const Engine::SceneInfo scene = app->engine()->sceneInfo();
        return !app->engine()->loadingScene.load() && scene.kind == SceneKind::SplatFile;
    }));
    ui->frames(5, draw);
    EXPECT_EQ(app->workspace.viewportKey, "ply:" + checkpoint);
    EXPECT_EQ(app->engine()->sceneInfo().name, checkpoint);
}

// The desktop's stages take the project's lock as the command line's runs
// do: one started while another run holds it is refused with the lock's
// sentence in the error box, and one of its own holds it to its end.
TEST_F(WorkspaceSession, StagesTakeTheProjectLock) {
    const Project project = openPhotoProject();
    ui->frames(3, draw);
    const std::string inUse = "The project " + project.name + " (" + project.path +
                              ") is in use by another VexaGrove run; wait for it to finish and try again.";
    const auto stageState = [&](Stage stage) { return app->pipeline()->stageStatus(stage).state; };
    ui->click(nthText("Run", 0), draw);
    ASSERT_TRUE(drawUntil(
        [&] { return stageState(Stage::Frames) == StageState::Done && app->workspace.extractedFrames == 8; }));

    fake.rule("feature_extractor")["sleepMs"] = 30000;
    fake.save();
    const auto extracting = [&] {
        for (const auto& args : fake.steps())
            if (args[0] == "feature_extractor") return true;
        return false;
    };
    {
        const ProjectLock commandLine(project.path, project.name);
        ui->click(nthText("Run", 1), draw);
        EXPECT_EQ(app->dialogs.errorTitle, kRunFailed);
        EXPECT_EQ(app->dialogs.errorText, inUse);
        EXPECT_FALSE(app->pipeline()->isRunning());
        EXPECT_EQ(stageState(Stage::Sparse), StageState::NotRun);
    }
    app->dialogs.errorText.clear();

    ui->click(nthText("Run", 1), draw);
    ASSERT_TRUE(drawUntil(extracting));
    try {
        const ProjectLock commandLine(project.path, project.name);
        ADD_FAILURE() << "the lock was free while the camera solve ran";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), inUse);
    }
    app->pipeline()->cancel();
    ASSERT_TRUE(drawUntil([&] { return !app->pipeline()->isRunning(); }));
    EXPECT_NO_THROW(ProjectLock(project.path, project.name)) << "free once the run ended";
    EXPECT_TRUE(app->dialogs.errorText.empty()) << app->dialogs.errorText;
}

// A batch item that trains a reconstruction starts its run before the
// workspace's next frame shows its project: the figures of that run are
// still there when it ends, for the item's note, the card and the status bar.
TEST_F(WorkspaceSession, ABatchItemTrainedFromAReconstructionKeepsItsFigures) {
    ui->frames(3, draw);
    {
        const BatchQueue::Contents queue = app->batch().contents();
        queue.destination = (dir / "batch").string();
        BatchItem item;
        item.colmapImport = VEXA_WORKSPACE_CAPTURE;
        item.training.iterations = 20;
        item.training.splatBudget = 1500;
        item.training.numDownscales = 1;
        queue.items = {item};
    }
    app->batch().start(*app->pipeline(), *app->engine(), app->log());
    // A slow frame: the run is under way before the workspace draws again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!app->engine()->isBusy() && app->batch().isRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(app->engine()->isBusy());
    ASSERT_TRUE(drawUntil([&] { return !app->batch().isRunning(); }));

    const TrainStatus kept = app->pipeline()->keptResult();
    ASSERT_GT(kept.splats, 0u);
    ASSERT_TRUE(kept.eval.has_value());
    const std::string result = formatSplats(kept.splats);
    {
        const BatchQueue::Contents queue = app->batch().contents();
        ASSERT_EQ(queue.items.size(), 1u);
        EXPECT_EQ(queue.items[0].note, result + " - PSNR " + psnrText(kept.eval->psnr) + " dB");
    }
    EXPECT_EQ(app->pipeline()->stageStatus(Stage::Train).message, result + ", PSNR " + psnrText(kept.eval->psnr));
    EXPECT_EQ(app->engine()->status().splats, kept.splats);
    EXPECT_EQ(app->statusText(), "Trained · " + result + ", PSNR " + psnrText(kept.eval->psnr));
}

TEST_F(WorkspaceSession, PanelsAreReadOnlyDuringABatch) {
    const Project project = openPhotoProject();
    ui->frames(3, draw);
    const ino_t before = fileIdentity(projectJsonPath(project.path));
    BatchQueueProbe::setRunning(app->batch(), true);
    toggleExportSplat();
    ui->frames(2, draw);
    BatchQueueProbe::setRunning(app->batch(), false);
    EXPECT_EQ(fileIdentity(projectJsonPath(project.path)), before);
    EXPECT_FALSE(Project::load(project.path).training.exportSplat);
    EXPECT_FALSE(app->pipeline()->project().training.exportSplat);
}

TEST_F(WorkspaceSession, ADragIsWrittenOnceWhenLetGo) {
    Project p = Project::create({{dir / "clip.mp4", InputKind::Video}}, dir / "projects", dir / "clip.mp4");
    app->pipeline()->open(p);
    ui->frames(3, draw);
    const std::string json = projectJsonPath(p.path);
    const ino_t before = fileIdentity(json);
    const double threshold = p.ingest.blurThreshold;

    const std::string window = cardWindow("##ingest");
    const auto slider = ui->itemRect(window, test::ImGuiHarness::id(window, {"ingest", "Threshold", "##s"}), draw);
    ASSERT_TRUE(slider.has_value()) << ui->allText();
    const ImVec2 from = slider->GetCenter();
    ui->mouseMove(from);
    ui->frame(draw);
    ui->mouseDown();
    for (int step = 1; step <= 6; ++step) {
        ui->mouseMove(ImVec2(from.x + 8 * step, from.y));
        ui->frame(draw);
        EXPECT_EQ(fileIdentity(json), before) << "written while held";
    }
    // The dragged value is shown while held, not the Pipeline's.
    EXPECT_EQ(app->pipeline()->project().ingest.blurThreshold, threshold);
    ui->mouseUp();
    ui->frame(draw);
    const ino_t after = fileIdentity(json);
    EXPECT_NE(after, before);
    EXPECT_GT(Project::load(p.path).ingest.blurThreshold, threshold);
    ui->frames(3, draw);
    EXPECT_EQ(fileIdentity(json), after);
}

// A project opened again shows the figures of the run whose files its output
// folder holds, read back from its training log: not those of a later run
// that was stopped and exported nothing.
TEST_F(WorkspaceSession, AReopenedProjectShowsTheResultItsOutputFolderHolds) {
    const Project project = openPhotoProject();
    app->closeProject();
    fs::create_directories(outputDir(project.path));
    gs::writePly(plyPath(project.path), test::oneSplat(), "");
    std::ofstream(trainingLogPath(project.path)) << "==== 2024-03-05 09:07:03  photos\n"
                                                    "result      Done\n"
                                                    "technique   MCMC\n"
                                                    "steps       2000 of 2000\n"
                                                    "splats      7536 (budget 8000)\n"
                                                    "duration    44 s (22 ms/step)\n"
                                                    "held-out    PSNR 22.04 dB, SSIM 0.812, L1 0.03 over 3 views\n"
                                                    "device      dev\n"
                                                    "scene       "
                                                 << plyPath(project.path)
                                                 << "\n\n"
                                                    "==== 2024-03-05 10:00:00  photos\n"
                                                    "result      Stopped\n"
                                                    "technique   MCMC\n"
                                                    "steps       1023 of 30000\n"
                                                    "splats      6100\n"
                                                    "held-out    PSNR 20.88 dB, SSIM 0.653, L1 0.05 over 3 views\n"
                                                    "device      dev\n\n";
    app->openProjectFolder(project.path);
    ASSERT_TRUE(app->dialogs.errorText.empty()) << app->dialogs.errorText;
    ui->frames(3, draw);
    EXPECT_TRUE(hasRun("22.04 dB")) << ui->allText();
    EXPECT_TRUE(hasRun("0.812"));
    EXPECT_TRUE(hasRun("2,000"));  // the Train card's iteration
    EXPECT_TRUE(hasRun("22.0"));   // and its ms/step, the run's mean
    EXPECT_FALSE(ui->hasText("20.88"));
    EXPECT_TRUE(ui->hasText("7,536 splats, PSNR 22.04"));
    EXPECT_EQ(app->statusText(), "Trained · 7,536 splats, PSNR 22.04");
}

// A run stopped before the step of the kept result exports nothing: the
// cards and the viewport go back to the result and scene on disk.
TEST_F(WorkspaceSession, AStoppedRunThatExportedNothingLeavesTheKeptResultOnScreen) {
    Project project = Project::createForDataset(VEXA_WORKSPACE_CAPTURE, dir / "projects");
    project.training.iterations = 20;
    project.training.splatBudget = 1500;
    project.training.numDownscales = 1;
    project.save();
    app->pipeline()->open(project);
    ui->frames(3, draw);
    ui->click(nthText("Train", 0), draw);
    ASSERT_TRUE(drawUntil([&] { return app->pipeline()->stageStatus(Stage::Train).state == StageState::Done; }))
        << app->pipeline()->stageStatus(Stage::Train).message;
    const TrainStatus kept = app->engine()->status();
    ASSERT_TRUE(kept.eval.has_value());
    char psnr[32];
    std::snprintf(psnr, sizeof psnr, "%.2f dB", double(kept.eval->psnr));

    app->pipeline()->updateProject([](Project& p) { p.training.iterations = 30000; });
    ui->click(nthText("Train", 0), draw);
    ASSERT_TRUE(drawUntil([&] {
        const TrainStatus s = app->engine()->status();
        return s.state == TrainState::Training && s.step >= 1;
    }));
    app->engine()->setPaused(true);
    ASSERT_TRUE(drawUntil([&] { return app->engine()->status().state == TrainState::Paused; }));
    ASSERT_LT(app->engine()->status().step, 20);
    // Stop says it exports nothing here.
    const std::string card = cardWindow("##train");
    const auto stop = ui->itemRect(card, test::ImGuiHarness::id(card, {"##stop"}), draw);
    ASSERT_TRUE(stop.has_value());
    ui->hover(stop->GetCenter(), static_cast<float>(ui::kSettleSeconds), draw);
    EXPECT_TRUE(ui->hasText("Stop. Until this run passes step 20, nothing is exported")) << ui->allText();
    clickItem("##train", {"##stop"});
    ASSERT_TRUE(drawUntil([&] {
        const Engine::SceneInfo scene = app->engine()->sceneInfo();
        return !app->pipeline()->isRunning() && !app->engine()->loadingScene.load() &&
               scene.kind == SceneKind::SplatFile;
    }));
    const TrainStatus stopped = app->engine()->status();
    EXPECT_TRUE(stopped.discarded);
    EXPECT_EQ(app->engine()->sceneInfo().name, plyPath(project.path));
    EXPECT_EQ(app->engine()->sceneInfo().count, kept.splats);
    EXPECT_TRUE(hasRun(psnr)) << psnr << "\n" << ui->allText();
    EXPECT_TRUE(hasRun("20"));  // the Train card's iteration: the kept run's
    // The Train card's subtitle, wrapped.
    EXPECT_TRUE(ui->hasText("Stopped at step " + std::to_string(stopped.step) + ", nothing exported;"))
        << ui->allText();
    EXPECT_TRUE(ui->hasText("the result of step 20"));
    EXPECT_EQ(stageState(Stage::Train), StageState::Failed);
}

}  // namespace
}  // namespace vexa

// Opening through the App: what each drop does to the open project, on a
// real Pipeline and Engine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../pipeline/engine_fixture.h"
#include "app/kit/ui_theme.h"
#include "app_probe.h"
#include "fake_colmap.h"
#include "fake_tools.h"
#include "open_fixtures.h"
#include "pipeline/pipeline.h"
#include "project/project.h"
#include "project/project_layout.h"
#include "scene/image_files.h"
#include "screens_fixture.h"

namespace vexa {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Building the Engine's kernels costs seconds: one for the program.
Engine& sharedEngine() {
    // Constructed before the Engine that refers to it. The Engine itself is never deleted, as each
    // test only borrows it.
    static LogStore log(100);
    static Engine* engine = new Engine(testing::gpu(), log);
    return *engine;
}

// Lends the shared Engine to each test's App and takes it back afterwards. Between the two, tests
// drive the App directly, or draw its screens through the harness and read the text; work on other
// threads is waited for by polling.
class OpenApp : public test::ScreensTest {
protected:
    OpenApp() {
        AppProbe::lendEngine(*app, sharedEngine());
        project = Project::create({{drop / "photos", InputKind::Images}}, drop / "projects", drop / "photos");
    }
    ~OpenApp() override {
        // A batch that was started ends before its Pipeline goes.
        app->batch().requestStop();
        // Cancelling is repeated because the worker may start another run between one cancel and
        // the next check.
        while (app->batch().isRunning()) {
            app->pipeline()->cancel();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        app->batch().stopAndWait();  // joins the ended worker
        // Only after the worker has been joined, since a running batch could still use the Engine.
        // The scene is cleared last so that it doesn't reach the next test.
        AppProbe::takeEngineBack(*app);
        sharedEngine().clearScene();
    }

    // Gives "" when no project is open, which spares the callers a check before project().
    std::string openedPath() { return app->pipeline()->hasProject() ? app->pipeline()->project().path : ""; }

    test::DropFolder drop;
    Project project;
};

struct DropCase {
    const char* name;
    // Names inside the drop folder, all dropped together in one call.
    std::vector<std::string> rels;
    std::string error;  // start of the error text; "" for the loader's own message
};

TEST_F(OpenApp, AFailedDropLeavesTheOpenProjectAlone) {
    const std::vector<DropCase> cases = {
        {"broken PLY", {"broken.ply"}, "This scene file cannot be read."},
        {"broken checkpoint", {"broken.vexa"}, "This scene file cannot be read."},
        {"missing", {"photos", "gone"}, "No such file or folder:\n"},
        {"unreadable", {"loop-a"}, "No such file or folder:\n"},
        {"folder without media", {"empty"}, "VexaGrove cannot open this."},
        {"damaged project", {"damaged"}, ""},
        {"unreadable video", {"zero.mp4"}, "This video cannot be read."},
    };
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from the open project again, whatever the previous drop did.
        app->openProjectFolder(project.path);
        ASSERT_EQ(openedPath(), project.path) << app->dialogs.errorText;
        // What is found after the drop must come from the drop, not from opening the project.
        app->dialogs.errorText.clear();
        std::vector<std::string> paths;
        for (const std::string& rel : c.rels) paths.push_back(drop / rel);
        app->openPaths(paths);
        EXPECT_FALSE(app->dialogs.errorText.empty());
        // An empty text means that the wording isn't checked, only that there was an error.
        if (!c.error.empty()) {
            EXPECT_THAT(app->dialogs.errorText, StartsWith(c.error));
        }
        EXPECT_EQ(openedPath(), project.path);
        // A scene file that fails to load must not be left behind as the viewed one.
        EXPECT_TRUE(app->workspace.viewedScene.empty());
    }
    // No project folder was made beside the video.
    for (const auto& entry : std::filesystem::directory_iterator(drop.root()))
        EXPECT_EQ(entry.path().filename().string().find("_vexagrove"), std::string::npos) << entry.path();
    // A path named on the command line or chosen was not dropped; the
    // error still names it and says why.
    app->openPaths({drop / "empty"}, false);
    // With false as the second argument the advice speaks of opening, not of dropping.
    EXPECT_THAT(app->dialogs.errorText, StartsWith("VexaGrove cannot open this. Open a folder of images"));
    // The / binds tighter than the +, so the folder's full path stands in the middle of the
    // expected ending.
    EXPECT_THAT(app->dialogs.errorText, EndsWith(".ply scene.\n\nThe folder " + drop / "empty" + " is empty."));
}

TEST_F(OpenApp, AFailedShowInFolderIsLoggedAndShownInTheStatusBar) {
    test::FakeTools tools;
    tools.answer("xdg-open", "", 3);  // no file manager
    app->openProjectFolder(project.path);
    ASSERT_EQ(openedPath(), project.path) << app->dialogs.errorText;
    app->reveal(project.path);
    // The report arrives some time after reveal() returns, so it is polled for. The deadline only
    // bounds a failing run; the loop ends as soon as the text appears.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (app->statusText().find("Could not show") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // No frames are drawn in this loop, so the reports have to be collected by hand before
        // statusText() can show them.
        app->collectReports();
    }
    const std::string expected = "Could not show " + project.path + " in the file manager: xdg-open exited with code 3";
    EXPECT_EQ(app->statusText(), expected);
    // A warning here, where the status bar shows it; the home screen's error box goes with an
    // error instead.
    EXPECT_TRUE(testing::logHas(app->log(), expected, LogLevel::Warning));
    // It goes after its seconds, however few frames the idle window drew meanwhile.
    std::this_thread::sleep_for(StatusBarState::kNoticeShown + std::chrono::milliseconds(100));
    // A single frame after the wait has to be enough to remove the notice, as its life is measured
    // in time and not in frames.
    ui.frame(home());
    EXPECT_NE(app->statusText(), expected);
}

// The home screen has no status bar: there a failed "Show in folder" (About's
// "Show Licenses.txt" and "Program folder") opens the error box over About.
TEST_F(OpenApp, AFailedShowInFolderOnTheHomeScreenOpensTheErrorBox) {
    test::FakeTools tools;
    tools.answer("xdg-open", "", 3);
    // About is open first, so that the error box has to appear on top of another dialog.
    app->dialogs.showAbout = true;
    ui.frames(2, home());
    app->reveal(project.path);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits on the error text, as no project is open and the status bar isn't used.
    while (app->dialogs.errorText.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        app->collectReports();  // as each frame does
    }
    const std::string expected = "Could not show " + project.path + " in the file manager: xdg-open exited with code 3";
    EXPECT_EQ(app->dialogs.errorText, expected);
    // The box is drawn only after the text is set, and gets a few frames to settle before its
    // words are read.
    ui.frames(3, home());
    EXPECT_TRUE(ui.hasText("xdg-open exited with code 3")) << ui.allText();
    EXPECT_TRUE(ui.hasText("File manager error"));  // the box says what failed
    EXPECT_FALSE(ui.hasText("Pipeline"));
    EXPECT_TRUE(ui.hasText("HOW IT WORKS"));
    EXPECT_TRUE(testing::logHas(app->log(), expected, LogLevel::Error));
}

// One App takes all the drops in turn, so every step also checks that the previous project or
// scene gives way.
TEST_F(OpenApp, DropsOpenProjectsDatasetsMediaAndScenes) {
    app->openPaths({project.path + "/project.json"});
    EXPECT_EQ(openedPath(), project.path) << app->dialogs.errorText;
    EXPECT_EQ(app->settings().recentProjects.front(), project.path);

    app->openPaths({drop / "colmap"});
    ASSERT_TRUE(app->pipeline()->hasProject()) << app->dialogs.errorText;
    EXPECT_EQ(app->pipeline()->project().externalDataset, drop / "colmap");

    // Otherwise "Opened project " would already be in the log from the drops above.
    app->log().clear();
    app->openPaths({drop / "mixed"});
    ASSERT_TRUE(app->pipeline()->hasProject()) << app->dialogs.errorText;
    // The folder's image and its video become separate sources of a single project.
    EXPECT_EQ(app->pipeline()->project().inputs.size(), 2u);
    EXPECT_TRUE(testing::logHas(app->log(), "walk.mov: video"));
    EXPECT_TRUE(testing::logHas(app->log(), "Found 2 sources in 1 selection"));
    EXPECT_TRUE(testing::logHas(app->log(), "Created project "));
    EXPECT_TRUE(testing::logHas(app->log(), "Opened project "));

    // Viewing a scene file closes the project, and the upper-case ending is accepted.
    app->openPaths({drop / "Scene.PLY"});
    EXPECT_FALSE(app->pipeline()->hasProject());
    EXPECT_EQ(app->workspace.viewedScene, drop / "Scene.PLY");
    EXPECT_TRUE(app->dialogs.errorText.empty()) << app->dialogs.errorText;

    app->closeProject();
    EXPECT_TRUE(app->workspace.viewedScene.empty());
}

// Compares the batch window's buttons before and during a run of the user's own, then clicks a
// faded one to show that it does nothing.
TEST_F(OpenApp, NoBatchStartsWhileThePipelineRuns) {
    {
        // The variable is not read: it holds the batch's contents for this thread until the block
        // ends. It must be gone before the frames below, which draw the same items.
        const BatchQueue::Contents locked = app->batch().contents();
        BatchItem done, waiting;
        done.sources = waiting.sources = {{drop / "photos", InputKind::Images}};
        done.selection = drop / "photos";
        waiting.selection = drop / "mixed";
        // One finished item and one still in its initial state, so that both "Re-run All" and
        // "Start" have something to act on.
        done.state = BatchItemState::Finished;
        app->batch().items = {done, waiting};
        app->batch().destination = drop / "out";
    }
    app->dialogs.showBatchWindow = true;
    ui.frames(3, dialogs());
    // Both buttons work while the pipeline is idle, so fading later can only be due to the run.
    EXPECT_FALSE(test::faded(ui, "Start"));
    EXPECT_FALSE(test::faded(ui, "Re-run All"));

    // A camera solve of the user's own that takes long.
    test::FakeColmap fake;
    // 30 seconds, far longer than the checks need, so the run can't end by itself while they are
    // made.
    fake.rule("feature_extractor")["sleepMs"] = 30000;
    fake.save();
    app->settings().colmapPath = test::FakeColmap::program();
    gs::ImageRGB image;
    image.width = 64;
    image.height = 48;
    // Plain grey, 64 * 48 pixels of 3 bytes, or 9216 bytes. The fake solver needs files to be
    // there, not anything to see in them.
    image.pixels.assign(64 * 48 * 3, 128);
    // Written straight into the frames folder, so that the solve can run without extracting frames
    // first.
    std::filesystem::create_directories(framesDir(project.path));
    for (const char* name : {"/a.jpg", "/b.jpg", "/c.jpg"})
        ASSERT_TRUE(gs::saveJpeg(framesDir(project.path) + name, image, 90));
    app->openProjectFolder(project.path);
    // First and last stage are the same, so nothing is trained after the solve.
    ASSERT_TRUE(app->pipeline()->run(Stage::Sparse, Stage::Sparse));
    ui.frames(2, dialogs());
    ASSERT_TRUE(app->pipeline()->isRunning()) << app->pipeline()->stageStatus(Stage::Sparse).message;
    EXPECT_TRUE(test::faded(ui, "Start"));
    EXPECT_TRUE(test::faded(ui, "Re-run All"));
    // Clicks where the label is drawn, so a button that only looked faded would start the batch.
    ui.click(ui.textCenter("Re-run All"), dialogs());
    EXPECT_FALSE(app->batch().isRunning());
    {
        const BatchQueue::Contents locked = app->batch().contents();
        // A re-run would have taken the finished item out of this state, even if the batch then
        // failed to start.
        EXPECT_EQ(app->batch().items[0].state, BatchItemState::Finished) << "nothing was reset";
    }
    // Cancelling only asks for the end, so the test waits for it: the fake solver belongs to this
    // test and goes before the fixture's destructor runs.
    app->pipeline()->cancel();
    ASSERT_TRUE(testing::waitFor([&] { return !app->pipeline()->isRunning(); }));
}

}  // namespace
}  // namespace vexa

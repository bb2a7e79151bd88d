// Opening through the App: what each drop does to the open project, on a
// real Pipeline and Engine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../pipeline/engine_fixture.h"
#include "open_fixtures.h"
#include "pipeline/pipeline.h"
#include "project/project.h"
#include "screens_fixture.h"

namespace vexa {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Building the Engine's kernels costs seconds: one for the program.
Engine& sharedEngine() {
    // The log stands before the Engine, which takes it by reference. The Engine is made with new
    // and never deleted, so it outlives each fixture that borrows it and no destructor runs for it
    // at exit.
    static LogStore log(100);
    static Engine* engine = new Engine(testing::gpu(), log);
    return *engine;
}

// Gives each test a new drop folder and project, and an App whose Pipeline works on the shared
// Engine. The tests call the App's open methods and then read back its project, viewed scene and
// error text.
class OpenApp : public test::ScreensTest {
protected:
    OpenApp() {
        // The App's owning pointer holds the shared Engine only on loan: the destructor must
        // release it, or the App would delete an Engine that the next test still uses.
        app->engine.reset(&sharedEngine());
        app->pipeline = std::make_unique<Pipeline>(*app->engine, app->log, app->settings);
        project = Project::create({{drop / "photos", InputKind::Images}}, drop / "projects", drop / "photos");
    }
    // The order matters: the Pipeline was built on this Engine and goes first, then the scene is
    // cleared so that the next test doesn't inherit it, and last the pointer is released without
    // deleting.
    ~OpenApp() override {
        app->pipeline.reset();
        app->engine->clearScene();
        (void)app->engine.release();
    }

    // Gives "" when no project is open, so a test can compare paths without first asking whether
    // project() may be called.
    std::string openedPath() { return app->pipeline->hasProject() ? app->pipeline->project().path : ""; }

    test::DropFolder drop;
    Project project;
};

struct DropCase {
    // Names the row in the trace of a failed expectation.
    const char* name;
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
    };
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Opened anew for each row, so that no case depends on what the one before it left behind.
        app->openProjectFolder(project.path);
        ASSERT_EQ(openedPath(), project.path) << app->errorText;
        // Emptied after opening, so that text found below can only come from the drop.
        app->errorText.clear();
        std::vector<std::string> paths;
        for (const std::string& rel : c.rels) paths.push_back(drop / rel);
        // All paths of a row go in one call: for "missing", the good "photos" folder must not be
        // opened when "gone" beside it fails.
        app->openPaths(paths);
        EXPECT_FALSE(app->errorText.empty());
        if (!c.error.empty()) EXPECT_THAT(app->errorText, StartsWith(c.error));
        EXPECT_EQ(openedPath(), project.path);
        EXPECT_TRUE(app->viewedScene.empty());
    }
}

// The drops follow one another on the same App, so each also has to replace what the one before it
// opened.
TEST_F(OpenApp, DropsOpenProjectsDatasetsMediaAndScenes) {
    // Dropping the project.json file opens the folder that holds it.
    app->openPaths({project.path + "/project.json"});
    EXPECT_EQ(openedPath(), project.path) << app->errorText;
    EXPECT_EQ(app->settings.recentProjects.front(), project.path);

    app->openPaths({drop / "colmap"});
    ASSERT_TRUE(app->pipeline->hasProject()) << app->errorText;
    EXPECT_EQ(app->pipeline->project().externalDataset, drop / "colmap");

    // Lines of the earlier drops would otherwise satisfy the checks below, "Opened project " above
    // all.
    app->log.clear();
    app->openPaths({drop / "mixed"});
    ASSERT_TRUE(app->pipeline->hasProject()) << app->errorText;
    // The one dropped folder holds a.jpg and walk.mov: the images count as one source and the
    // video as another, hence 2 sources in 1 selection.
    EXPECT_EQ(app->pipeline->project().inputs.size(), 2u);
    EXPECT_TRUE(testing::logHas(app->log, "walk.mov: video"));
    EXPECT_TRUE(testing::logHas(app->log, "Found 2 sources in 1 selection"));
    EXPECT_TRUE(testing::logHas(app->log, "Created project "));
    EXPECT_TRUE(testing::logHas(app->log, "Opened project "));

    // A scene file is viewed without a project, so the open one is closed. The upper-case ending
    // checks that case doesn't matter.
    app->openPaths({drop / "Scene.PLY"});
    EXPECT_FALSE(app->pipeline->hasProject());
    EXPECT_EQ(app->viewedScene, drop / "Scene.PLY");
    EXPECT_TRUE(app->errorText.empty()) << app->errorText;

    // With no project open, closing still has to drop the viewed scene.
    app->closeProject();
    EXPECT_TRUE(app->viewedScene.empty());
}

}  // namespace
}  // namespace vexa

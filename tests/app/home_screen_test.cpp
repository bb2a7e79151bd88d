// The home screen and the top bar, drawn headless.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_tools.h"
#include "screens_fixture.h"

namespace vexa {
namespace {

using test::ScreensTest;
using Key = ui::compat::Key;
using ::testing::Contains;

TEST_F(ScreensTest, TopBarOnTheHomeScreenAndForAViewedScene) {
    ui.frames(2, home());
    for (const char* text : {"VexaGrove", "1.1.3", "COLMAP → Vanilla / MCMC · 3D Gaussian Splatting", "MCP", "CLI",
                             "Create a Gaussian Splat", "New from Media", "Batch"})
        EXPECT_TRUE(ui.hasText(text)) << text << "\n" << ui.allText();
    // hasText looks for a part of any drawn run, so no text at all on the home screen may contain
    // "Home" here. The same word becomes the way back once a scene is viewed.
    EXPECT_FALSE(ui.hasText("Home"));
    ui.click(ui.textCenter("CLI"), home());
    EXPECT_TRUE(app->dialogs.showCli);
    app->dialogs.showCli = false;
    ui.frames(2, home());

    app->workspace.viewedScene = "/captures/garden/scene.ply";
    ui.frames(2, [&] { app->topBar(); });
    EXPECT_TRUE(ui.hasText("scene.ply"));
    EXPECT_TRUE(ui.hasText("/captures/garden/scene.ply"));
    EXPECT_FALSE(ui.hasText("MCP"));
    EXPECT_FALSE(ui.hasText("Run All"));
    ui.click(ui.textCenter("Home"), [&] { app->topBar(); });
    EXPECT_TRUE(app->workspace.viewedScene.empty());
}

TEST_F(ScreensTest, ArrowsMoveTheSelectionAndEnterOpensTheBatch) {
    struct Row {
        bool running;
        bool DialogState::*opened;
        const char* shown;
    };
    for (const Row& row :
         {Row{false, &DialogState::showBatchChooser, "New Batch"}, Row{true, &DialogState::showBatchWindow, "Stop"}}) {
        SCOPED_TRACE(row.shown);
        app->homeSelection = 0;
        BatchQueueProbe::setRunning(app->batch(), row.running);
        ui.frame(home());
        // Four presses from 0 would come round to 0 again if four cards wrapped; ending at 3 shows
        // that the selection stops at the last card.
        for (int i = 0; i < 4; ++i) ui.pressKey(Key::RightArrow, home());
        EXPECT_EQ(app->homeSelection, 3);
        ui.pressKey(Key::Enter, home());
        ui.frames(2, home());
        EXPECT_TRUE(ui.hasText(row.shown)) << ui.allText();
        // Keys go to the open window, not to the cards.
        ui.pressKey(Key::LeftArrow, home());
        // With the cards still taking keys, Left would have moved the selection from 3 to 2.
        EXPECT_EQ(app->homeSelection, 3);
        app->dialogs.showBatchWindow = false;
        BatchQueueProbe::setRunning(app->batch(), false);
        // A null reference window closes every open popup, which removes the chooser of the first
        // row. The batch window goes by its flag above. Both have to be gone before the cards take
        // keys again.
        ImGui::ClosePopupsOverWindow(nullptr, false);
        ui.frame(home());
        for (int i = 0; i < 5; ++i) ui.pressKey(Key::LeftArrow, home());
        EXPECT_EQ(app->homeSelection, 0);
    }
}

// The arrows move the cards' highlight alone: no keyboard focus ring appears
// on the top bar's buttons, and Enter opens the highlighted card, not them.
TEST_F(ScreensTest, ArrowsOnTheHomeScreenHighlightOnlyTheCards) {
    ui.setBare(true);
    const auto frame = [this] { app->drawFrame(); };
    ui.frames(2, frame);
    // The ring needs both a focused item and a highlight that is not switched off, so either one
    // missing counts as no ring.
    const auto ringShown = [] { return GImGui->NavId != 0 && !GImGui->NavDisableHighlight; };
    for (const Key key : {Key::RightArrow, Key::RightArrow, Key::LeftArrow, Key::DownArrow, Key::UpArrow}) {
        ui.pressKey(key, frame);
        EXPECT_FALSE(ringShown());
    }
    // Right, Right, Left takes the selection through 1 and 2 back to 1; Down and Up together must
    // leave it there.
    EXPECT_EQ(app->homeSelection, 1);
    test::FakeTools tools;
    // No output and exit code 1 is how a cancelled chooser answers, so Enter on the card can run
    // its tool without a real dialog.
    tools.answer("zenity", "", 1);
    ui.pressKey(Key::Enter, frame);
    ui.frames(2, frame);
    EXPECT_FALSE(app->dialogs.showCli);
    EXPECT_FALSE(app->dialogs.showMcp);
    EXPECT_FALSE(ringShown());
}

TEST_F(ScreensTest, ImportChooserStartsAboveTheLastChoiceAndSpotsAProject) {
    test::TempFolder folder;
    test::writeFile(folder / "shoot" / "day1" / "project.json", "{}");
    const std::string shoot = (folder / "shoot").string();
    test::FakeTools tools;
    // With no remembered folder, the start folder checked below can only come from the choice made
    // in this test.
    app->settings().lastDirectory.clear();

    tools.answer("zenity", shoot + "/day1\n", 0);
    ui.frame(home());
    ui.click(ui.textCenter("Import COLMAP Data"), home());
    ui.frames(2, home());
    // The flag is already down while the dialog's text is on screen, so it cannot be used to tell
    // whether the dialog is open.
    EXPECT_FALSE(app->dialogs.showAlreadyProject);
    EXPECT_EQ(app->dialogs.alreadyProjectFolder, shoot + "/day1");
    EXPECT_TRUE(ui.hasText("“day1” is already a VexaGrove project")) << ui.allText();
    ui.click(ui.textCenter("Cancel"), home());

    tools.answer("zenity", "", 1);
    ui.click(ui.textCenter("New from Media"), home());
    // The last choice was shoot/day1, so the next chooser has to start one level up, in shoot.
    EXPECT_THAT(tools.arguments("zenity"), Contains("--filename=" + shoot + "/"));
    EXPECT_EQ(app->homeSelection, 0);
    EXPECT_TRUE(app->dialogs.errorText.empty()) << "a cancelled chooser does nothing";
}

}  // namespace
}  // namespace vexa

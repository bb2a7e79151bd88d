// The modal windows drawn headless over a table of App states.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "app/dialogs/dialogs_snippet.h"
#include "app/kit/ui_theme.h"
#include "fake_tools.h"
#include "open_fixtures.h"
#include "screens_fixture.h"

namespace vexa {
namespace {

using test::ScreensTest;
using Key = ui::compat::Key;

// The member pointer lets one loop raise and check a different flag for each window. The first
// entry of shown is also used to prove that the window has gone, so it must be text that nothing
// else on screen shows.
struct WindowCase {
    const char* name;
    bool DialogState::*flag;
    std::vector<std::string> shown;
    bool closesOnEscape;
};

TEST_F(ScreensTest, EachWindowOpensFromItsFlagAndClosesWithDoneOrEscape) {
    const std::vector<WindowCase> cases = {
        {"About", &DialogState::showAbout, {"HOW IT WORKS", "Version 1.1.3 · Vulkan", "COLMAP"}, true},
        {"command line",
         &DialogState::showCli,
         {"Command line", "VexaGroveCLI import <colmap-dataset> [--out DIR]"},
         true},
        {"AI assistants",
         &DialogState::showMcp,
         {"AI Assistants", "\"mcpServers\": {", "vexagrove_capture_advice"},
         true},
        {"Preferences", &DialogState::showPreferences, {"Preferences", "COLMAP", "FFMPEG", "Text size"}, true},
        {"batch window",
         &DialogState::showBatchWindow,
         {"Each capture becomes its own project", "Add Captures..."},
         true},
    };
    // Every window is opened twice, closed with Done in the first pass and with Escape in the
    // second, which also shows that it can be opened again.
    for (const bool byEscape : {false, true}) {
        for (const WindowCase& c : cases) {
            if (byEscape && !c.closesOnEscape) continue;
            SCOPED_TRACE(std::string(c.name) + (byEscape ? " by Escape" : " by Done"));
            app->dialogs.*c.flag = true;
            ui.frames(3, dialogs());
            for (const std::string& text : c.shown) EXPECT_TRUE(ui.hasText(text)) << text << "\n" << ui.allText();
            if (byEscape)
                ui.pressKey(Key::Escape, dialogs());
            else
                ui.click(ui.textCenter("Done"), dialogs());
            // The closing click or key is handled while the window is still being drawn; one more
            // frame leaves it out.
            ui.frame(dialogs());
            EXPECT_FALSE(app->dialogs.*c.flag);
            EXPECT_FALSE(ui.hasText(c.shown.front())) << ui.allText();
        }
    }
}

TEST_F(ScreensTest, ErrorBoxShowsTheTextAndOkOrEnterEmptiesIt) {
    for (const bool byEnter : {false, true}) {
        app->showError(kOpenFailed, "Something broke:\n/some/path");
        ui.frames(2, dialogs());
        EXPECT_TRUE(ui.hasText("/some/path")) << ui.allText();
        EXPECT_TRUE(ui.hasText("Could not open"));  // titled by what failed
        if (byEnter)
            ui.pressKey(Key::Enter, dialogs());
        else
            ui.click(ui.textCenter("OK"), dialogs());
        // The text itself is the state of the box: showError() fills it, and dismissing the box
        // empties it.
        EXPECT_TRUE(app->dialogs.errorText.empty());
        EXPECT_FALSE(ui.hasText("/some/path"));
    }
}

TEST_F(ScreensTest, AnErrorStacksOnTheOpenWindowInsteadOfFightingIt) {
    // Each window comes with a text of its own, to tell whether it is still drawn beneath the
    // error.
    const std::vector<std::pair<bool DialogState::*, std::string>> hosts = {
        {&DialogState::showAbout, "HOW IT WORKS"},
        {&DialogState::showPreferences, "Text size"},
        {&DialogState::showBatchWindow, "Add Captures..."},
    };
    for (const auto& [flag, hostText] : hosts) {
        SCOPED_TRACE(hostText);
        app->dialogs.*flag = true;
        ui.frames(2, dialogs());
        app->showError(kImportFailed, "Could not do that.");
        ui.frame(dialogs());  // a box sized to its content shows from its second frame
        // Looks at four frames in a row, because two popups that kept closing each other could
        // both look right in a single frame.
        for (int i = 0; i < 4; ++i) {
            ui.frame(dialogs());
            EXPECT_TRUE(ui.hasText("Could not do that.")) << "frame " << i << "\n" << ui.allText();
            EXPECT_TRUE(ui.hasText(hostText)) << "frame " << i;
        }
        // OK must dismiss the error alone: the window below keeps its flag and its text.
        ui.click(ui.textCenter("OK"), dialogs());
        EXPECT_TRUE(app->dialogs.errorText.empty());
        EXPECT_FALSE(ui.hasText("Could not do that."));
        EXPECT_TRUE(ui.hasText(hostText));
        EXPECT_TRUE(app->dialogs.*flag);
        // Lowers the flag by hand and draws twice so that the next window does not open over this
        // one.
        app->dialogs.*flag = false;
        ui.frames(2, dialogs());
    }
}

TEST_F(ScreensTest, AnErrorRaisedAsAWindowOpensShowsOverIt) {
    // Both are requested before any frame is drawn, and the error comes first, so the order of the
    // requests must not put it underneath the window.
    app->showError(kInterfaceFailed, "First the error.");
    app->dialogs.showAbout = true;
    for (int i = 0; i < 4; ++i) ui.frame(dialogs());
    EXPECT_TRUE(ui.hasText("First the error.")) << ui.allText();
    EXPECT_TRUE(ui.hasText("HOW IT WORKS"));
    // Enter goes to the error on top; About stays open.
    ui.pressKey(Key::Enter, dialogs());
    EXPECT_TRUE(app->dialogs.errorText.empty());
    EXPECT_TRUE(ui.hasText("HOW IT WORKS"));
}

TEST_F(ScreensTest, ReplaceConfirmationWithoutAStageMessage) {
    app->dialogs.showReplace = true;
    ui.frames(2, dialogs());
    // Unlike the window flags above, this one is a single request: it is lowered as the box opens,
    // and the box stays up without it.
    EXPECT_FALSE(app->dialogs.showReplace);
    EXPECT_TRUE(ui.hasText("This project already has a solved reconstruction.")) << ui.allText();
    ui.click(ui.textCenter("Cancel"), dialogs());
    EXPECT_FALSE(ui.hasText("Train Only"));
}

TEST_F(ScreensTest, AlreadyAProjectImportFailureClosesTheBoxThenShowsTheError) {
    test::TempFolder folder;
    test::writeFile(folder / "shoot" / "project.json", "{}");
    // The question box is raised by hand with the folder it asks about; its title shows only the
    // last part of that path.
    app->dialogs.alreadyProjectFolder = (folder / "shoot").string();
    app->dialogs.showAlreadyProject = true;
    ui.frames(2, dialogs());
    EXPECT_TRUE(ui.hasText("“shoot” is already a VexaGrove project")) << ui.allText();
    // The import cannot succeed in this fixture. The question must close at that click and leave
    // its place to the error, not stay up beneath it.
    ui.click(ui.textCenter("Import a Copy"), dialogs());
    EXPECT_FALSE(app->dialogs.errorText.empty());
    EXPECT_FALSE(ui.hasText("Import a Copy"));
    // The start of the message is enough to recognise it, and a short piece is less likely to be
    // split where the box wraps its lines.
    EXPECT_TRUE(ui.hasText(app->dialogs.errorText.substr(0, 20))) << ui.allText();
    ui.pressKey(Key::Enter, dialogs());
    EXPECT_TRUE(app->dialogs.errorText.empty());
}

TEST_F(ScreensTest, CopyTurnsIntoCopiedForAMoment) {
    app->dialogs.showMcp = true;
    ui.frames(3, dialogs());
    EXPECT_TRUE(ui.hasText(cliProgramPath())) << ui.allText();
    ui.click(ui.textCenter("Copy"), dialogs());
    EXPECT_TRUE(ui.hasText("Copied"));
    // The clipboard must hold the whole snippet, built from the same program path the window
    // shows.
    EXPECT_EQ(ImGui::GetClipboardText(), mcpConfigSnippet(cliProgramPath()));
    // 90 frames for 1.5 s is 1/60 s a frame: time passes by drawing, so the test does not have to
    // sleep.
    ui.frames(90, dialogs());  // 1.5 s of interface time
    EXPECT_FALSE(ui.hasText("Copied"));
    EXPECT_TRUE(ui.hasText("Copy"));
}

TEST_F(ScreensTest, PreferencesShowsTheDeviceItIsSetTo) {
    // Both negative numbers read as Automatic, not only -1.
    const std::vector<std::pair<int, std::string>> rows = {{-1, "Automatic"}, {-7, "Automatic"}, {99, "llvmpipe"}};
    for (const auto& [index, shown] : rows) {
        SCOPED_TRACE(index);
        app->settings().deviceIndex = index;
        app->dialogs.showPreferences = true;
        ui.frames(3, dialogs());
        EXPECT_TRUE(ui.hasText(shown)) << ui.allText();
        // Showing the window must not tidy up the setting: -7 is displayed as Automatic but stays
        // -7.
        EXPECT_EQ(app->settings().deviceIndex, index);
        app->dialogs.showPreferences = false;
        ui.frames(2, dialogs());
    }
}

// Each click on the text size's "+" rebuilds the interface larger, up to the
// largest size: the window grows with it, keeps its "Done" in view inside the
// program window (its body scrolls once the window is full height), and moves
// or scrolls so that "+" is still under the pointer, in view, for the next
// click; also when it is opened at a size where it is full height already.
TEST_F(ScreensTest, PreferencesFollowsTheTextSizeAndKeepsPlusUnderThePointer) {
    // Sizes are counted in whole percent to keep float error out of the loop: 15 clicks lead from
    // 100 to 250, and 7 from 180.
    for (const int start : {100, 180}) {
        SCOPED_TRACE(start);
        app->settings().textSize = float(start) / 100;
        ui.setScale(app->uiScale());
        app->dialogs.showPreferences = true;
        ui.frames(3, dialogs());
        // ImGui keeps a window object for as long as its context lives, so this pointer can be
        // read after every rebuild for the current position and size.
        const ImGuiWindow* prefs = ImGui::FindWindowByName("##prefs");
        ASSERT_NE(prefs, nullptr);
        ImVec2 plus = ui.textCenter("+");
        for (int percent = start + 10; percent <= 250; percent += 10) {
            // Clicks where "+" was found after the last step, without looking it up again, as a
            // user with a resting pointer would.
            ui.click(plus, dialogs());
            // Rounded, because a float such as 1.1 times 100 need not be exactly 110. A click that
            // missed ends the test here, since the checks below would then compare the wrong size.
            ASSERT_EQ(std::lround(app->settings().textSize * 100), percent);
            ui.setScale(app->uiScale());  // the rebuild the main loop makes
            ui.frames(10, dialogs());     // the dialog settles at its new size
            // Half the height of a framed control at the new size: the button may shift by that
            // much and still be about under the pointer.
            const float half = ImGui::GetFrameHeight() * 0.5f;
            const ImVec2 now = ui.textCenter("+");
            EXPECT_NEAR(now.x, plus.x, half) << percent;
            EXPECT_NEAR(now.y, plus.y, half) << percent;
            // The width grows with the scale until 540 scaled pixels exceed 66% of the 1280 wide
            // program window, which is 844.8; that happens at a scale of about 1.56, and from
            // there the width stays put.
            EXPECT_NEAR(prefs->Size.x, std::min(ui::px(540), 0.66f * 1280), 1.0f) << percent;
            const auto done = ui.findText("Done");
            ASSERT_TRUE(done.has_value()) << percent << "\n" << ui.allText();
            // Done has to stay inside the dialog's lower edge even when the body has begun to
            // scroll.
            EXPECT_LE(done->max.y, prefs->Pos.y + prefs->Size.y) << percent;
            EXPECT_GE(prefs->Pos.y, 0) << percent;
            EXPECT_LE(prefs->Pos.y + prefs->Size.y, 800) << percent;
            // The tolerance applies to one step at a time; the next click starts from the place
            // found now.
            plus = now;
        }
        // Escape closes it at the larger size too.
        ui.pressKey(ui::compat::Key::Escape, dialogs());
        EXPECT_FALSE(app->dialogs.showPreferences);
        ui.frames(2, dialogs());
    }
}

// A window made smaller with a dialog open keeps the dialog inside it.
TEST_F(ScreensTest, OpenDialogsFitAShrunkWindow) {
    const std::vector<std::pair<bool DialogState::*, const char*>> dialogsToOpen = {
        {&DialogState::showAbout, "##help"},
        {&DialogState::showPreferences, "##prefs"},
        {&DialogState::showBatchWindow, "##batch"}};
    for (const auto& [flag, id] : dialogsToOpen) {
        SCOPED_TRACE(id);
        // The pass before this one left the display at half size, so the full size is restored
        // before the next dialog opens.
        ImGui::GetIO().DisplaySize = ImVec2(1280, 800);
        app->dialogs.*flag = true;
        ui.frames(3, dialogs());
        // The display shrinks after the dialog has been laid out for the larger one, so both its
        // position and its size have to be fitted again while it is open.
        ImGui::GetIO().DisplaySize = ImVec2(640, 400);
        ui.frames(3, dialogs());
        const ImGuiWindow* window = ImGui::FindWindowByName(id);
        ASSERT_NE(window, nullptr);
        EXPECT_GE(window->Pos.x, 0);
        EXPECT_GE(window->Pos.y, 0);
        EXPECT_LE(window->Pos.x + window->Size.x, 640);
        EXPECT_LE(window->Pos.y + window->Size.y, 400);
        app->dialogs.*flag = false;
        ui.frames(2, dialogs());
    }
}

// A dialog hides the screen under it: its background is drawn opaque.
TEST_F(ScreensTest, DialogsAreOpaque) {
    const std::vector<std::pair<bool DialogState::*, const char*>> dialogsToOpen = {
        {&DialogState::showAbout, "##help"},
        {&DialogState::showPreferences, "##prefs"},
        {&DialogState::showBatchWindow, "##batch"},
        {&DialogState::showCli, "##cli"},
        {&DialogState::showMcp, "##mcp"}};
    for (const auto& [flag, id] : dialogsToOpen) {
        SCOPED_TRACE(id);
        app->dialogs.*flag = true;
        // Drawn with home() so that there is a screen underneath for the dialog to hide.
        ui.frames(3, home());
        const ImGuiWindow* window = ImGui::FindWindowByName(id);
        ASSERT_NE(window, nullptr);
        // ImGui also finds windows that are no longer drawn; this makes sure the dialog was part
        // of the last frame.
        ASSERT_TRUE(window->WasActive);
        int backgrounds = 0;
        // A background has no text to search for, so it is recognised as a shape in the dialog's
        // own draw list that matches the window's position and size to within 1.5 pixels.
        for (const test::DrawnShape& shape : ui.shapes()) {
            // Its rounded, anti-aliased fill reaches half a pixel beyond the window.
            if (shape.list != window->DrawList || std::fabs(shape.rect.Min.x - window->Pos.x) > 1.5f ||
                std::fabs(shape.rect.Min.y - window->Pos.y) > 1.5f ||
                std::fabs(shape.rect.GetWidth() - window->Size.x) > 1.5f ||
                std::fabs(shape.rect.GetHeight() - window->Size.y) > 1.5f)
                continue;
            ++backgrounds;
            // Picks the alpha byte out of the packed colour: 0xff is opaque, while 0xf0 would let
            // about 6% of the screen through.
            EXPECT_EQ((shape.color >> IM_COL32_A_SHIFT) & 0xff, 0xffu);
        }
        // Without this the test would pass when no shape matched and no colour was checked.
        EXPECT_GT(backgrounds, 0);
        app->dialogs.*flag = false;
        ui.frames(2, home());
    }
}

TEST_F(ScreensTest, TypingAColmapPathResolvesAndSavesAtOnce) {
    test::TempFolder tools;
    test::writeFile(tools / "bin" / "colmap", "#!/bin/sh\n", true);
    const std::string program = (tools / "bin" / "colmap").string();
    // Forgets any COLMAP already found or set, so that only the path typed below can fill these
    // in.
    app->tools().colmap.clear();
    app->settings().colmapPath.clear();
    app->dialogs.showPreferences = true;
    ui.frames(3, dialogs());
    // The hint is shown inside the empty field, so clicking on it gives the field the keyboard.
    ui.click(ui.textCenter("folder or colmap executable"), dialogs());
    // Leaves off the last letter: ".../bin/colma" does not exist and must read as not found until
    // the "p" completes it.
    type(program.substr(0, program.size() - 1), dialogs());
    EXPECT_TRUE(ui.hasText("Not found")) << ui.allText();
    type("p", dialogs());
    // The setting and the resolved tool both follow the last keystroke, with no Enter or Done in
    // between.
    EXPECT_EQ(app->settings().colmapPath, program);
    EXPECT_EQ(app->tools().colmap, program);
    ui.frame(dialogs());
    EXPECT_TRUE(ui.hasText(program));
    // Read back from disk while the window is still open, so the save did not wait for it to
    // close.
    EXPECT_THAT(test::readFile(config / "config" / "VexaGrove" / "settings.json"), ::testing::HasSubstr(program));
}

TEST_F(ScreensTest, WithoutZenityAPathFieldStandsInForTheChooser) {
    test::FakeTools tools(false);
    test::TempFolder folder;
    std::filesystem::create_directories(folder / "not-a-project");
    ui.frames(2, home());
    ui.click(ui.textCenter("Open Existing Project"), home());
    // Stops here if the field did not appear, since the typing below would have nowhere to go.
    ASSERT_TRUE(ui.hasText("Open an existing VexaGrove project")) << ui.allText();

    // A relative path is turned down by the field itself, which stays open with a hint; Escape
    // then leaves without raising an error.
    type("relative/path", home());
    ui.pressKey(Key::Enter, home());
    EXPECT_TRUE(ui.hasText("Type the full path of a folder")) << ui.allText();
    ui.pressKey(Key::Escape, home());
    EXPECT_FALSE(ui.hasText("Open an existing VexaGrove project"));
    EXPECT_TRUE(app->dialogs.errorText.empty());

    ui.click(ui.textCenter("Open Existing Project"), home());
    // This path is full and the folder exists, so the field accepts it and closes; the refusal
    // comes from opening it as a project.
    type((folder / "not-a-project").string(), home());
    ui.pressKey(Key::Enter, home());
    ui.frame(home());
    EXPECT_FALSE(ui.hasText("Open an existing VexaGrove project"));
    EXPECT_FALSE(app->dialogs.errorText.empty()) << "a folder without project.json is refused with a sentence";
    EXPECT_TRUE(ui.hasText("OK")) << "the Enter that answered the field leaves the error box up\n" << ui.allText();
    // The parent of the chosen folder is remembered even though the project could not be opened.
    EXPECT_EQ(app->settings().lastDirectory, folder.path().string());

    // A project's output folder stands for its project, which is read (and
    // refused here only for want of a Pipeline).
    test::writeFile(folder / "garden" / "project.json", "{}");
    std::filesystem::create_directories(folder / "garden" / "output");
    // Dismisses the error left by the attempt above; the text is then cleared so that the last
    // check can only see a new message.
    ui.pressKey(Key::Enter, home());
    app->dialogs.errorText.clear();
    ui.frame(home());
    ui.click(ui.textCenter("Open Existing Project"), home());
    type((folder / "garden" / "output").string(), home());
    ui.pressKey(Key::Enter, home());
    ui.frame(home());
    // Getting as far as the pipeline shows that "output" was taken for its parent "garden", which
    // has a project.json while "output" itself has none.
    EXPECT_EQ(app->dialogs.errorText, "The pipeline is not ready yet.");
}

}  // namespace
}  // namespace vexa

#include "app/chooser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "app/dialogs/chooser_prompt.h"
#include "fake_tools.h"
#include "imgui_harness.h"

namespace vexa {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// One scripted zenity run and the folders expected from it; an empty chosen means no path comes
// back.
struct FolderCase {
    const char* name;
    std::string output;  // "@" stands for the scratch folder
    int exitCode;
    std::vector<std::string> chosen;
};

// Puts the scratch folder in place of each "@". The search starts from the front after every
// replacement, so root must not contain "@" itself.
std::string expand(std::string text, const std::string& root) {
    for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, root);
    return text;
}

// A line of output counts only if it is an absolute path to an existing folder, and the last such
// line wins. A nonzero exit code discards even a good path, as the cancelled case shows.
TEST(Chooser, FolderKeepsOnlyAnAbsoluteExistingFolder) {
    test::TempFolder scratch;
    test::writeFile(scratch / "shoot" / "day1" / "a.jpg", "jpg");
    const std::string root = scratch.path().string();
    const std::vector<FolderCase> cases = {
        {"chosen", "@/shoot\n", 0, {"@/shoot"}},
        {"warnings are skipped", "Gtk-Message: no parent\n@/shoot/day1\n", 0, {"@/shoot/day1"}},
        {"last folder wins", "@/shoot\n@/shoot/day1\n", 0, {"@/shoot/day1"}},
        {"cancelled", "@/shoot\n", 1, {}},
        {"missing folder", "@/nowhere\n", 0, {}},
        {"a file is no folder", "@/shoot/day1/a.jpg\n", 0, {}},
        {"relative", "shoot\n", 0, {}},
    };
    test::FakeTools tools;
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        tools.answer("zenity", expand(c.output, root), c.exitCode);
        const ChooserResult result = chooseFolderWithZenity("Pick one", root + "/shoot");
        // Stays true for cancelled and unusable answers: available tells whether zenity could be
        // run, not whether something was chosen.
        EXPECT_TRUE(result.available);
        std::vector<std::string> expected;
        for (const std::string& path : c.chosen) expected.push_back(expand(path, root));
        EXPECT_THAT(result.paths, ElementsAreArray(expected));
        // The start folder is passed without a final slash and expected with one, which makes
        // zenity open inside the folder instead of selecting it in its parent.
        EXPECT_THAT(tools.arguments("zenity"), ElementsAre("--file-selection", "--directory", "--title", "Pick one",
                                                           "--filename=" + root + "/shoot/"));
    }
}

TEST(Chooser, FilesKeepEveryExistingPathAndPassTheFilters) {
    test::TempFolder scratch;
    test::writeFile(scratch / "a.mp4", "v");
    test::writeFile(scratch / "b.mov", "v");
    const std::string root = scratch.path().string();
    test::FakeTools tools;
    // The middle path doesn't exist; it is left out while its neighbours keep their order.
    tools.answer("zenity", root + "/a.mp4\n" + root + "/gone.mp4\n" + root + "/b.mov\n", 0);
    const ChooserResult result = chooseFilesWithZenity("Add", "", {{"Videos", "*.mp4 *.mov"}, {"All files", "*"}});
    EXPECT_TRUE(result.available);
    EXPECT_THAT(result.paths, ElementsAre(root + "/a.mp4", root + "/b.mov"));
    // An empty start folder leaves "--filename=" without a value, and each filter becomes its name
    // and patterns joined by " | ".
    EXPECT_THAT(tools.arguments("zenity"),
                ElementsAre("--file-selection", "--multiple", "--separator=\n", "--title", "Add",
                            "--filename=", "--file-filter=Videos | *.mp4 *.mov", "--file-filter=All files | *"));
}

// Without the program, available is false, which sets this apart from a cancelled dialog.
TEST(Chooser, WithoutZenityTheChooserIsUnavailable) {
    test::FakeTools tools(false);
    EXPECT_FALSE(chooseFolderWithZenity("Pick", "/").available);
    EXPECT_FALSE(chooseFilesWithZenity("Pick", "/", {}).available);
}

// Every way a request for a path can end, through zenity or through the field
// that stands in for it, leaves nothing pending: the next request opens a
// chooser again.
TEST(Chooser, EveryEndingLeavesTheNextRequestFree) {
    test::TempFolder scratch;
    test::writeFile(scratch / "shoot" / "a.jpg", "jpg");
    const std::string root = scratch.path().string();
    test::ImGuiHarness ui(ImVec2(1280, 800));
    // The prompt and the harness are shared by all cases below, so anything a case leaves pending
    // would also disturb the next one.
    PathPrompt prompt;
    const test::ImGuiHarness::Draw draw = [&prompt] { drawPathPrompt(prompt, nullptr); };
    std::vector<std::string> chosen;
    // The tag records which request a path answered; it is copied into the callback, which
    // outlives this call.
    const auto record = [&chosen](const std::string& tag) {
        return [&chosen, tag](const std::string& path) { chosen.push_back(tag + path); };
    };
    using Key = ui::compat::Key;
    using Answer = std::function<void()>;  // what the user does in the field
    struct EndingCase {
        const char* name;
        bool zenity;
        std::string output;  // zenity's, "@" standing for the scratch folder
        int exitCode;        // negative: zenity is killed by that signal
        bool captures;       // files first, then a folder
        Answer answer;
        std::vector<std::string> expected;
    };
    const std::vector<EndingCase> cases = {
        {"a folder chosen", true, "@/shoot\n", 0, false, nullptr, {"@/shoot"}},
        {"cancel or Escape in zenity", true, "", 1, false, nullptr, {}},
        {"zenity fails", true, "Gtk-WARNING: cannot open display\n", 255, false, nullptr, {}},
        {"zenity killed by a signal", true, "@/shoot\n", -9, false, nullptr, {}},
        {"both capture dialogs cancelled", true, "", 1, true, nullptr, {}},
        {"no zenity, a path typed",
         false,
         "",
         0,
         false,
         [&] {
             ImGui::GetIO().AddInputCharactersUTF8((root + "/shoot").c_str());
             ui.pressKey(Key::Enter, draw);
         },
         {"@/shoot"}},
        {"no zenity, Cancel", false, "", 0, false, [&] { ui.click(ui.textCenter("Cancel"), draw); }, {}},
        {"no zenity, Escape", false, "", 0, false, [&] { ui.pressKey(Key::Escape, draw); }, {}},
        {"no zenity, a second request while the field is open",
         false,
         "",
         0,
         false,
         [&] {
             // The second request takes over the open field: the path arrives once, tagged "again
             // ", and the first request's untagged callback isn't called.
             askForFolder(prompt, "Again", root, record("again "));
             ImGui::GetIO().AddInputCharactersUTF8((root + "/shoot").c_str());
             ui.pressKey(Key::Enter, draw);
         },
         {"again @/shoot"}},
    };
    for (const EndingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, because whether zenity can be found is fixed at construction.
        test::FakeTools tools(c.zenity);
        tools.answer("zenity", expand(c.output, root), c.exitCode);
        chosen.clear();
        if (c.captures)
            askForCaptures(prompt, "Add", root, {}, "Or a folder", [&chosen](const std::vector<std::string>& paths) {
                chosen.insert(chosen.end(), paths.begin(), paths.end());
            });
        else
            askForFolder(prompt, "Pick one", root, record(""));
        // Lets the request open its chooser before the user's answer is played; the field has to
        // be drawn before it can take keys or clicks.
        ui.frames(2, draw);
        if (c.answer) c.answer();
        ui.frames(2, draw);
        std::vector<std::string> expected;
        for (const std::string& path : c.expected) expected.push_back(expand(path, root));
        EXPECT_THAT(chosen, ElementsAreArray(expected));
        // "--directory" is passed only by the folder dialog, so finding it proves that cancelling
        // the file dialog led on to the second one.
        if (c.captures) EXPECT_THAT(tools.arguments("zenity"), ::testing::Contains("--directory"));

        // Nothing is left pending, and the next request opens a chooser.
        EXPECT_FALSE(prompt.wanted);
        EXPECT_FALSE(prompt.onChosen);
        EXPECT_FALSE(ui.hasText("Pick one")) << ui.allText();
        tools.forget("zenity");
        // Replaces the case's own answer, which may have been a failure, so that the follow-up
        // request can succeed.
        tools.answer("zenity", root + "/shoot\n", 0);
        askForFolder(prompt, "Next", root, record("next "));
        ui.frames(2, draw);
        // With zenity the next request completes by itself. Without it the field stays open, and
        // Escape has to close it so that the following case starts with nothing pending.
        if (c.zenity) {
            // Contains rather than an exact match, because chosen still holds the paths from the
            // case itself.
            EXPECT_THAT(chosen, ::testing::Contains("next " + root + "/shoot"));
        } else {
            EXPECT_TRUE(ui.hasText("Next")) << ui.allText();
            ui.pressKey(Key::Escape, draw);
            ui.frames(2, draw);
        }
    }
}

// revealTarget turns a file into its parent folder and leaves a folder as it is. A path that
// doesn't exist is passed on unchanged, not cut to its parent.
TEST(Chooser, RevealOpensTheFolderNeverTheFile) {
    test::TempFolder scratch;
    test::writeFile(scratch / "output" / "scene.ply", "ply");
    const std::string root = scratch.path().string();
    struct RevealCase {
        std::string path;
        std::string shown;
    };
    const std::vector<RevealCase> cases = {
        {root + "/output/scene.ply", root + "/output"},
        {root + "/output", root + "/output"},
        {root + "/not-there", root + "/not-there"},
    };
    test::FakeTools tools;
    for (const RevealCase& c : cases) {
        SCOPED_TRACE(c.path);
        // An empty string means success; otherwise the result is the message to show.
        EXPECT_EQ(openInFileManager(revealTarget(c.path)), "");
        EXPECT_THAT(tools.arguments("xdg-open"), ElementsAre(c.shown));
    }
    // A failure says why, for the log and the status bar.
    tools.answer("xdg-open", "", 3);
    EXPECT_EQ(openInFileManager(root), "xdg-open exited with code 3");
    tools.answer("xdg-open", "", -9);
    EXPECT_EQ(openInFileManager(root), "xdg-open was ended by a signal");
    const std::filesystem::path before = std::filesystem::current_path();
    // A relative path is resolved against the current directory, so the test moves into the
    // scratch folder to know the expected result.
    std::filesystem::current_path(root);
    EXPECT_EQ(revealTarget("output/scene.ply"), root + "/output");
    // The current directory belongs to the whole process, so it is put back for the tests that run
    // afterwards.
    std::filesystem::current_path(before);
}

}  // namespace
}  // namespace vexa

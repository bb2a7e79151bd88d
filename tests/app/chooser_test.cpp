#include "app/chooser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_tools.h"

namespace vexa {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

struct FolderCase {
    const char* name;
    std::string output;  // "@" stands for the scratch folder
    int exitCode;
    std::vector<std::string> chosen;
};

std::string expand(std::string text, const std::string& root) {
    for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, root);
    return text;
}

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
        EXPECT_TRUE(result.available);
        std::vector<std::string> expected;
        for (const std::string& path : c.chosen) expected.push_back(expand(path, root));
        EXPECT_THAT(result.paths, ElementsAreArray(expected));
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
    tools.answer("zenity", root + "/a.mp4\n" + root + "/gone.mp4\n" + root + "/b.mov\n", 0);
    const ChooserResult result =
        chooseFilesWithZenity("Add", "", {{"Videos", "*.mp4 *.mov"}, {"All files", "*"}});
    EXPECT_TRUE(result.available);
    EXPECT_THAT(result.paths, ElementsAre(root + "/a.mp4", root + "/b.mov"));
    EXPECT_THAT(tools.arguments("zenity"),
                ElementsAre("--file-selection", "--multiple", "--separator=\n", "--title", "Add", "--filename=",
                            "--file-filter=Videos | *.mp4 *.mov", "--file-filter=All files | *"));
}

TEST(Chooser, WithoutZenityTheChooserIsUnavailable) {
    test::FakeTools tools(false);
    EXPECT_FALSE(chooseFolderWithZenity("Pick", "/").available);
    EXPECT_FALSE(chooseFilesWithZenity("Pick", "/", {}).available);
}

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
        openInFileManager(revealTarget(c.path));
        EXPECT_THAT(tools.arguments("xdg-open"), ElementsAre(c.shown));
    }
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(root);
    EXPECT_EQ(revealTarget("output/scene.ply"), root + "/output");
    std::filesystem::current_path(before);
}

}  // namespace
}  // namespace vexa

/*
 * Checks where the COLMAP and ffmpeg programs are looked for: first the path from the settings,
 * then a tools folder beside the running program, then PATH. The tests build small trees of stub
 * files and compare the path found, the extra folders and the name of the source that supplied it.
 * PATH, the current folder and the bundled tools folder belong to the whole process, so they are
 * changed for a test and put back afterwards.
 */
#include "base/tool_search.h"

#include <cstdlib>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/platform_paths.h"
#include "support/temp_folder.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;

// Each test gets a temporary tree, its own PATH, and tools placed beside the
// test program are removed afterwards.
class ToolSearch : public ::testing::Test {
protected:
    void SetUp() override {
        // The flag keeps an unset PATH apart from an empty one, so TearDown can restore either.
        if (const char* p = std::getenv("PATH")) savedPath_ = p, hadPath_ = true;
        // With an empty PATH, tools installed on the machine cannot slip into the results.
        setenv("PATH", "", 1);
    }
    void TearDown() override {
        if (hadPath_)
            setenv("PATH", savedPath_.c_str(), 1);
        else
            unsetenv("PATH");
        // This folder lies outside the temporary tree, and anything left in it would be found as
        // "bundled" by the next test. The error code keeps a failed removal from throwing.
        std::error_code ec;
        fs::remove_all(fs::path(executableDir()) / "tools", ec);
    }
    fs::path tool(const std::string& rel, bool executable = true) {
        fs::path p = tmp_ / rel;
        test::writeFile(p, "#!/bin/sh\n", executable);
        return p;
    }
    // Creates the folder, whereas at() only builds the path and so can also name things that do
    // not exist.
    std::string dir(const std::string& rel) {
        fs::create_directories(tmp_ / rel);
        return (tmp_ / rel).string();
    }
    std::string at(const std::string& rel) { return (tmp_ / rel).string(); }

    test::TempFolder tmp_;
    std::string savedPath_;
    bool hadPath_ = false;
};

// An Expect written as {} has each field empty, which stands for "nothing found".
struct Expect {
    std::string path;
    std::vector<std::string> extraDirs;
    std::string source;
};

void expectLocation(const ToolLocation& got, const Expect& want) {
    EXPECT_EQ(got.path, want.path);
    EXPECT_THAT(got.extraDirs, ElementsAreArray(want.extraDirs));
    EXPECT_EQ(got.source, want.source);
}

TEST_F(ToolSearch, ColmapPreferenceFolders) {
    // Both places hold a colmap, so the result shows that bin wins over the folder itself.
    tool("both/bin/colmap");
    tool("both/colmap");
    dir("both/lib");
    tool("win/colmap.exe");
    tool("win/colmap");
    // Only .exe files here, in the folder and in bin, so the answer has to be empty.
    tool("winonly/colmap.exe");
    tool("winonly/bin/colmap.exe");
    SCOPED_TRACE("bin/colmap first, with lib, bin and the folder itself");
    expectLocation(resolveColmap(at("both")),
                   {at("both/bin/colmap"), {at("both/lib"), at("both/bin"), at("both")}, "settings"});
    SCOPED_TRACE("a Windows program beside colmap is never chosen");
    expectLocation(resolveColmap(at("win")), {at("win/colmap"), {at("win")}, "settings"});
    expectLocation(checkColmapPath(at("winonly"), "settings"), {});
    expectLocation(resolveColmap(at("winonly")), {});
}

TEST_F(ToolSearch, ColmapPreferenceFiles) {
    // For a program inside bin, the lib folder beside bin is listed first and then bin; the folder
    // above them is not added.
    tool("opt/colmap/bin/colmap");
    dir("opt/colmap/lib");
    // A launcher is not used itself: colmap is looked for in its folder and in bin below it. Here
    // that gives launch/bin/colmap, with bin and the launcher's folder as extras and no lib
    // because none exists.
    tool("launch/colmap.bat", false);
    tool("launch/bin/colmap");
    // The launcher's ending has to be recognised whatever its case.
    tool("upper/COLMAP.BAT", false);
    tool("upper/colmap");
    tool("lonely/colmap.cmd", false);
    tool("exe/colmap.exe");
    struct Case {
        const char* name;
        std::string preference;
        Expect want;
    };
    const std::vector<Case> cases = {
        {"program file",
         at("opt/colmap/bin/colmap"),
         {at("opt/colmap/bin/colmap"), {at("opt/colmap/lib"), at("opt/colmap/bin")}, "settings"}},
        {"launcher script",
         at("launch/colmap.bat"),
         {at("launch/bin/colmap"), {at("launch/bin"), at("launch")}, "settings"}},
        {"upper-case launcher", at("upper/COLMAP.BAT"), {at("upper/colmap"), {at("upper")}, "settings"}},
        {"launcher without colmap beside it", at("lonely/colmap.cmd"), {}},
        {"Windows program", at("exe/colmap.exe"), {}},
        {"nothing there", at("missing/colmap"), {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectLocation(checkColmapPath(c.preference, "settings"), c.want);
    }
}

TEST_F(ToolSearch, ColmapBundledThenPath) {
    tool("usr/bin/colmap");
    dir("usr/lib");
    // The first entry holds no colmap, so the search has to go on to the second.
    setenv("PATH", (dir("empty") + ":" + at("usr/bin")).c_str(), 1);
    expectLocation(resolveColmap(at("missing")), {at("usr/bin/colmap"), {at("usr/lib"), at("usr/bin")}, "PATH"});

    // PATH still leads to a working match, so the result below shows that the bundled copy comes
    // before it.
    const fs::path bundled = fs::path(executableDir()) / "tools" / "colmap";
    test::writeFile(bundled / "bin" / "colmap", "", true);
    expectLocation(resolveColmap(""),
                   {(bundled / "bin" / "colmap").string(), {(bundled / "bin").string(), bundled.string()}, "bundled"});
}

TEST_F(ToolSearch, ColmapUpperCaseNameOnPath) {
    // No lower-case colmap exists here, so the upper-case name has to be accepted as well.
    tool("bin/COLMAP");
    setenv("PATH", at("bin").c_str(), 1);
    expectLocation(resolveColmap(""), {at("bin/COLMAP"), {at("bin")}, "PATH"});
}

TEST_F(ToolSearch, FfmpegPreferenceBundledPath) {
    tool("pref/bin/ffmpeg");
    tool("pathdir/ffmpeg");
    setenv("PATH", at("pathdir").c_str(), 1);
    struct Case {
        const char* name;
        std::string preference;
        Expect want;
    };
    // No row expects extra folders: ffmpeg gets none, even when it is found in a bin folder.
    const std::vector<Case> cases = {
        {"preference file", at("pathdir/ffmpeg"), {at("pathdir/ffmpeg"), {}, "settings"}},
        {"preference folder with bin", at("pref"), {at("pref/bin/ffmpeg"), {}, "settings"}},
        {"preference names nothing", at("gone/ffmpeg"), {at("pathdir/ffmpeg"), {}, "PATH"}},
        {"no preference", "", {at("pathdir/ffmpeg"), {}, "PATH"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectLocation(resolveFfmpeg(c.preference), c.want);
    }
    // Placed only after the table, because a bundled copy would win over PATH and change the last
    // two rows.
    const fs::path bundled = fs::path(executableDir()) / "tools" / "ffmpeg" / "ffmpeg";
    test::writeFile(bundled, "", true);
    expectLocation(resolveFfmpeg(at("gone/ffmpeg")), {bundled.string(), {}, "bundled"});
}

TEST_F(ToolSearch, FindOnPath) {
    tool("first/ffmpeg", false);  // no execute bit: still found first
    tool("second/ffmpeg");
    // This copy is bait: it is found only if an empty PATH entry is taken as the current folder.
    tool("cwd/ffmpeg");
    struct Case {
        const char* name;
        std::optional<std::string> path;  // empty: PATH unset
        std::string want;
    };
    // The "later entry" row has empty entries at the start, in the middle and at the end. All of
    // them have to be skipped, or cwd/ffmpeg would be found before second/ffmpeg.
    const std::vector<Case> cases = {
        {"order wins over permissions", at("first") + ":" + at("second"), at("first/ffmpeg")},
        {"later entry", ":" + dir("empty") + "::" + at("second") + ":", at("second/ffmpeg")},
        {"unset", std::nullopt, ""},
        {"empty", "", ""},
        {"empty entries are not the current folder", "::", ""},
    };
    const fs::path oldCwd = fs::current_path();
    fs::current_path(at("cwd"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.path)
            setenv("PATH", c.path->c_str(), 1);
        else
            unsetenv("PATH");
        EXPECT_EQ(findOnPath("ffmpeg"), c.want);
    }
    // The current folder is shared by the whole process and would otherwise point into a temporary
    // tree that is about to be removed.
    fs::current_path(oldCwd);
}

}  // namespace
}  // namespace vexa

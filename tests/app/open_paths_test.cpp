/*
 * Rows of dropped paths go through planOpen against a folder tree on disk, and each resulting plan
 * is compared with the action, target, error, sources and notes written in the row. Names in the
 * tables are relative; DropFolder joins them to its own root, so input and expectation name the
 * same place. The first test covers the choice of action and compares only the start of an error,
 * the second compares whole error texts, and the third checks that a relative path is resolved
 * against the current directory.
 */
#include "app/open_paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "open_fixtures.h"

namespace vexa {
namespace {

using ::testing::ElementsAreArray;

// An expected source, with its path kept relative because the root is known only once the
// DropFolder exists. The comparison loop joins the two.
struct SourceRow {
    std::string rel;
    InputKind kind;
};

// One row of the table. The rows are filled by position, so a new field or a changed order here
// means editing every row.
struct PlanCase {
    const char* name;
    std::vector<std::string> rels;  // paths below the drop folder
    OpenAction action;
    std::string target;  // below the drop folder; "" for none
    std::string error;   // text the error starts with
    std::vector<SourceRow> sources;
    std::vector<std::string> notes;
};

TEST(OpenPaths, ClassifiesWhatIsDropped) {
    test::DropFolder drop;
    // The table is built after the drop folder because some errors contain its full paths. In the
    // media rows the target is the first selected path as given, even when the source is its
    // parent folder: photos/a.jpg stays the target while photos is scanned. The "Found" note
    // appears only when there are more sources than selections: mixed alone gives 2 from 1 and has
    // it, project with mixed gives 2 from 2 and has none.
    const std::vector<PlanCase> cases = {
        {"project folder", {"project"}, OpenAction::ProjectFolder, "project", "", {}, {}},
        {"its project.json", {"project/project.json"}, OpenAction::ProjectFolder, "project", "", {}, {}},
        {"its output folder", {"project/output"}, OpenAction::ProjectFolder, "project", "", {}, {}},
        {"its output folder, written with a /", {"project/output/"}, OpenAction::ProjectFolder, "project", "", {}, {}},
        {"an output folder of no project", {"loose/output"}, OpenAction::Fail, "", kCannotOpenMessage, {}, {}},
        {"COLMAP dataset", {"colmap"}, OpenAction::Dataset, "colmap", "", {}, {}},
        {"image folder",
         {"photos"},
         OpenAction::Media,
         "photos",
         "",
         {{"photos", InputKind::Images}},
         {"photos: 2 images (subfolders included)"}},
        {"one photo opens its folder",
         {"photos/a.jpg"},
         OpenAction::Media,
         "photos/a.jpg",
         "",
         {{"photos", InputKind::Images}},
         {"photos: 2 images (subfolders included)"}},
        {"video",
         {"clip.mp4"},
         OpenAction::Media,
         "clip.mp4",
         "",
         {{"clip.mp4", InputKind::Video}},
         {"clip.mp4: video"}},
        {"folder of images and a video",
         {"mixed"},
         OpenAction::Media,
         "mixed",
         "",
         {{"mixed", InputKind::Images}, {"mixed/walk.mov", InputKind::Video}},
         {"mixed: 1 images (subfolders included)", "walk.mov: video", "Found 2 sources in 1 selection"}},
        {"a source named twice counts once",
         {"photos", "photos/a.jpg", "clip.mp4"},
         OpenAction::Media,
         "photos",
         "",
         {{"photos", InputKind::Images}, {"clip.mp4", InputKind::Video}},
         {"photos: 2 images (subfolders included)", "clip.mp4: video"}},
        {"two projects are scanned as media",
         {"project", "mixed"},
         OpenAction::Media,
         "project",
         "",
         {{"mixed", InputKind::Images}, {"mixed/walk.mov", InputKind::Video}},
         {"mixed: 1 images (subfolders included)", "walk.mov: video"}},
        {"more sources than selections",
         {"mixed", "clip.mp4"},
         OpenAction::Media,
         "mixed",
         "",
         {{"mixed", InputKind::Images}, {"mixed/walk.mov", InputKind::Video}, {"clip.mp4", InputKind::Video}},
         {"mixed: 1 images (subfolders included)", "walk.mov: video", "clip.mp4: video",
          "Found 3 sources in 2 selections"}},
        {"splat scene, any case", {"Scene.PLY"}, OpenAction::SceneFile, "Scene.PLY", "", {}, {}},
        {"checkpoint", {"checkpoint.vexa"}, OpenAction::SceneFile, "checkpoint.vexa", "", {}, {}},
        {"broken PLY", {"broken.ply"}, OpenAction::Fail, "", "This scene file cannot be read.", {}, {}},
        {"broken checkpoint", {"broken.vexa"}, OpenAction::Fail, "", "This scene file cannot be read.", {}, {}},
        {"missing", {"photos", "gone"}, OpenAction::Fail, "", "No such file or folder:\n" + (drop / "gone"), {}, {}},
        {"unreadable", {"loop-a"}, OpenAction::Fail, "", "No such file or folder:\n" + (drop / "loop-a"), {}, {}},
        {"folder without media", {"empty"}, OpenAction::Fail, "", kCannotOpenMessage, {}, {}},
        {"unreadable video",
         {"zero.mp4"},
         OpenAction::Fail,
         "",
         "This video cannot be read. It is damaged or not a video:\n" + (drop / "zero.mp4"),
         {},
         {}},
        {"unreadable video among photos",
         {"shaky"},
         OpenAction::Fail,
         "",
         "This video cannot be read. It is damaged or not a video:\n" + (drop / "shaky/walk.mp4"),
         {},
         {}},
        {"other file", {"notes.txt"}, OpenAction::Fail, "", kCannotOpenMessage, {}, {}},
        {"nothing", {}, OpenAction::Nothing, "", "", {}, {}},
    };
    for (const PlanCase& c : cases) {
        // All rows share the same assertions, so the trace is what tells which row failed.
        SCOPED_TRACE(c.name);
        std::vector<std::string> paths;
        for (const std::string& rel : c.rels) paths.push_back(drop / rel);
        const OpenPlan plan = planOpen(paths, "");
        EXPECT_EQ(plan.action, c.action);
        // An empty target has to stay empty; joining it to the root would turn "no target" into a
        // path.
        EXPECT_EQ(plan.target, c.target.empty() ? "" : drop / c.target);
        // The plan's error is cut to the length of the expected text, so a row with
        // kCannotOpenMessage need not repeat the reasons that follow it. Starting at position 0
        // keeps substr valid even when the plan has no error.
        EXPECT_EQ(plan.error.substr(0, c.error.size()), c.error);
        // Sources are flattened to "path kind" strings, so a mismatch prints readable text and
        // InputSource needs no equality operator.
        std::vector<std::string> sources, expected;
        for (const InputSource& s : plan.sources) sources.push_back(s.path + " " + inputKindName(s.kind));
        // The slash binds tighter than the plus: the path is joined first, then the kind is
        // appended.
        for (const SourceRow& s : c.sources) expected.push_back(drop / s.rel + " " + inputKindName(s.kind));
        // ElementsAreArray compares in order, so sources and notes must follow the order of the
        // selection, with a folder's images ahead of the video found in it.
        EXPECT_THAT(sources, ElementsAreArray(expected));
        EXPECT_THAT(plan.notes, ElementsAreArray(c.notes));
    }
}

// When nothing opens, the error names each path and says why.
TEST(OpenPaths, NothingToOpenNamesThePathsAndWhy) {
    test::DropFolder drop;
    // The only file lies two levels down, so the error for texts can be reached only after
    // subfolders have been considered too.
    test::writeFile(drop / "texts/deeper/notes.txt", "no media");
    // The general message comes first, then a blank line, then one reason per path, joined by
    // single line breaks without a trailing one.
    const std::string general = std::string(kCannotOpenMessage) + "\n\n";
    const std::string empty = "The folder " + drop / "empty" + " is empty.";
    const std::string notes = drop / "notes.txt" + " is not an image, a video or a .ply scene.";
    const std::string texts = "The folder " + drop / "texts" +
                              " holds no images or videos (subfolders included), and it is no VexaGrove project or "
                              "COLMAP dataset.";
    // The last row gives seven paths: five get a line of their own and the rest are counted, 7 - 5
    // = 2. The repeated folder is listed each time, so duplicates are not merged in this list.
    const struct {
        const char* name;
        std::vector<std::string> rels;
        std::string error;
    } cases[] = {
        {"empty folder", {"empty"}, general + empty},
        {"other file", {"notes.txt"}, general + notes},
        {"folder of other files", {"texts"}, general + texts},
        {"several", {"empty", "notes.txt", "texts"}, general + empty + "\n" + notes + "\n" + texts},
        {"more than five",
         {"empty", "empty", "empty", "empty", "empty", "notes.txt", "texts"},
         general + empty + "\n" + empty + "\n" + empty + "\n" + empty + "\n" + empty + "\n… and 2 more."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> paths;
        for (const std::string& rel : c.rels) paths.push_back(drop / rel);
        const OpenPlan plan = planOpen(paths, "");
        EXPECT_EQ(plan.action, OpenAction::Fail);
        EXPECT_EQ(plan.error, c.error);
    }
}

TEST(OpenPaths, RelativePathsAreMadeAbsolute) {
    test::DropFolder drop;
    // The current directory belongs to the whole process, so it is saved here and put back before
    // the checks; otherwise later tests would run inside a scratch folder.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(drop.root());
    const OpenPlan plan = planOpen({"project"}, "");
    std::filesystem::current_path(before);
    EXPECT_EQ(plan.action, OpenAction::ProjectFolder);
    EXPECT_EQ(plan.target, drop / "project");
}

}  // namespace
}  // namespace vexa

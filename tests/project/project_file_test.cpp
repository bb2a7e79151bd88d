/*
 * Pins down how a project is written to project.json, read back, checked and created. A golden
 * text fixes the saved bytes, and errorOf turns a thrown exception into its message so that tables
 * can compare refusals word for word. Loading forgives some odd members and refuses others with a
 * message naming the file and field. Saving goes through project.json.tmp and a rename, so the
 * failure tests look at both names: the old file must survive and the temporary one must be gone.
 * The creation tests check folder names, the settings chosen from the inputs, and that refused
 * input leaves no project folder behind.
 */
#include "project/project.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>

#include <sys/resource.h>
#include <sys/stat.h>

#include "project/camera_settings.h"
#include "project/project_layout.h"
#include "scene/colmap_model.h"
#include "support/planted_files.h"
#include "support/temp_folder.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempFolder;
using test::writeFile;

// Compared byte for byte, so a new setting, a renamed key or a changed default has to be entered
// here too. Keys are in alphabetical order, the indent is two spaces, there is no newline at the
// end, and the "ä" is stored as plain UTF-8 without an escape. Values held as float print with the
// digits they gain as double: 0.1f becomes 0.10000000149011612.
constexpr const char* kGolden = R"({
  "createdAt": "2026-12-12T18:42:51Z",
  "extraction": {
    "groups": [
      {
        "cameraModel": "OPENCV_FISHEYE",
        "cameraParams": "1,2,3",
        "images": [
          "frames/a.jpg",
          "frames/b.jpg"
        ],
        "name": "lens0",
        "usesFisheyeMask": true
      }
    ],
    "lensSize": 1504
  },
  "ingest": {
    "blurRejection": true,
    "blurThreshold": 0.55,
    "fieldOfView": 90.0,
    "fisheyeCropBottom": 0.0,
    "fisheyeCropEdges": 0.0,
    "fisheyeEdgeMargin": 0.0,
    "fisheyeFieldOfView": 190.0,
    "fisheyeMaskBelow": 0.0,
    "includePoles": false,
    "jpegQuality": 2,
    "maxDimension": 1920,
    "pitchOffset": 0.0,
    "targetFrameCount": 200,
    "viewResolution": 1400,
    "viewsPerFrame": 6
  },
  "inputs": [
    {
      "kind": "images",
      "path": "/data/walk"
    },
    {
      "kind": "dualfisheye",
      "path": "/data/dual.insv"
    }
  ],
  "knownIntrinsics": [
    700.5,
    701.0,
    320.0,
    240.0
  ],
  "name": "wälk",
  "sparse": {
    "cameraModel": "OPENCV",
    "gpuMatching": true,
    "mapper": "incremental",
    "matcher": "sequential",
    "maxFeatures": 8192,
    "maxImageSize": 2400,
    "sequentialOverlap": 15,
    "singleCamera": true,
    "useGPU": false,
    "vocabTreePath": ""
  },
  "training": {
    "background": [
      0.10000000149011612,
      0.0,
      0.0
    ],
    "continueFromCheckpoint": false,
    "evalMode": true,
    "exportPLY": true,
    "exportSplat": false,
    "iterations": 7000,
    "numDownscales": 2,
    "refineEvery": 100,
    "shDegree": 3,
    "splatBudget": 0,
    "ssimWeight": 0.20000000298023224,
    "technique": "vanilla",
    "testEvery": 8,
    "trainingResolution": 0,
    "visualizerEnabled": true
  }
})";

// Sets what differs from a default Project. The ingest and sparse blocks of the golden text, and
// training apart from its background, are thus the defaults of the settings types.
Project goldenProject(const std::string& folder) {
    Project p;
    p.path = folder;
    p.name = "wälk";
    p.createdAt = "2026-12-12T18:42:51Z";
    p.inputs = {{"/data/walk", InputKind::Images}, {"/data/dual.insv", InputKind::DualFisheye}};
    // The model name is not stored in project.json, just the four numbers. OPENCV is set here so
    // that the reading test can tell a loaded value, PINHOLE, from a kept one.
    p.knownIntrinsics = KnownIntrinsics{700.5, 701.0, 320.0, 240.0, "OPENCV"};
    // Three parameters are too few for OPENCV_FISHEYE, which takes 8. Saving and loading pass them
    // through unchanged; checkCameraValues is what counts them.
    p.groups = {{"lens0", {"frames/a.jpg", "frames/b.jpg"}, "OPENCV_FISHEYE", "1,2,3", true}};
    p.lensSize = 1504;
    p.training.background[0] = 0.1f;
    return p;
}

// Runs the action and returns the message of the std::exception it throws. The fixed text for no
// exception makes a refusal that did not happen show up as a plain mismatch in the comparison.
std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no exception)";
}

TEST(ProjectFileTest, WritesTheGoldenFileAndReadsItBack) {
    TempFolder dir;
    goldenProject(dir.path().string()).save();
    EXPECT_EQ(readFile(dir / "project.json"), kGolden);
    // A finished save leaves no temporary file next to the result.
    EXPECT_FALSE(fs::exists(dir / "project.json.tmp"));

    const Project loaded = Project::load(dir.path().string());
    EXPECT_EQ(loaded.path, dir.path().string());
    ASSERT_TRUE(loaded.knownIntrinsics.has_value());
    EXPECT_EQ(loaded.knownIntrinsics->model, "PINHOLE");
    ASSERT_EQ(loaded.groups.size(), 1u);
    EXPECT_EQ(loaded.groups[0].images.size(), 2u);
    EXPECT_TRUE(loaded.hasDualFisheye());
    // Saving what was loaded must give the same bytes, so nothing that the file holds may be lost
    // or reordered on the way through Project.
    loaded.save();
    EXPECT_EQ(readFile(dir / "project.json"), kGolden);
}

TEST(ProjectFileTest, OptionalMembersAreLeftOut) {
    TempFolder dir;
    Project p;
    p.path = dir.path().string();
    p.save();
    const nlohmann::json written = nlohmann::json::parse(readFile(dir / "project.json"));
    // An empty input list is still written, as an empty array; the three members below are left
    // out altogether when unset.
    EXPECT_EQ(written["inputs"], nlohmann::json::array());
    for (const char* key : {"externalDataset", "knownIntrinsics", "extraction"})
        EXPECT_FALSE(written.contains(key)) << key;
    EXPECT_FALSE(p.hasDualFisheye());
}

TEST(ProjectFileTest, LoadIsTolerantOfOddMembers) {
    TempFolder dir;
    const fs::path folder = dir / "walk_vexagrove_2";
    // No name and no technique are given, and several members have the wrong shape. Loading must
    // still succeed, with the fallbacks checked below.
    writeFile(folder / "project.json", R"({
        "inputs": [{"path": "", "kind": "video"}, {"path": "/v.mp4"}, 7, {"path": "/w.mp4", "kind": "360"}],
        "knownIntrinsics": [1, 2, 3],
        "extraction": {"lensSize": 1e20, "groups": [3, {"name": "g", "images": ["a", 2]}]},
        "training": {"iterations": 100}
    })");
    const Project p = Project::load(folder.string());
    // Without a name the folder's own name is used whole, with its suffix and number.
    EXPECT_EQ(p.name, "walk_vexagrove_2");
    // Of the four entries, the one with an empty path and the bare 7 are dropped. The entry
    // without a kind becomes Images, and "360" is read as the short form of Video360.
    ASSERT_EQ(p.inputs.size(), 2u);
    EXPECT_EQ(p.inputs[0].path, "/v.mp4");
    EXPECT_EQ(p.inputs[0].kind, InputKind::Images);
    EXPECT_EQ(p.inputs[1].kind, InputKind::Video360);
    // Three numbers are not a set of intrinsics, so the member counts as absent. The second file
    // below has four and is accepted.
    EXPECT_FALSE(p.knownIntrinsics.has_value());
    // 1e20 is far too large for a lens size and reads as 0.
    EXPECT_EQ(p.lensSize, 0);
    // Unlike a bad input, a group that is not an object keeps its place as an empty group. A
    // single entry that is not text empties the whole image list, so "a" is gone as well.
    ASSERT_EQ(p.groups.size(), 2u);
    EXPECT_EQ(p.groups[0].name, "");
    EXPECT_EQ(p.groups[1].name, "g");
    EXPECT_TRUE(p.groups[1].images.empty());
    // A file that names no technique loads as MCMC, although a default Project saves "vanilla", as
    // the golden text shows. Changing one of the two defaults does not change the other.
    EXPECT_EQ(p.training.technique, gs::Technique::MCMC);
    EXPECT_EQ(p.training.iterations, 100);

    writeFile(folder / "project.json", R"({"knownIntrinsics": [1, 2, 3, 4]})");
    const Project four = Project::load(folder.string());
    ASSERT_TRUE(four.knownIntrinsics.has_value());
    EXPECT_EQ(four.knownIntrinsics->cy, 4.0);
    EXPECT_EQ(four.knownIntrinsics->model, "PINHOLE");
}

TEST(ProjectFileTest, LoadFailuresExplainThemselves) {
    TempFolder dir;
    const std::string folder = (dir / "p").string();
    // 200000 open brackets, far beyond the limit of 64 levels. The brackets are not closed either,
    // but the message must be about the depth and not about the syntax.
    const std::string deep = "{\"name\": " + std::string(200000, '[') + "}";
    // The rows cover text that does not parse, members of the wrong type, and values out of range.
    // Messages name the member by its path, with list positions counted from 0, as in
    // inputs[1].kind for the second input.
    const struct {
        const char* content;   // null: no file at all
        std::string expected;  // prefix of the message
        const char* part;      // also contained
    } cases[] = {
        {nullptr, "No project.json in " + folder, ""},
        {"", "project.json in " + folder + " is damaged: ", "line 1, column 1"},
        {"{} trailing", "project.json in " + folder + " is damaged: ", "line 1, column"},
        {"{\"name\": 1e400}", "project.json in " + folder + " is damaged: ", "number overflow"},
        {"[1, 2]", "project.json in " + folder + ": the document must be an object, not a list.", ""},
        {"{\"knownIntrinsics\": [1, \"x\", 3, 4]}",
         "project.json in " + folder + ": knownIntrinsics[1] must be a number, not text.", ""},
        // The limits of the command line's options.
        {"{\"training\": {\"numDownscales\": 20}}",
         "project.json in " + folder + ": training.numDownscales takes 0 to 8 coarse-to-fine levels.", ""},
        {"{\"training\": {\"iterations\": 0}}",
         "project.json in " + folder + ": training.iterations takes a number of steps of at least 1.", ""},
        {"{\"ingest\": {\"maxDimension\": 5}}",
         "project.json in " + folder + ": ingest.maxDimension takes 0 (native size) or at least 16 pixels.", ""},
        // Every settings field, of any type.
        {"{\"training\": {\"refineEvery\": 0}}",
         "project.json in " + folder + ": training.refineEvery takes a number of steps of at least 1.", ""},
        {"{\"training\": {\"technique\": \"banana\"}}",
         "project.json in " + folder + ": training.technique must be \"vanilla\" or \"mcmc\".", ""},
        {"{\"training\": {\"iterations\": \"10\"}}",
         "project.json in " + folder + ": training.iterations must be a whole number, not text.", ""},
        {deep.c_str(), "project.json in " + folder + " nests deeper than 64 levels; it cannot be read.", ""},
        // An input kind that names no kind.
        {"{\"inputs\": [{\"path\": \"/v.mp4\", \"kind\": \"bogus\"}]}",
         "project.json in " + folder +
             ": inputs[0].kind must be \"images\", \"video\", \"video360\" or \"dualfisheye\".",
         ""},
        {"{\"inputs\": [{\"path\": \"/a\"}, {\"path\": \"/v.mp4\", \"kind\": 5}]}",
         "project.json in " + folder + ": inputs[1].kind must be text, not a number.", ""},
        {"{\"externalDataset\": \"/data\\u0000x\"}", "project.json in " + folder + ": externalDataset holds a NUL byte",
         ""},
        {"{\"inputs\": [{\"path\": \"/a\\u0000\"}]}", "project.json in " + folder + ": an input path holds a NUL byte",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(none)");
        // Starting from an empty folder keeps the file of the previous row from being read by the
        // row with no file.
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (c.content) writeFile(fs::path(folder) / "project.json", c.content);
        const std::string message = errorOf([&] { Project::load(folder); });
        // rfind with position 0 finds the text at the very start or not at all, so this tests the
        // prefix. An empty part is found in any message, so such rows check the prefix alone.
        EXPECT_EQ(message.rfind(c.expected, 0), 0u) << message;
        EXPECT_NE(message.find(c.part), std::string::npos) << message;
        // The JSON library starts its messages with its own exception name, which must not reach
        // the user.
        EXPECT_EQ(message.find("json.exception"), std::string::npos) << message;
    }
    // A folder in the place of project.json gives the same message as no file at all.
    fs::create_directories(fs::path(folder) / "dir" / "project.json");
    EXPECT_EQ(errorOf([&] { Project::load(folder + "/dir"); }), "No project.json in " + folder + "/dir");

    // Special files are refused without blocking or reading them.
    const std::string fifo = folder + "/fifo", zero = folder + "/zero";
    fs::create_directories(fifo);
    // Opening a named pipe for reading normally waits for a writer. None comes here, so a load
    // that opened it that way would hang the test.
    ASSERT_EQ(mkfifo((fifo + "/project.json").c_str(), 0600), 0);
    fs::create_directories(zero);
    // /dev/zero never reaches an end, so the type has to be checked behind the link before
    // anything is read.
    fs::create_symlink("/dev/zero", zero + "/project.json");
    for (const std::string& special : {fifo, zero})
        EXPECT_EQ(errorOf([&] { Project::load(special); }),
                  "project.json in " + special + " is not a regular file; it cannot be read.");
}

// The camera values a solve from the frames hands to COLMAP: each refusal
// names its project.json field.
TEST(ProjectFileTest, CameraValuesNoCameraCanHaveAreRefused) {
    // The path /p goes into the messages and no file is set up there: these checks work on a
    // Project in memory.
    const std::string file = "project.json in /p: ";
    // These two helpers return an edit that a row applies to a fresh project. They capture by
    // value because the edit runs after the helper has returned and its parameters are gone.
    const auto known = [](double fx, double fy, double cx, double cy) {
        return [=](Project& p) { p.knownIntrinsics = KnownIntrinsics{fx, fy, cx, cy, "PINHOLE"}; };
    };
    const auto group = [](const char* model, const char* params) {
        return [=](Project& p) { p.groups = {{"g", {"a.jpg"}, model, params, false}}; };
    };
    // The first bad value in order is the one reported: "known negative" has four unusable
    // numbers, and the message names knownIntrinsics[0]. A group with an empty model is checked
    // against the project's model, OPENCV by default, so 8 numbers pass and 4 are refused. The
    // upper bound 2147483647 is the largest 32-bit signed integer. Spaces after the commas are
    // accepted, while an empty item is not.
    const struct {
        const char* name;
        std::function<void(Project&)> edit;
        std::string message;  // "" when accepted
    } rows[] = {
        {"none", [](Project&) {}, ""},
        {"known", known(700, 700, 320, 240), ""},
        {"known all zero", known(0, 0, 0, 0), file + "knownIntrinsics[0] takes a focal length above 0."},
        {"known negative", known(-100, 0, 1e30, -5), file + "knownIntrinsics[0] takes a focal length above 0."},
        {"known centre far out", known(100, 100, 1e30, 5),
         file + "knownIntrinsics[2] takes a principal point from 0 to 2147483647 pixels."},
        {"known not a number", known(NAN, 1, 1, 1), file + "knownIntrinsics[0] takes a finite number."},
        {"group without parameters", group("", ""), ""},
        {"group of the project's model", group("", "500,500,320,240,0,0,0,0"), ""},
        {"group fisheye", group("OPENCV_FISHEYE", "500, 500, 320, 240, 0, 0, 0, 0"), ""},
        {"group nan", group("PINHOLE", "nan,500,320,240"),
         file + "extraction.groups[0].cameraParams takes numbers separated by commas, not 'nan'."},
        {"group empty item", group("PINHOLE", "500,,320,240"),
         file + "extraction.groups[0].cameraParams takes numbers separated by commas, not ''."},
        {"group count", group("OPENCV_FISHEYE", "1,2,3"),
         file + "extraction.groups[0].cameraParams takes 8 numbers for OPENCV_FISHEYE, not 3."},
        {"group count of the project's model", group("", "500,500,320,240"),
         file + "extraction.groups[0].cameraParams takes 8 numbers for OPENCV, not 4."},
        {"group focal", group("SIMPLE_PINHOLE", "0,320,240"),
         file + "extraction.groups[0].cameraParams takes a focal length above 0."},
        {"group centre", group("PINHOLE", "500,500,-320,240"),
         file + "extraction.groups[0].cameraParams takes a principal point from 0 to 2147483647 pixels."},
        {"group model", group("FOO", ""),
         file + "extraction.groups[0].cameraModel takes a COLMAP camera model: SIMPLE_PINHOLE, PINHOLE, "
                "SIMPLE_RADIAL, RADIAL, OPENCV, OPENCV_FISHEYE, FULL_OPENCV, FOV, SIMPLE_RADIAL_FISHEYE, "
                "RADIAL_FISHEYE, THIN_PRISM_FISHEYE."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new project for each row, so that one row's values cannot cause the message of the
        // next.
        Project p;
        p.path = "/p";
        row.edit(p);
        EXPECT_EQ(errorOf([&] { checkCameraValues(p); }), row.message.empty() ? "(no exception)" : row.message);
    }

    // A group's model in another letter case reads as COLMAP's name.
    TempFolder dir;
    writeFile(dir / "project.json", R"({"extraction": {"groups": [{"cameraModel": "opencv_fisheye"}]}})");
    EXPECT_EQ(Project::load(dir.path().string()).groups.at(0).cameraModel, "OPENCV_FISHEYE");
}

TEST(ProjectFileTest, FailedSavesKeepTheOldFile) {
    TempFolder dir;
    const std::string folder = dir.path().string();
    const fs::path file = dir / "project.json";
    Project p = goldenProject(folder);
    // The good file that the failed saves below must leave as it is.
    p.save();

    // A missing folder.
    Project lost = p;
    // save does not create the project folder; it reports that there is none.
    lost.path = (dir / "gone").string();
    EXPECT_EQ(errorOf([&] { lost.save(); }),
              "Cannot write " + (dir / "gone/project.json").string() + ": the folder does not exist");

    // A full disk: the file size limit cuts the write short.
    p.name = std::string(4000, 'n');
    // Going over the file size limit raises SIGXFSZ, which ends the process by default. Once it is
    // ignored, the write returns an error that save can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Just the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    rlimit small = saved;
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string full = errorOf([&] { p.save(); });
    // Restored before any check, because the limit holds for the whole process and would also cut
    // short files written by later tests.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(full.rfind("Cannot write " + file.string() + ": ", 0), 0u) << full;
    // The short write went to the temporary file, so project.json still holds the golden text.
    EXPECT_EQ(readFile(file), kGolden);
    EXPECT_FALSE(fs::exists(dir / "project.json.tmp"));

    // A name that is not UTF-8 fails before any file is touched.
    p.name = "bad\xff";
    EXPECT_EQ(errorOf([&] { p.save(); }), "Cannot write " + file.string() +
                                              ": a file or folder name of the project is not valid UTF-8. Rename it "
                                              "and try again.");
    EXPECT_EQ(readFile(file), kGolden);
    EXPECT_FALSE(fs::exists(dir / "project.json.tmp"));

    // The rename cannot replace a folder; nothing is removed to make it.
    Project blocked = goldenProject((dir / "blocked").string());
    // The folder at project.json has something in it, so a save that cleared the way by deleting
    // would lose keep.
    fs::create_directories(dir / "blocked/project.json/keep");
    EXPECT_EQ(
        errorOf([&] { blocked.save(); }).rfind("Cannot write " + (dir / "blocked/project.json").string() + ": ", 0),
        0u);
    EXPECT_TRUE(fs::is_directory(dir / "blocked/project.json/keep"));
    // The temporary file was written before the rename failed, and has to be removed again.
    EXPECT_FALSE(fs::exists(dir / "blocked/project.json.tmp"));
}

// Whatever is planted at the temporary name is replaced, never written
// through, truncated or waited for.
TEST(ProjectFileTest, PlantedTemporaryFilesAreNotWrittenThrough) {
    TempFolder dir;
    const test::PlantedTarget outside(dir / "outside");
    const Project p = goldenProject((dir / "project").string());
    const fs::path temporary = dir / "project/project.json.tmp";
    // The same project is saved in every round, so from the second on the rename also replaces the
    // project.json of the round before.
    for (const test::PlantedCase& c : test::plantedCases()) {
        SCOPED_TRACE(c.name);
        outside.plant(c.kind, temporary);
        p.save();
        EXPECT_TRUE(outside.untouched());
        // symlink_status looks at the link itself. A plain exists follows it, and would report a
        // link to nothing as absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
        EXPECT_EQ(readFile(dir / "project/project.json"), kGolden);
    }
}

TEST(ProjectCreateTest, FolderNamesAndPlaces) {
    TempFolder dir;
    const std::string walk = (dir / "walk").string();
    fs::create_directories(walk);
    const std::vector<InputSource> photos = {{walk, InputKind::Images}};
    // The first free name is taken: the suffix alone, then _2 and _3 while the earlier folders
    // exist.
    const char* expected[] = {"walk_vexagrove", "walk_vexagrove_2", "walk_vexagrove_3"};
    for (const char* name : expected) {
        // The last round passes the same folder as the source, with a trailing slash. Place, name
        // and numbering must come out as if it had not been given. The comparison is of pointers
        // and picks out the third entry of the array.
        const Project p = Project::create(photos, "", name == expected[2] ? walk + "/" : "");
        EXPECT_EQ(p.path, (dir / name).string());
        EXPECT_EQ(p.name, "walk");
        EXPECT_TRUE(isProjectDir(p.path));
        for (const char* sub : {"frames", "colmap", "dataset", "output"})
            EXPECT_TRUE(fs::is_directory(fs::path(p.path) / sub));
        // The masks folder is not made in advance, unlike the four above.
        EXPECT_FALSE(fs::exists(fs::path(p.path) / "masks"));
        // A UTC time such as 2026-12-12T18:42:51Z has 20 characters.
        EXPECT_EQ(p.createdAt.size(), 20u);
        EXPECT_EQ(p.createdAt.back(), 'Z');
    }

    // A video that is not there yet, next to itself or under a new parent folder.
    const std::vector<InputSource> clip = {{(dir / "clip.mp4").string(), InputKind::Video}};
    // With no parent folder given, the project goes next to its first input, which need not exist.
    EXPECT_EQ(Project::create(clip, "", "").path, (dir / "clip_vexagrove").string());
    // Neither projects nor new exists yet; both are made along with the project folder.
    const Project placed = Project::create(clip, (dir / "projects/new").string(), "");
    EXPECT_EQ(placed.path, (dir / "projects/new/clip_vexagrove").string());
    EXPECT_EQ(placed.name, "clip");
    EXPECT_TRUE(fs::is_directory(dir / "projects/new/clip_vexagrove/frames"));
    EXPECT_EQ(Project::load(placed.path).inputs.size(), 1u);

    // The source names the project.
    EXPECT_EQ(Project::create(clip, "", (dir / "trip").string()).name, "trip");

    // A parent folder where no folder can be made (sysfs refuses even root)
    // says why, not that the folder does not exist.
    const fs::path dataset = dir / "dataset";
    // A model with no entries is enough to get createForDataset past its model check, so that it
    // reaches the step of making the folder in /sys.
    writeFile(dataset / "sparse/0/cameras.txt", "# none\n");
    writeFile(dataset / "sparse/0/images.txt", "# none\n");
    // Both ways of creating a project must give the same kind of message. std::function gives the
    // two lambdas one type, which the braced list needs.
    for (const auto& make : {std::function<Project()>([&] { return Project::create(clip, "/sys", ""); }),
                             std::function<Project()>([&] { return Project::createForDataset(dataset, "/sys"); })}) {
        const std::string refused = errorOf([&] { make(); });
        EXPECT_EQ(refused.rfind("Cannot write /sys/", 0), 0u) << refused;
        EXPECT_EQ(refused.find("the folder does not exist"), std::string::npos) << refused;
    }

    // Counts the entries of the folder before the refused calls; the same count at the end shows
    // that none of them made a folder.
    const auto before = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
    EXPECT_EQ(errorOf([&] { Project::create({}, dir.path().string(), walk); }), "A project needs at least one input");
    // A NUL byte cuts every candidate short to a folder that exists: refused
    // instead of searched for ever.
    const std::string cut = dir.path().string() + std::string("\0x", 2);
    EXPECT_EQ(errorOf([&] { Project::create(photos, cut, walk); }),
              "The folder for the new project holds a NUL byte; no file or folder can have that name.");
    // This source has no model and the parent folder holds a NUL byte. The model is looked for
    // first, so that is the message.
    EXPECT_EQ(errorOf([&] { Project::createForDataset(walk, cut); }).find("No COLMAP model"), 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), before);
}

// A source whose name project.json cannot hold makes no folder.
TEST(ProjectCreateTest, NamesThatAreNotUtf8MakeNoFolder) {
    TempFolder dir;
    const std::string source = (dir / "walk\xff").string();
    fs::create_directories(source);
    const std::string refused = errorOf([&] { Project::create({{source, InputKind::Images}}, "", ""); });
    EXPECT_NE(refused.find("is not valid UTF-8"), std::string::npos) << refused;
    // 0xfe is, like 0xff, never part of valid UTF-8. The folder is laid out like a dataset, with
    // images and sparse/0, so that its name is the reason for the refusal.
    fs::create_directories(dir / "data\xfe/images");
    fs::create_directories(dir / "data\xfe/sparse/0");
    for (const char* name : {"cameras.txt", "images.txt"}) std::ofstream(dir / "data\xfe/sparse/0" / name) << "";
    const std::string dataset = errorOf([&] { Project::createForDataset((dir / "data\xfe").string(), ""); });
    EXPECT_NE(dataset.find("is not valid UTF-8"), std::string::npos) << dataset;
    // Counts folders, since a project would show up as a further one next to its source.
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) entries += entry.is_directory() ? 1 : 0;
    EXPECT_EQ(entries, 2u);  // the two sources, no project folder
}

TEST(ProjectCreateTest, InputKindsChooseMatcherAndCameraModel) {
    // A single input that is not an image folder is enough for sequential matching. The camera
    // model depends on all inputs agreeing: two 360 videos give PINHOLE and two dual-fisheye
    // inputs OPENCV_FISHEYE, but either kind mixed with another falls back to OPENCV.
    const struct {
        std::vector<InputKind> kinds;
        Matcher matcher;
        const char* cameraModel;
    } cases[] = {
        {{InputKind::Images}, Matcher::Exhaustive, "OPENCV"},
        {{InputKind::Images, InputKind::Images}, Matcher::Exhaustive, "OPENCV"},
        {{InputKind::Video}, Matcher::Sequential, "OPENCV"},
        {{InputKind::Video360, InputKind::Images}, Matcher::Sequential, "OPENCV"},
        {{InputKind::Video360, InputKind::Video360}, Matcher::Sequential, "PINHOLE"},
        {{InputKind::DualFisheye, InputKind::DualFisheye}, Matcher::Sequential, "OPENCV_FISHEYE"},
        {{InputKind::DualFisheye, InputKind::Video}, Matcher::Sequential, "OPENCV"},
    };
    TempFolder dir;
    for (const auto& c : cases) {
        std::vector<InputSource> inputs;
        // The inputs of all rows share one path, which does not exist. Kinds come from the list
        // and not from the files, and each project gets the next free folder number.
        for (InputKind kind : c.kinds) inputs.push_back({(dir / "in.mp4").string(), kind});
        const Project p = Project::create(inputs, dir.path().string(), "");
        SCOPED_TRACE(p.path);
        EXPECT_EQ(p.sparse.matcher, c.matcher);
        EXPECT_EQ(p.sparse.cameraModel, c.cameraModel);
        EXPECT_TRUE(p.sparse.singleCamera);
        // Reading the file again shows that create saved the choice and did not just return it.
        EXPECT_EQ(Project::load(p.path).sparse.cameraModel, c.cameraModel);
    }
}

TEST(ProjectCreateTest, AroundAnExistingReconstruction) {
    TempFolder dir;
    const std::string scan = (dir / "scan").string();
    fs::create_directories(scan);
    // The folder exists but holds no model. The message repeats the path as it was given, slash
    // included, hence the "/." in the text.
    EXPECT_EQ(
        errorOf([&] { Project::createForDataset(scan + "/", ""); }),
        "No COLMAP model in " + scan + "/. Choose the folder holding images/ and sparse/0 (not sparse/0 itself).");
    EXPECT_FALSE(fs::exists(dir / "scan_vexagrove"));

    // A damaged model is refused before the project folder is made.
    gs::colmap::Model model;
    model.cameras[1].id = 1;
    model.cameras[1].model = 1;
    model.cameras[1].width = 64, model.cameras[1].height = 48;
    model.cameras[1].params = {50, 50, 32, 24};
    model.images.resize(2);
    model.images[0].name = "a.jpg", model.images[1].name = "b.jpg";
    model.images[0].id = 1, model.images[1].id = 2;
    model.images[0].cameraId = model.images[1].cameraId = 1;
    const struct {
        const char* name;
        std::function<void(const fs::path&)> damage;
        const char* refusal;
    } damaged[] = {
        {"a pose that is not a number",
         [&](const fs::path& sparse) {
             // Works on a copy, because the next row needs the sound model. The bad value sits in
             // the second image, so a check of the first pose alone would not find it.
             gs::colmap::Model nan = model;
             nan.images[1].tvec[2] = std::nan("");
             gs::colmap::writeModelBinary(sparse.string(), nan);
         },
         "has a camera pose that is not a finite number"},
        {"a truncated images.bin",
         [&](const fs::path& sparse) {
             gs::colmap::writeModelBinary(sparse.string(), model);
             // The file loses its last 5 bytes and ends in the middle of its data, so reading it
             // must fail and name the file.
             fs::resize_file(sparse / "images.bin", fs::file_size(sparse / "images.bin") - 5);
         },
         "images.bin"},
    };
    for (const auto& d : damaged) {
        const fs::path broken = dir / "broken";
        // Clears the model of the previous row, so that each refusal comes from its own damage.
        fs::remove_all(broken);
        d.damage(broken / "sparse/0");
        const std::string refused = errorOf([&] { Project::createForDataset(broken.string(), ""); });
        EXPECT_NE(refused.find(d.refusal), std::string::npos) << d.name << ": " << refused;
        EXPECT_FALSE(fs::exists(dir / "broken_vexagrove")) << d.name;
    }

    // The folder refused at the start of the test now gets a readable text model, and the same
    // call succeeds.
    writeFile(dir / "scan/sparse/0/cameras.txt", "1 PINHOLE 64 48 50 50 32 24\n");
    writeFile(dir / "scan/sparse/0/images.txt", "1 1 0 0 0 0 0 0 1 a.jpg\n\n");
    const Project p = Project::createForDataset(scan + "/", "");
    // The trailing slash is skipped when the project is named, giving scan and scan_vexagrove, but
    // is kept in externalDataset.
    EXPECT_EQ(p.path, (dir / "scan_vexagrove").string());
    EXPECT_EQ(p.name, "scan");
    EXPECT_EQ(p.externalDataset, scan + "/");
    EXPECT_TRUE(p.inputs.empty());
    EXPECT_TRUE(fs::is_directory(dir / "scan_vexagrove/output"));
    // The frames folder is left out here, as the images come with the dataset; output is still
    // made for the results.
    EXPECT_FALSE(fs::exists(dir / "scan_vexagrove/frames"));
    EXPECT_EQ(trainingDatasetDir(Project::load(p.path)), scan + "/");
}

}  // namespace
}  // namespace vexa

/*
 * Checks where a project keeps its files, how inputs and folders are named, and how far a project
 * has come judging by what lies on disk. The path and text checks run from tables of inputs and
 * expected values. The progress tests build a project in a temporary folder, add files step by
 * step and call detectProgress again after a change, so the order of the writes matters: later
 * expectations count what earlier steps left behind.
 */
#include "project/project.h"
#include "project/project_layout.h"
#include "project/project_progress.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_folder.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::writeFile;

// Nothing here touches the disk. Joining follows std::filesystem: an empty project folder gives
// the relative "frames", and an absolute second part replaces the first.
TEST(ProjectLayoutTest, PathsInsideTheProjectFolder) {
    const struct {
        std::string actual;
        const char* expected;
    } cases[] = {
        {projectJsonPath("/p"), "/p/project.json"},
        {framesDir("/p"), "/p/frames"},
        {colmapDir("/p"), "/p/colmap"},
        {databasePath("/p"), "/p/colmap/database.db"},
        {sparseDir("/p"), "/p/colmap/sparse"},
        {datasetDir("/p"), "/p/dataset"},
        {outputDir("/p"), "/p/output"},
        {plyPath("/p"), "/p/output/scene.ply"},
        {splatPath("/p"), "/p/output/scene.splat"},
        {trainingLogPath("/p"), "/p/output/training.log"},
        {checkpointPath("/p"), "/p/output/checkpoint.vexa"},
        {cameraMaskPath("/p"), "/p/masks/camera_mask.png"},
        {framesDir(""), "frames"},
        {joinPath("/p", "/elsewhere"), "/elsewhere"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);

    // An external dataset takes the place of the project's own dataset folder and comes back
    // exactly as given, trailing slash included.
    Project project;
    project.path = "/p";
    EXPECT_EQ(trainingDatasetDir(project), "/p/dataset");
    project.externalDataset = "/scans/hall/";
    EXPECT_EQ(trainingDatasetDir(project), "/scans/hall/");
}

TEST(ProjectLayoutTest, NamesFoldersAndProjectFolders) {
    TempFolder dir;
    fs::create_directories(dir / "walk");
    const std::string root = dir.path().string();
    // Of these paths just walk exists on disk. With a trailing slash fileName is empty, while
    // displayName still finds "walk"; for the folder that does not exist both are empty. One
    // extension is dropped for display, so a.tar.gz shows as a.tar, and a leading dot does not
    // start an extension.
    const struct {
        std::string path;
        const char* display;
        const char* file;
    } cases[] = {
        {root + "/walk/", "walk", ""},
        {root + "/walk", "walk", "walk"},
        {root + "/clip.mp4", "clip", "clip.mp4"},
        {"/data/a.tar.gz", "a.tar", "a.tar.gz"},
        {"/data/.hidden", ".hidden", ".hidden"},
        {"/missing/folder/", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(displayName(c.path), c.display);
        EXPECT_EQ(fileName(c.path), c.file);
    }

    const std::string project = root + "/walk";
    EXPECT_FALSE(isProjectDir(project));
    writeFile(dir / "walk/frames/keep.jpg", "x");
    writeFile(dir / "real.json", "{}");
    // A link to a regular file counts as project.json.
    fs::create_symlink(dir / "real.json", dir / "walk/project.json");
    EXPECT_TRUE(isProjectDir(project));
    // Creating the folders again must keep frames that are already there.
    createProjectFolders(project);
    EXPECT_TRUE(fs::exists(dir / "walk/frames/keep.jpg"));
    for (const char* sub : {"frames", "colmap", "dataset", "output"}) EXPECT_TRUE(fs::is_directory(dir / "walk" / sub));
    // A folder named project.json does not make its parent a project.
    fs::create_directories(dir / "odd/project.json");
    EXPECT_FALSE(isProjectDir(root + "/odd"));
    EXPECT_FALSE(isProjectDir(root + "/nothing"));
}

TEST(ProjectLayoutTest, InputKindTexts) {
    const struct {
        InputKind kind;
        const char* name;
        const char* label;
    } kinds[] = {
        {InputKind::Images, "images", "Image folder"},
        {InputKind::Video, "video", "Video"},
        {InputKind::Video360, "video360", "360 video"},
        {InputKind::DualFisheye, "dualfisheye", "Dual-fisheye 360°"},
        {static_cast<InputKind>(9), "images", "Image folder"},
    };
    for (const auto& k : kinds) {
        EXPECT_STREQ(inputKindName(k.kind), k.name);
        EXPECT_STREQ(inputKindLabel(k.kind), k.label);
    }
    // "360" and "fisheye" are accepted short forms, and letter case matters. The refused rows
    // expect Video because that is what kind held before the call: a failed parse leaves it
    // unchanged.
    const struct {
        const char* text;
        bool accepted;
        InputKind result;
    } texts[] = {
        {"video360", true, InputKind::Video360},   {"360", true, InputKind::Video360},
        {"fisheye", true, InputKind::DualFisheye}, {"images", true, InputKind::Images},
        {"Video", false, InputKind::Video},        {"", false, InputKind::Video},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.text);
        InputKind kind = InputKind::Video;
        EXPECT_EQ(parseInputKind(t.text, kind), t.accepted);
        EXPECT_EQ(kind, t.result);
    }
}

TEST(ProjectProgressTest, CountsWhatIsOnDisk) {
    TempFolder dir;
    const Project fresh = Project::create({{(dir / "in").string(), InputKind::Images}}, dir.path().string(), "");
    const ProjectProgress none = detectProgress(fresh);
    EXPECT_EQ(none.frames, 0u);
    EXPECT_FALSE(none.hasSparseFolder);
    EXPECT_EQ(none.registeredImages, 0u);
    EXPECT_FALSE(none.hasReconstruction);
    EXPECT_FALSE(none.hasPly);

    const fs::path root = fresh.path;
    // Four of these count as frames: the .jpg, the .JPG and the .png in the lens folders, and the
    // linked alias.jpg. The text file and the folder named empty.jpg do not.
    writeFile(root / "frames/f00001.jpg", "x");
    writeFile(root / "frames/lens0/f00002.JPG", "x");
    writeFile(root / "frames/lens1/f00003.png", "x");
    writeFile(root / "frames/list.txt", "x");
    fs::create_directories(root / "frames/empty.jpg");
    fs::create_symlink(root / "frames/f00001.jpg", root / "frames/alias.jpg");
    // An empty colmap/sparse is not a sparse result yet; a model folder such as 0 has to be inside
    // it.
    fs::create_directories(root / "colmap/sparse");
    EXPECT_EQ(detectProgress(fresh).frames, 4u);
    EXPECT_FALSE(detectProgress(fresh).hasSparseFolder);
    fs::create_directories(root / "colmap/sparse/0");
    EXPECT_TRUE(detectProgress(fresh).hasSparseFolder);

    writeFile(root / "dataset/sparse/cameras.txt", "1 PINHOLE 64 48 50 50 32 24\n");
    // COLMAP's images.txt takes two lines per image, the pose and then its 2D points, which may be
    // empty. These four lines are therefore two images.
    writeFile(root / "dataset/sparse/images.txt", "1 1 0 0 0 0 0 0 1 a.jpg\n\n2 1 0 0 0 0 0 1 1 b.jpg\n\n");
    writeFile(root / "output/scene.ply", "ply");
    const ProjectProgress done = detectProgress(fresh);
    EXPECT_EQ(done.registeredImages, 2u);
    EXPECT_TRUE(done.hasReconstruction);
    EXPECT_TRUE(done.hasPly);

    // A model that cannot be read counts as none.
    writeFile(root / "dataset/sparse/cameras.txt", "1 PINHOLE 64 48\n");
    // The camera line now ends before PINHOLE's four parameters. images.txt still lists two
    // images, yet the count drops to 0.
    EXPECT_FALSE(detectProgress(fresh).hasReconstruction);
    EXPECT_EQ(detectProgress(fresh).registeredImages, 0u);
}

TEST(ProjectProgressTest, ExternalDatasetSkipsFramesAndSparse) {
    TempFolder dir;
    std::string images;
    for (int i = 1; i <= 120; ++i) images += std::to_string(i) + " 1 0 0 0 0 0 0 1 v" + std::to_string(i) + ".jpg\n\n";
    writeFile(dir / "scan/sparse/0/cameras.txt", "1 PINHOLE 64 48 50 50 32 24\n");
    writeFile(dir / "scan/sparse/0/images.txt", images);
    // The model has to be written first, since createForDataset refuses a folder without one.
    const Project p = Project::createForDataset((dir / "scan").string(), "");
    // Files planted where an ordinary project keeps its frames and sparse result; with an external
    // dataset neither may show up in the progress.
    writeFile(fs::path(p.path) / "frames/f00001.jpg", "x");
    fs::create_directories(fs::path(p.path) / "colmap/sparse/0");
    const ProjectProgress progress = detectProgress(p);
    EXPECT_EQ(progress.frames, 0u);
    EXPECT_FALSE(progress.hasSparseFolder);
    EXPECT_EQ(progress.registeredImages, 120u);
    EXPECT_TRUE(progress.hasReconstruction);
    EXPECT_FALSE(progress.hasPly);
}

}  // namespace
}  // namespace vexa

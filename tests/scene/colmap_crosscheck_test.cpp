// Checks our COLMAP readers and writer against the real COLMAP program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "scene/colmap_model.h"
#include "scene_test_util.h"

// POSIX leaves this declaration to the program. convert() hands it to posix_spawn so that colmap
// inherits the environment.
extern char** environ;

using namespace vexa::gs::colmap;
using vexa::test::TempFolder;
using vexa::test::writeFile;

namespace {

// Returns the first executable colmap along PATH, or an empty string, on which the tests skip
// themselves.
std::string findColmap() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin";
    size_t start = 0;
    // The <= lets a trailing empty entry count: for "/bin:" start becomes 5, equal to the size,
    // and the empty rest is read as the current directory.
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = (dir.empty() ? "." : dir) + "/colmap";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

// Runs colmap model_converter with an argument vector; returns its exit code.
int convert(const std::string& colmap, const std::string& in, const std::string& out, const char* type) {
    std::vector<std::string> args = {
        colmap, "model_converter", "--input_path", in, "--output_path", out, "--output_type", type};
    // argv points into the strings of args, so args must not change or go away before posix_spawn
    // returns; the list has to end in a null pointer.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Lets a Qt build of colmap start without a display; it has to be set before the spawn, which
    // passes environ on.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, colmap.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code and counts as -1, so the callers' check for 0
    // fails.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Camera ids 1 and 4 leave a gap and use different models, and the third image uses camera 4, so
// mixing up ids with positions shows.
Model richModel() {
    Model m;
    Camera a;
    a.id = 1;
    a.model = 4;  // OPENCV
    a.width = 1600;
    a.height = 1200;
    a.params = {1200.25, 1201.5, 800.125, 599.875, -0.0625, 0.015625, 0.001, -0.002};
    m.cameras[1] = a;
    Camera b;
    b.id = 4;
    b.model = 0;  // SIMPLE_PINHOLE
    b.width = 64;
    b.height = 48;
    b.params = {55.5, 32, 24};
    m.cameras[4] = b;
    const char* names[] = {"frame_0001.jpg", "frame_0002.jpg", "sub/frame_0003.jpg"};
    for (uint32_t i = 0; i < 3; ++i) {
        Image img;
        img.id = i + 1;
        img.cameraId = i == 2 ? 4 : 1;
        img.name = names[i];
        // A turn about the y axis as a unit quaternion (w, x, y, z) from the half angle: for i = 0
        // the angle 0.3 gives w = 0.98877 and y = 0.14944.
        const double angle = 0.3 * (i + 1);
        img.qvec[0] = std::cos(angle / 2);
        img.qvec[2] = std::sin(angle / 2);
        img.tvec[0] = 0.5 * i;
        img.tvec[1] = -1.25;
        img.tvec[2] = 4.0 + i;
        m.images.push_back(img);
    }
    m.points.positions = {0.5f, -1.25f, 3.f, 10.f, 20.f, -30.f, 1e-3f, 2e3f, -7.f};
    m.points.colors = {10, 20, 30, 255, 128, 0, 1, 2, 3};
    return m;
}

// Camera parameters and poses get a tolerance because they may have passed through decimal text;
// ids and names get none. A failed ASSERT leaves only this function. Images are compared by
// position, which relies on both models having the same order.
void expectClose(const Model& a, const Model& b) {
    ASSERT_EQ(a.cameras.size(), b.cameras.size());
    for (const auto& [id, cam] : a.cameras) {
        const Camera& o = b.cameras.at(id);
        EXPECT_EQ(cam.model, o.model);
        EXPECT_EQ(cam.width, o.width);
        EXPECT_EQ(cam.height, o.height);
        ASSERT_EQ(cam.params.size(), o.params.size());
        for (size_t i = 0; i < cam.params.size(); ++i) EXPECT_NEAR(cam.params[i], o.params[i], 1e-9);
    }
    ASSERT_EQ(a.images.size(), b.images.size());
    for (size_t i = 0; i < a.images.size(); ++i) {
        EXPECT_EQ(a.images[i].name, b.images[i].name);
        EXPECT_EQ(a.images[i].id, b.images[i].id);
        EXPECT_EQ(a.images[i].cameraId, b.images[i].cameraId);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(a.images[i].qvec[k], b.images[i].qvec[k], 1e-12);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(a.images[i].tvec[k], b.images[i].tvec[k], 1e-12);
    }
    // COLMAP keeps points in a hash map: compare them as sorted (x, y, z, r, g, b).
    auto sortedPoints = [](const Points& p) {
        std::vector<std::array<float, 6>> rows;
        for (size_t i = 0; i + 2 < p.positions.size(); i += 3)
            rows.push_back({p.positions[i], p.positions[i + 1], p.positions[i + 2], float(p.colors[i]),
                            float(p.colors[i + 1]), float(p.colors[i + 2])});
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    EXPECT_EQ(sortedPoints(a.points), sortedPoints(b.points));
}

}  // namespace

// Both sides come from readModel(), one by way of colmap's text output and one straight from our
// binary files.
TEST(SceneColmapCrossCheck, OurBinaryThroughColmapText) {
    const std::string colmap = findColmap();
    if (colmap.empty()) GTEST_SKIP() << "colmap is not installed";
    TempFolder dir;
    const Model model = richModel();
    writeModelBinary((dir / "bin").string(), model);
    std::filesystem::create_directories(dir.path() / "txt");
    ASSERT_EQ(convert(colmap, (dir / "bin").string(), (dir / "txt").string(), "TXT"), 0);
    ASSERT_TRUE(std::filesystem::exists(dir.path() / "txt/images.txt"));
    expectClose(readModel((dir / "txt").string(), true), readModel((dir / "bin").string(), true));
}

TEST(SceneColmapCrossCheck, ColmapBinaryThroughOurReader) {
    const std::string colmap = findColmap();
    if (colmap.empty()) GTEST_SKIP() << "colmap is not installed";
    TempFolder dir;
    writeFile(dir.path() / "txt/cameras.txt",
              "# Camera list\n1 OPENCV 1600 1200 1200.25 1201.5 800.125 599.875 -0.0625 0.015625 0.001 -0.002\n"
              "4 SIMPLE_PINHOLE 64 48 55.5 32 24\n");
    // Image 1 has two 2D points, the first linked to 3D point 1 and the second to none; the others
    // need their empty line because each image takes two lines.
    writeFile(dir.path() / "txt/images.txt",
              "# Image list\n"
              "1 0.98877107793604224 0 0.14943813247359922 0 0 -1.25 4 1 frame_0001.jpg\n"
              "10 20 1 30 40 -1\n"
              "2 0.95533648912560598 0 0.29552020666133955 0 0.5 -1.25 5 1 frame_0002.jpg\n"
              "\n"
              "3 0.89120736006143542 0 0.45359612142557731 0 1 -1.25 6 4 sub/frame_0003.jpg\n"
              "\n");
    // The track "1 0" of point 1 (image 1, 2D point 0) matches the link in images.txt. With tracks
    // and 2D points present in the binary files, our reader must step over them by the right size
    // to reach the next record.
    writeFile(dir.path() / "txt/points3D.txt",
              "# Points\n1 0.5 -1.25 3 10 20 30 0.25 1 0\n2 10 20 -30 255 128 0 0.5\n"
              "3 0.001 2000 -7 1 2 3 0.75\n");
    std::filesystem::create_directories(dir.path() / "bin");
    ASSERT_EQ(convert(colmap, (dir / "txt").string(), (dir / "bin").string(), "BIN"), 0);
    ASSERT_TRUE(std::filesystem::exists(dir.path() / "bin/images.bin"));
    const Model fromColmap = readModel((dir / "bin").string(), true);
    const Model fromText = readModel((dir / "txt").string(), true);
    expectClose(fromColmap, fromText);
    // Two empty models would also compare equal, so the counts are checked too: 3 points make 9
    // coordinates.
    EXPECT_EQ(fromColmap.images.size(), 3u);
    EXPECT_EQ(fromColmap.points.positions.size(), 9u);
}

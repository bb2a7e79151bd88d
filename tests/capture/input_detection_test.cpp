/*
 * Checks how a path to a folder or a file becomes the list of inputs to import. Small clips are
 * generated once for the whole suite and copied into a folder tree under the names the test needs.
 * Each path of a table is then passed to detectInputs, and its list must agree in length, order,
 * path and kind.
 */
#include "capture/input_detection.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "clip_maker.h"
#include "support/temp_folder.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::writeFile;

class InputDetectionTest : public ::testing::Test {
protected:
    // Generating clips is slow, so the tests share them. The folder is held by pointer so that it
    // is deleted at the end of the suite, not at program exit.
    static void SetUpTestSuite() {
        clips_ = new TempFolder();
        ASSERT_TRUE(test::makeClip((*clips_ / "plain.mp4").string(), "160x120"));
        ASSERT_TRUE(test::makeClip((*clips_ / "sphere.mp4").string(), "2048x1024", 0.2, 5));
        ASSERT_TRUE(test::makeLensPairClip((*clips_ / "lenses.mp4").string(), 64));
    }
    static void TearDownTestSuite() {
        delete clips_;
        clips_ = nullptr;
    }
    // copy_file neither creates parent folders nor replaces an existing file, so each target name
    // can be used once.
    static void copyClip(const std::string& name, const fs::path& to) {
        fs::create_directories(to.parent_path());
        fs::copy_file(*clips_ / name, to);
    }
    static TempFolder* clips_;
};

TempFolder* InputDetectionTest::clips_ = nullptr;

TEST_F(InputDetectionTest, FoldersAndFiles) {
    TempFolder dir;
    const std::string mixed = (dir / "mixed").string();
    writeFile(dir / "mixed/IMG_1.jpg", "x");
    copyClip("plain.mp4", dir / "mixed/b_walk.mp4");
    copyClip("lenses.mp4", dir / "mixed/a/dual.insv");
    copyClip("sphere.mp4", dir / "videos/sphere.mov");
    writeFile(dir / "videos/broken.mkv", "not a video");
    fs::create_directories(dir / "empty");
    writeFile(dir / "notes/readme.txt", "x");

    using Inputs = std::vector<InputSource>;
    auto same = [](const Inputs& a, const Inputs& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (a[i].path != b[i].path || a[i].kind != b[i].kind) return false;
        }
        return true;
    };
    // A folder lists its pictures first, as one input, then its videos in path order. An
    // unreadable or absent video is still a plain video by its extension, and a picture stands for
    // its folder, even in capitals and before it exists.
    const struct {
        std::string path;
        Inputs expected;
    } cases[] = {
        {mixed,
         {{mixed, InputKind::Images},
          {mixed + "/a/dual.insv", InputKind::DualFisheye},
          {mixed + "/b_walk.mp4", InputKind::Video}}},
        {(dir / "videos").string(),
         {{(dir / "videos/broken.mkv").string(), InputKind::Video},
          {(dir / "videos/sphere.mov").string(), InputKind::Video360}}},
        {(dir / "empty").string(), {{(dir / "empty").string(), InputKind::Images}}},
        {(dir / "notes").string(), {{(dir / "notes").string(), InputKind::Images}}},
        {mixed + "/IMG_1.jpg", {{mixed, InputKind::Images}}},
        {(dir / "photo.JPG").string(), {{dir.path().string(), InputKind::Images}}},
        {(dir / "notes/readme.txt").string(), {}},
        {(dir / "later.mp4").string(), {{(dir / "later.mp4").string(), InputKind::Video}}},
        {mixed + "/a/dual.insv", {{mixed + "/a/dual.insv", InputKind::DualFisheye}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Inputs found = detectInputs(c.path, "");
        EXPECT_TRUE(same(found, c.expected)) << found.size() << " inputs";
    }
}

}  // namespace
}  // namespace vexa

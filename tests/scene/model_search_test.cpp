/*
 * Checks which folder is picked as the model folder when several layouts are possible, and which
 * folder is taken for the images. The cases create empty files in a fresh temporary folder, so the
 * outcome rests on names and places, not on contents. findModelDir answers with an empty string
 * when there is no model, and hasModel has to agree with it.
 */
#include <gtest/gtest.h>

#include "scene/model_search.h"
#include "scene_test_util.h"

using namespace vexa::gs::colmap;
using vexa::test::TempFolder;
using vexa::test::writeFile;

TEST(SceneModelSearch, FolderShapes) {
    struct Case {
        const char* what;
        std::vector<std::string> files;  // relative paths created empty
        std::string expected;            // relative to the root; "-" = no model, "" = the root itself
    };
    // A model needs cameras and images in one folder and in one encoding. Where two places
    // qualify, sparse/0 is preferred to sparse/1, and the root to colmap/sparse/0.
    const std::vector<Case> cases = {
        {"sparse/0 wins over sparse/1",
         {"sparse/0/cameras.bin", "sparse/0/images.bin", "sparse/1/cameras.bin", "sparse/1/images.bin"},
         "sparse/0"},
        {"incomplete sparse/0 falls to sparse",
         {"sparse/0/cameras.bin", "sparse/cameras.bin", "sparse/images.bin"},
         "sparse"},
        {"the model folder itself", {"cameras.txt", "images.txt"}, ""},
        {"text pair beside a lone cameras.bin", {"cameras.bin", "cameras.txt", "images.txt"}, ""},
        {"mixed encodings are no model", {"cameras.bin", "images.txt"}, "-"},
        {"project folder", {"colmap/sparse/0/cameras.bin", "colmap/sparse/0/images.bin"}, "colmap/sparse/0"},
        {"root before project folder",
         {"cameras.bin", "images.bin", "colmap/sparse/0/cameras.bin", "colmap/sparse/0/images.bin"},
         ""},
        {"empty folder", {}, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        for (const std::string& f : c.files) writeFile(dir.path() / f, "");
        const std::string found = findModelDir(dir.path().string());
        // The search returns "" for no model, so the table needs another mark for that and keeps
        // "" for the root itself.
        if (c.expected == "-") {
            EXPECT_EQ(found, "");
            EXPECT_FALSE(hasModel(dir.path().string()));
        } else if (c.expected.empty()) {
            EXPECT_EQ(found, dir.path().string());
            EXPECT_TRUE(hasModel(dir.path().string()));
        } else {
            EXPECT_EQ(found, (dir.path() / c.expected).string());
        }
    }
    EXPECT_EQ(findModelDir("/nonexistent/vexa"), "");
}

TEST(SceneModelSearch, TrailingSeparatorAndImagesFolder) {
    TempFolder dir;
    writeFile(dir.path() / "sparse/0/cameras.bin", "");
    writeFile(dir.path() / "sparse/0/images.bin", "");
    // The separator at the end of the argument must not show up doubled in the result.
    EXPECT_EQ(findModelDir(dir.path().string() + "/"), dir.path().string() + "/sparse/0");

    EXPECT_EQ(findImagesDir(dir.path().string()), dir.path().string());  // missing
    // A plain file with the right name does not count, so the folder passed in comes back as it
    // does when nothing is there.
    writeFile(dir.path() / "images", "not a folder");
    EXPECT_EQ(findImagesDir(dir.path().string()), dir.path().string());
    std::filesystem::remove(dir.path() / "images");
    std::filesystem::create_directory(dir.path() / "images");
    EXPECT_EQ(findImagesDir(dir.path().string()), (dir.path() / "images").string());
}

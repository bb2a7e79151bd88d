/*
 * Checks how a path's extension decides between image and video, and which files a folder listing
 * returns. The first test works on path strings alone, so its files need not exist. The other two
 * build real trees in temporary folders and compare whole listings, where the second argument of
 * listImages asks for videos when true and images when false.
 */
#include "scene/media_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_folder.h"

namespace vexa {
namespace {

using test::TempFolder;
using test::writeFile;

TEST(MediaFilesTest, ExtensionsDecideTheKind) {
    const struct {
        const char* path;
        const char* extension;
        bool image;
        bool video;
    } cases[] = {
        {"a/B.JPG", ".jpg", true, false},
        {"x.Tiff", ".tiff", true, false},
        {"scan.tar.png", ".png", true, false},
        {"photo.heif", ".heif", true, false},
        {"jpg", "", false, false},
        {"dir/.jpg", "", false, false},
        {"clip.INSV", ".insv", false, true},
        {"VID_0001.360", ".360", false, true},
        {"old.MPEG", ".mpeg", false, true},
        {"notes.txt", ".txt", false, false},
        {"folder/", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // A name whose only dot comes first, as in "dir/.jpg", has no extension, and in
        // "scan.tar.png" only the part from the last dot counts. Case is folded, so "clip.INSV" is
        // a video.
        EXPECT_EQ(lowerExtension(c.path), c.extension);
        EXPECT_EQ(isImageFile(c.path), c.image);
        EXPECT_EQ(isVideoFile(c.path), c.video);
    }
    // These sizes pin the lists, so adding or dropping an extension means changing the number here
    // too.
    EXPECT_EQ(imageExtensions().size(), 10u);
    EXPECT_EQ(videoExtensions().size(), 13u);
}

TEST(MediaFilesTest, ListingSkipsHiddenEntriesAndProjects) {
    TempFolder tree;
    writeFile(tree / "a/.thumbs/1.jpg", "x");
    writeFile(tree / ".hidden.jpg", "x");
    writeFile(tree / "proj/project.json", "{}");
    writeFile(tree / "proj/frames/f00001.jpg", "x");
    writeFile(tree / "b/2.png", "x");
    writeFile(tree / "b/notes.txt", "x");
    const std::string root = tree.path().string();
    // Only b/2.png is left: .thumbs and .hidden.jpg start with a dot, and the project.json file in
    // proj shuts out that folder with its frames.
    EXPECT_EQ(listImages(root, false), std::vector<std::string>{(tree / "b/2.png").string()});
    EXPECT_TRUE(listImages(root, true).empty());

    // A folder whose project.json is itself a folder is still searched.
    std::filesystem::create_directories(tree / "odd/project.json");
    writeFile(tree / "odd/3.jpg", "x");
    EXPECT_EQ(listImages(root, false).size(), 2u);
}

TEST(MediaFilesTest, ListingIsSortedByteWiseAndStaysOutOfLinkedFolders) {
    TempFolder tree;
    TempFolder elsewhere;
    for (const char* name : {"IMG_9.jpg", "IMG_10.jpg", "img_1.jpg", "sub/a.jpg", "clip.mp4", "sub/clip.MOV"}) {
        writeFile(tree / name, "x");
    }
    writeFile(elsewhere / "far.jpg", "x");
    std::filesystem::create_directory_symlink(elsewhere.path(), tree / "link");
    std::filesystem::create_symlink(tree / "IMG_9.jpg", tree / "z_alias.jpg");

    const std::string root = tree.path().string();
    // '1' sorts before '9' and capitals before small letters, so IMG_10 precedes IMG_9 and both
    // precede img_1. The link to a file is listed under its own name, while far.jpg behind the
    // linked folder is absent.
    EXPECT_EQ(listImages(root, false),
              (std::vector<std::string>{root + "/IMG_10.jpg", root + "/IMG_9.jpg", root + "/img_1.jpg",
                                        root + "/sub/a.jpg", root + "/z_alias.jpg"}));
    EXPECT_EQ(listImages(root, true), (std::vector<std::string>{root + "/clip.mp4", root + "/sub/clip.MOV"}));
    EXPECT_TRUE(listImages((tree / "missing").string(), false).empty());
    // A file lists itself when it is of the kind asked for.
    EXPECT_EQ(listImages(root + "/IMG_9.jpg", false), std::vector<std::string>{root + "/IMG_9.jpg"});
    EXPECT_TRUE(listImages(root + "/IMG_9.jpg", true).empty());
    EXPECT_EQ(listImages(root + "/clip.mp4", true), std::vector<std::string>{root + "/clip.mp4"});
    EXPECT_TRUE(listImages(root + "/clip.mp4", false).empty());
}

}  // namespace
}  // namespace vexa

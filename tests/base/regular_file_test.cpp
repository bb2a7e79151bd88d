/*
 * Checks reading files under a size cap, either whole or only the end, against ordinary files,
 * links, folders, pipes and devices. Each table starts with a filled text buffer, so a refused
 * read also has to empty it. The last test covers the check that refuses paths with a NUL byte.
 */
#include "base/regular_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>

#include "base/path_text.h"
#include "support/temp_folder.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::writeFile;

// Each kind of file the readers may be pointed at; none may block.
TEST(RegularFile, OnlyRegularFilesWithinTheCapAreRead) {
    TempFolder dir;
    writeFile(dir / "small.txt", "four");
    // One byte over the cap of 100 used below.
    writeFile(dir / "big.txt", std::string(101, 'x'));
    fs::create_directories(dir / "folder");
    // Opening a pipe for reading normally waits for a writer, and none ever comes here, so a
    // careless reader would hang.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The link leads to a device that never reaches an end; it has to be judged by its target, as
    // "alias" is.
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_symlink(dir / "small.txt", dir / "alias");

    const struct {
        const char* name;
        FileRead result;
        std::string text;
    } cases[] = {
        {"small.txt", FileRead::Ok, "four"}, {"alias", FileRead::Ok, "four"},  {"big.txt", FileRead::TooLarge, ""},
        {"missing", FileRead::Missing, ""},  {"folder", FileRead::Folder, ""}, {"fifo", FileRead::NotRegular, ""},
        {"zero", FileRead::NotRegular, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "stale";
        EXPECT_EQ(readRegularFile((dir / c.name).string(), 100, text), c.result);
        EXPECT_EQ(text, c.text);
        // A missing file is not special, and neither is one that is merely too large.
        const bool special = c.result == FileRead::NotRegular || c.result == FileRead::Folder;
        EXPECT_EQ(isSpecialFile((dir / c.name).string()), special);
    }
}

// Of a file past the cap, only the whole lines that start within its last
// bytes; the same refusals as a whole read, but never TooLarge.
TEST(RegularFile, TheEndOfAFileIsReadFromALineStart) {
    TempFolder dir;
    fs::create_directories(dir / "folder");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The cap is 14 bytes. "zzz0123456789\nab\n" has 17, so the cut falls after zzz, inside a
    // line, and only "ab\n" is left. "z\n0123456789\nab\n" has 16, so the cut falls right after a
    // newline and the whole 14 bytes are kept.
    const struct {
        const char* name;
        std::string text;
        FileRead result;
        std::string end;
    } cases[] = {
        {"small", "one\ntwo\n", FileRead::Ok, "one\ntwo\n"},
        {"cut inside a line", "zzz0123456789\nab\n", FileRead::Ok, "ab\n"},
        {"cut at a line start", "z\n0123456789\nab\n", FileRead::Ok, "0123456789\nab\n"},
        {"no line starts in the end", std::string(40, 'x'), FileRead::Ok, ""},
        {"missing", "", FileRead::Missing, ""},
        {"folder", "", FileRead::Folder, ""},
        {"fifo", "", FileRead::NotRegular, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows without text must not be written: "missing" has to stay absent, and the folder and
        // the pipe already exist.
        if (!c.text.empty()) writeFile(dir / c.name, c.text);
        std::string text = "stale";
        EXPECT_EQ(readRegularFileEnd((dir / c.name).string(), 14, text), c.result);
        EXPECT_EQ(text, c.end);
    }
}

TEST(PathText, NulBytesAreRefused) {
    EXPECT_FALSE(hasNulByte("/a/b c"));
    // The length is given because the string would otherwise end at the NUL, leaving just "/a".
    EXPECT_TRUE(hasNulByte(std::string("/a\0b", 4)));
    EXPECT_NO_THROW(requireNoNulByte("/a", "out"));
    try {
        requireNoNulByte(std::string("/a\0b", 4), "out");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "out holds a NUL byte; no file or folder can have that name.");
    }
}

}  // namespace
}  // namespace vexa

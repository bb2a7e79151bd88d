// The desktop program's short texts: bytes, counts, digit groups, status lines.
#include <gtest/gtest.h>

#include <string>

#include "app/kit/ui_format.h"
#include "support/temp_folder.h"

namespace vexa {
namespace {

// Checks the text helpers by comparing whole strings, mostly at the values where the unit or the
// rounding changes. Most tests are tables of input and expected text, and a failing row prints its
// input; the last one tries isRegularFile on real paths in a temporary folder.
TEST(KitFormat, Bytes) {
    const std::pair<uint64_t, std::string> rows[] = {
        {0, "0 MB"},
        {1048576, "1 MB"},
        {1073741823, "1024 MB"},
        {1073741824, "1.0 GB"},
        {uint64_t(8) << 30, "8.0 GB"},
        {~uint64_t(0), "17179869184.0 GB"},
    };
    for (const auto& [bytes, text] : rows) EXPECT_EQ(formatBytes(bytes), text) << bytes;
}

TEST(KitFormat, CountsAndThousands) {
    // The unit is chosen before rounding: 999999 is still below a million, so it becomes "1000K"
    // and not "1.0M", while 1500 rounds up to "2K".
    const std::pair<uint64_t, std::string> counts[] = {
        {0, "0"},         {999, "999"},      {1000, "1K"},      {1500, "2K"},
        {999499, "999K"}, {999999, "1000K"}, {1000000, "1.0M"}, {2500000, "2.5M"},
    };
    for (const auto& [n, text] : counts) EXPECT_EQ(formatCount(n), text) << n;
    const std::pair<int64_t, std::string> groups[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {100000, "100,000"},
    };
    for (const auto& [n, text] : groups) EXPECT_EQ(formatThousands(n), text) << n;
    EXPECT_EQ(formatSplats(1), "1 splat");
    EXPECT_EQ(formatSplats(0), "0 splats");
    EXPECT_EQ(formatSplats(21156), "21,156 splats");
}

TEST(KitFormat, JoinStatus) {
    EXPECT_EQ(joinStatus("Preparing frames", {StageState::Running, "Extracting", 0.4f}),
              "Preparing frames · Extracting · 40%");
    // A negative fraction means no known progress and drops the percentage, whereas 0 still shows
    // "0%".
    EXPECT_EQ(joinStatus("Sparse reconstruction", {StageState::Running, "Matching", -1.0f}),
              "Sparse reconstruction · Matching");
    EXPECT_EQ(joinStatus("T", {StageState::Running, "m", 0.0f}), "T · m · 0%");
    // The percentage is cut, not rounded: 99.9 gives 99, so 100% does not show early.
    EXPECT_EQ(joinStatus("T", {StageState::Running, "m", 0.999f}), "T · m · 99%");
}

TEST(KitFormat, RegularFileTest) {
    const test::TempFolder folder;
    test::writeFile(folder / "a.txt", "x");
    EXPECT_TRUE(isRegularFile((folder / "a.txt").string()));
    EXPECT_FALSE(isRegularFile(folder.path().string()));
    EXPECT_FALSE(isRegularFile((folder / "missing").string()));
    // An empty path must give false, as a folder and a missing file do.
    EXPECT_FALSE(isRegularFile(""));
}

}  // namespace
}  // namespace vexa

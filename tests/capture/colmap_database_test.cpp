// COLMAP database access on databases made by the real colmap database_creator.
#include <gtest/gtest.h>

#include <filesystem>

#include "capture/colmap_database.h"
#include "colmap_test_db.h"
#include "support/temp_folder.h"

using namespace vexa;
using namespace vexa::test;
namespace fs = std::filesystem;

namespace {

// Rows are written through one connection and read back through another, so ColmapDatabase is
// checked against what is really stored and not against itself. A helper object plants images and
// descriptors and reads tables, while the class under test is opened on the same path, usually in
// a block of its own that closes it before the tables are inspected. The fixture tests need COLMAP
// installed for its table layout and are skipped otherwise; the test for opening files runs
// without it.
std::vector<uint8_t> rowsOf(int rows, uint8_t first) {
    std::vector<uint8_t> bytes(size_t(rows) * 128);
    // The byte values count up and wrap at 256: from a first value of 50, byte 206 is 0 again.
    // Different first values make two images' rows distinguishable.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(first + i);
    return bytes;
}

// Gives an empty string when nothing was thrown. Exceptions of other types pass through to the
// test.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp while fixture is still null. GoogleTest then leaves out the
        // test body, so the tests can use the pointer unchecked.
        if (!TestDatabase::create(path)) GTEST_SKIP() << "COLMAP is not installed";
        fixture = std::make_unique<TestDatabase>(path);
    }
    TempFolder dir;
    // Its initializer uses dir, so it has to stay declared after it. The fixture comes last and is
    // therefore destroyed before the folder is removed.
    std::string path = dir / "database.db";
    std::unique_ptr<TestDatabase> fixture;
};

}  // namespace

TEST(ColmapDatabaseOpen, MissingFileIsAnErrorAndIsNotCreated) {
    TempFolder dir;
    const std::string path = dir / "nothing.db";
    const std::string message = errorOf([&] { ColmapDatabase db(path); });
    EXPECT_EQ(message.rfind("Cannot open the COLMAP database " + path + ": ", 0), 0u) << message;
    // Something must follow the fixed text, so the reason for the failure cannot be lost.
    EXPECT_GT(message.size(), ("Cannot open the COLMAP database " + path + ": ").size());
    EXPECT_FALSE(fs::exists(path));
    // A file that is not a database opens, but its first statement fails.
    writeFile(path, std::string(4096, 'x'));
    ColmapDatabase db(path);
    EXPECT_EQ(errorOf([&] { db.images(); }).rfind("COLMAP database: ", 0), 0u);
    // The smaller id is multiplied and the larger added, whatever the argument order: 3 *
    // 2147483647 + 7 = 6442450948. The largest ids need 64-bit arithmetic, as the last case
    // checks.
    EXPECT_EQ(ColmapDatabase::pairId(7, 3), 3ull * 2147483647ull + 7);
    EXPECT_EQ(ColmapDatabase::pairId(3, 7), ColmapDatabase::pairId(7, 3));
    EXPECT_EQ(ColmapDatabase::pairId(2147483646u, 2147483645u), 2147483645ull * 2147483647ull + 2147483646ull);
}

TEST_F(DatabaseTest, ImagesSortedByNameWithDescriptorCounts) {
    const uint32_t c = fixture->addImage("c.jpg");
    const uint32_t a = fixture->addImage("a/z.jpg");
    const uint32_t b = fixture->addImage("B.jpg");
    const uint32_t d = fixture->addImage("a.jpg");
    fixture->addDescriptors(c, 3, 128, rowsOf(3, 0));
    fixture->addDescriptors(b, 0, 64, {});

    ColmapDatabase db(path);
    const auto images = db.images();
    ASSERT_EQ(images.size(), 4u);
    // Names sort by byte value: "B" comes before "a", and "a.jpg" before "a/z.jpg" because a dot
    // is lower than a slash. Images without a descriptor row count 0, just like the one with an
    // empty row.
    const std::vector<std::tuple<uint32_t, std::string, int32_t>> want = {
        {b, "B.jpg", 0}, {d, "a.jpg", 0}, {a, "a/z.jpg", 0}, {c, "c.jpg", 3}};
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(images[i].imageId, std::get<0>(want[i]));
        EXPECT_EQ(images[i].name, std::get<1>(want[i]));
        EXPECT_EQ(images[i].descriptorRows, std::get<2>(want[i]));
    }
}

TEST_F(DatabaseTest, DescriptorsAppendAndRefuseOtherShapes) {
    const uint32_t one = fixture->addImage("one.jpg");
    const uint32_t two = fixture->addImage("two.jpg");
    const uint32_t none = fixture->addImage("none.jpg");
    const uint32_t empty = fixture->addImage("empty.jpg");
    const uint32_t narrow = fixture->addImage("narrow.jpg");
    const uint32_t shortBlob = fixture->addImage("short.jpg");
    fixture->addDescriptors(one, 2, 128, rowsOf(2, 1));
    fixture->addDescriptors(two, 3, 128, rowsOf(3, 50));
    // The width of 32 is wrong for SIFT, but with no rows there is nothing to match, so it is
    // expected to give 0 and no error.
    fixture->addDescriptors(empty, 0, 32, {});
    fixture->addDescriptors(narrow, 4, 64, std::vector<uint8_t>(256, 9));
    // Two rows of 128 need 256 bytes, so the column count is right here and the length is not.
    fixture->addDescriptors(shortBlob, 2, 128, std::vector<uint8_t>(200, 9));

    ColmapDatabase db(path);
    std::vector<uint8_t> out;
    EXPECT_EQ(db.descriptors(one, out), 2);
    // The call adds to the vector without clearing it: 2 rows and then 3 make 5 * 128 = 640 bytes.
    // Images with no rows and the unknown id 999 leave it as it is.
    EXPECT_EQ(db.descriptors(two, out), 3);
    std::vector<uint8_t> want = rowsOf(2, 1), second = rowsOf(3, 50);
    want.insert(want.end(), second.begin(), second.end());
    EXPECT_EQ(out, want);
    EXPECT_EQ(db.descriptors(none, out), 0);
    EXPECT_EQ(db.descriptors(empty, out), 0);
    EXPECT_EQ(db.descriptors(999, out), 0);
    EXPECT_EQ(out.size(), 5u * 128);

    EXPECT_EQ(errorOf([&] { db.descriptors(narrow, out); }),
              "The features are not 128-byte SIFT descriptors (64 columns, 256 bytes for 4), so COLMAP matches them "
              "itself.");
    EXPECT_EQ(errorOf([&] { db.descriptors(shortBlob, out); }),
              "The features are not 128-byte SIFT descriptors (128 columns, 200 bytes for 2), so COLMAP matches "
              "them itself.");
    // Both refusals come before anything is appended, so a caller keeps the rows it has already
    // collected.
    EXPECT_EQ(out.size(), 5u * 128);
    // The connection stays usable after an error.
    EXPECT_EQ(db.descriptors(one, out), 2);
}

TEST_F(DatabaseTest, WriteMatchesOrdersByIdAndReplaces) {
    for (int i = 1; i <= 7; ++i) fixture->addImage("i" + std::to_string(i) + ".jpg");
    const uint64_t id = 3ull * 2147483647ull + 7;
    {
        ColmapDatabase db(path);
        // Each pair follows the order of the arguments, so 10 belongs to image 7. Rows are stored
        // with the smaller id first, which swaps it to 20, 10.
        db.writeMatches(7, 3, {{10, 20}, {11, 21}});
    }
    auto row = fixture->matches(id);
    EXPECT_EQ(row.rows, 2);
    EXPECT_EQ(row.cols, 2);
    EXPECT_EQ(row.data, (std::vector<uint32_t>{20, 10, 21, 11}));

    // The same pair in the other order replaces the row with the same content.
    {
        ColmapDatabase db(path);
        db.writeMatches(3, 7, {{20, 10}, {21, 11}});
    }
    EXPECT_EQ(fixture->matches(id).data, (std::vector<uint32_t>{20, 10, 21, 11}));
    EXPECT_EQ(fixture->count("matches"), 1);

    // A second write keeps only the second list; an empty list stores 0 rows.
    {
        ColmapDatabase db(path);
        db.writeMatches(3, 7, {{5, 6}});
        db.writeMatches(1, 2, {});
    }
    row = fixture->matches(id);
    EXPECT_EQ(row.rows, 1);
    EXPECT_EQ(row.data, (std::vector<uint32_t>{5, 6}));
    EXPECT_EQ(fixture->matches(ColmapDatabase::pairId(1, 2)).rows, 0);
}

TEST_F(DatabaseTest, ClearMatchesKeepsFeaturesAndOpenTransactionsAreDiscarded) {
    const uint32_t a = fixture->addImage("a.jpg");
    const uint32_t b = fixture->addImage("b.jpg");
    fixture->addDescriptors(a, 2, 128, rowsOf(2, 0));
    // The first image added to the new database has id 1, which this row relies on. In the next
    // statement the pair id 2147483649 is 1 * 2147483647 + 2, the pair of images 1 and 2.
    fixture->exec("INSERT INTO keypoints (image_id, rows, cols, data) VALUES (1, 0, 4, NULL)");
    fixture->exec(
        "INSERT INTO two_view_geometries (pair_id, rows, cols, data, config) VALUES (2147483649, 0, 2, NULL, 2)");
    {
        ColmapDatabase db(path);
        db.writeMatches(a, b, {{0, 1}});
        db.clearMatches();
    }
    EXPECT_EQ(fixture->count("matches"), 0);
    EXPECT_EQ(fixture->count("two_view_geometries"), 0);
    EXPECT_EQ(fixture->count("images"), 2);
    // Features are costly to extract again, so clearing must empty the two match tables and leave
    // images, descriptors, keypoints and cameras in place.
    EXPECT_EQ(fixture->count("descriptors"), 1);
    EXPECT_EQ(fixture->count("keypoints"), 1);
    EXPECT_EQ(fixture->count("cameras"), 1);

    // Written inside a transaction that is never committed: gone when the connection closes.
    {
        ColmapDatabase db(path);
        db.begin();
        db.writeMatches(a, b, {{0, 1}});
    }
    EXPECT_EQ(fixture->count("matches"), 0);
    {
        ColmapDatabase db(path);
        db.begin();
        db.writeMatches(a, b, {{0, 1}});
        db.commit();
    }
    EXPECT_EQ(fixture->count("matches"), 1);

    // exec reports SQLite's message.
    ColmapDatabase db(path);
    EXPECT_EQ(errorOf([&] { db.exec("DELETE FROM no_such_table"); }), "COLMAP database: no such table: no_such_table");
}

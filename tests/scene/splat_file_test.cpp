/*
 * Checks the .splat writer by reading its output back as raw bytes. The tests build scenes from a
 * compact per-splat struct, write them, and look at fixed offsets in the 32-byte records. They
 * cover the rounding and clamping of the packed bytes, the order of the records, and what is left
 * on disk after a failed write. Where the order matters, x carries the splat's index, so a record
 * can be traced to its source.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "scene/splat_file.h"
#include "scene_test_util.h"

using namespace vexa::gs;
using vexa::test::errorOf;
using vexa::test::FileSizeLimit;
using vexa::test::readBytes;
using vexa::test::TempFolder;

namespace {

struct SplatIn {
    float pos[3];
    float logScale[3];
    float opacity;
    float dc[3];
    float quat[4];
};

// Appends each splat to all the groups in step. The 45 zeros for shRest matter although no test
// here looks at them, because they keep every group at the length that the count implies.
HostSplats make(const std::vector<SplatIn>& in) {
    HostSplats s;
    s.count = in.size();
    for (const SplatIn& p : in) {
        s.means.insert(s.means.end(), p.pos, p.pos + 3);
        s.scales.insert(s.scales.end(), p.logScale, p.logScale + 3);
        s.opacity.push_back(p.opacity);
        s.shDc.insert(s.shDc.end(), p.dc, p.dc + 3);
        s.quats.insert(s.quats.end(), p.quat, p.quat + 4);
        s.shRest.resize(s.shRest.size() + 45, 0.f);
    }
    return s;
}

float floatAt(const std::vector<uint8_t>& b, size_t at) {
    float v;
    std::memcpy(&v, &b[at], 4);
    return v;
}

}  // namespace

TEST(SceneSplatFile, RecordBytes) {
    struct Case {
        const char* what;
        SplatIn splat;
        uint8_t colour[4];  // r, g, b, alpha
        uint8_t rotation[4];
    };
    const std::vector<Case> cases = {
        {"golden", {{1, 2, 3}, {0, 0, 0}, 0, {0, 0, 0}, {1, 0, 0, 0}}, {127, 127, 127, 127}, {255, 128, 128, 128}},
        {"saturated colours",
         {{0, 0, 0}, {0, 0, 0}, 20, {10, -10, 0}, {0, -1, 0, 0}},
         {255, 0, 127, 255},
         {128, 0, 128, 128}},
        {"zero quaternion",
         {{0, 0, 0}, {0, 0, 0}, -20, {0, 0, 0}, {0, 0, 0, 0}},
         {127, 127, 127, 0},
         {128, 128, 128, 128}},
        {"unnormalised quaternion",
         {{0, 0, 0}, {0, 0, 0}, 0, {0, 0, 0}, {2, 0, 0, 0}},
         {127, 127, 127, 127},
         {255, 128, 128, 128}},
        {"NaN colour and opacity",
         {{0, 0, 0}, {0, 0, 0}, NAN, {NAN, 0, 0}, {NAN, 0, 0, 0}},
         {0, 127, 127, 0},
         {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        const std::string path = (dir / "s.splat").string();
        writeSplat(path, make({c.splat}));
        const std::vector<uint8_t> b = readBytes(path);
        ASSERT_EQ(b.size(), 32u);
        // A record holds the position at byte 0, the scale at 12, the colour at 24 and the
        // rotation at 28. Scales are stored as lengths, so the log scale goes through exp first.
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(floatAt(b, 4 * a), c.splat.pos[a]);
            EXPECT_EQ(floatAt(b, 12 + 4 * a), std::exp(c.splat.logScale[a]));
        }
        // Fractions are cut off, not rounded: a colour of 0 maps to 0.5 * 255 = 127.5 and is
        // stored as 127. A rotation part q becomes q * 128 + 128 held within 0 to 255, so 1 gives
        // 255, 0 gives 128 and -1 gives 0. A NaN ends up as byte 0, and one NaN in the quaternion
        // spoils all four parts.
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(b[24 + i], c.colour[i]) << "colour " << i;
            EXPECT_EQ(b[28 + i], c.rotation[i]) << "rotation " << i;
        }
        EXPECT_FALSE(std::filesystem::exists(path + ".partial"));
    }
}

TEST(SceneSplatFile, OrderLargestFirstAndNaNLast) {
    TempFolder dir;
    const std::string path = (dir / "s.splat").string();
    // Keys: exp(sum of log scales) * sigmoid(opacity); large opacity makes sigmoid ~1.
    const float big = 30.f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<SplatIn> in;
    const float logs[] = {std::log(2.f), std::log(3.f), nan, std::log(0.5f), std::log(5.f), nan, std::log(1.f)};
    for (int i = 0; i < 7; ++i) in.push_back({{float(i), 0, 0}, {logs[i], 0, 0}, big, {0, 0, 0}, {1, 0, 0, 0}});
    // Splat 5 gets an ordinary scale back and a NaN opacity instead, so its key is NaN for a
    // different reason than that of splat 2.
    in[5].opacity = nan;
    in[5].logScale[0] = 0;
    writeSplat(path, make(in));
    const std::vector<uint8_t> b = readBytes(path);
    ASSERT_EQ(b.size(), 7u * 32);
    std::vector<float> order;
    for (int r = 0; r < 7; ++r) order.push_back(floatAt(b, 32 * r));
    // The keys of splats 4, 1, 0, 6 and 3 are about 5, 3, 2, 1 and 0.5.
    EXPECT_EQ(std::vector<float>(order.begin(), order.begin() + 5), (std::vector<float>{4, 1, 0, 6, 3}));
    // The order among the NaN keys is left open, so the two are sorted before they are compared.
    std::sort(order.begin() + 5, order.end());
    EXPECT_EQ(order[5], 2.f);
    EXPECT_EQ(order[6], 5.f);

    // Many NaN keys among others: the sort stays within the array and every record is written once.
    std::vector<SplatIn> many;
    // Every third key is NaN and the others share 17 values, which mixes many ties with the NaNs.
    // A plain less-than on NaN is not a valid ordering for std::sort, which may then run outside
    // the array.
    for (int i = 0; i < 5000; ++i)
        many.push_back({{float(i), 0, 0}, {i % 3 == 0 ? nan : float(i % 17) * 0.1f, 0, 0}, 0, {0, 0, 0}, {1, 0, 0, 0}});
    writeSplat(path, make(many));
    const std::vector<uint8_t> m = readBytes(path);
    ASSERT_EQ(m.size(), 5000u * 32);
    std::vector<bool> seen(5000, false);
    for (int r = 0; r < 5000; ++r) seen[size_t(floatAt(m, 32 * r))] = true;
    // With exactly 5000 records, seeing 5000 different indices proves that none is missing or
    // doubled.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 5000);
}

TEST(SceneSplatFile, EmptySceneAndFailures) {
    TempFolder dir;
    const std::string path = (dir / "s.splat").string();
    writeSplat(path, make({{{1, 2, 3}, {0, 0, 0}, 0, {0, 0, 0}, {1, 0, 0, 0}}}));
    const std::vector<uint8_t> good = readBytes(path);
    {
        FileSizeLimit limit(1000);
        // 200 records take 6400 bytes, well over the limit of 1000.
        std::vector<SplatIn> many(200, SplatIn{{0, 0, 0}, {0, 0, 0}, 0, {0, 0, 0}, {1, 0, 0, 0}});
        EXPECT_EQ(errorOf([&] { writeSplat(path, make(many)); }), "Writing " + path + " failed (disk full?)");
    }
    EXPECT_EQ(readBytes(path), good);
    EXPECT_FALSE(std::filesystem::exists(path + ".partial"));
    // Even a scene without splats must report a folder that does not exist.
    EXPECT_EQ(errorOf([&] { writeSplat((dir / "no/s.splat").string(), make({})); }),
              "Cannot write " + (dir / "no/s.splat").string());

    writeSplat(path, HostSplats{});
    EXPECT_TRUE(std::filesystem::exists(path));
    // The format has no header, so an empty scene replaces the earlier 32-byte file with one of
    // zero bytes.
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

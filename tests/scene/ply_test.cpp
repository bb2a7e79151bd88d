/*
 * Checks the PLY reader and writer for splat scenes, along with the header probe, the bounds and
 * the warning about coarse positions. The helpers at the top assemble files from a text header and
 * a packed body, so a case can declare one thing and store another. Table tests write each file to
 * a temporary folder, read it back, and compare either the exact error message or the resulting
 * arrays. The writer tests start from a good file and require its bytes to survive each failed
 * write.
 */
#include <gtest/gtest.h>

#include <limits>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "scene/ply.h"
#include "scene/splat_file.h"
#include "scene_test_util.h"

using namespace vexa::gs;
using vexa::test::append;
using vexa::test::errorOf;
using vexa::test::FileSizeLimit;
using vexa::test::readBytes;
using vexa::test::TempFolder;
using vexa::test::writeBytes;
using vexa::test::writeFile;

namespace {

// Fills the six groups with values from -10 to 10; the fixed seed makes a scene repeatable. With
// at least one splat, three values are then replaced by ones that a sloppy conversion would
// change: a negative zero, the smallest denormal and the largest finite float. For n = 0 that step
// is skipped, as there is no element to write to.
HostSplats randomSplats(uint64_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-10.f, 10.f);
    HostSplats s;
    s.count = n;
    for (size_t g = 0; g < 6; ++g) {
        auto& v = s.group(g);
        v.resize(n * kGroupFloats[g]);
        for (float& f : v) f = dist(rng);
    }
    if (n > 0) {
        s.means[0] = -0.0f;
        s.shRest[1] = std::numeric_limits<float>::denorm_min();
        s.opacity[n - 1] = std::numeric_limits<float>::max();
    }
    return s;
}

// Stops after the element line, so the caller still has to add the property lines and end_header.
std::string splatHeader(uint64_t n, const std::string& extra = "") {
    return "ply\nformat binary_little_endian 1.0\n" + extra + "element vertex " + std::to_string(n) + "\n";
}

std::vector<uint8_t> concat(const std::string& header, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> b(header.begin(), header.end());
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

std::vector<uint8_t> floats(std::initializer_list<float> values) {
    std::vector<uint8_t> b;
    for (float v : values) append<float>(b, v);
    return b;
}

std::string props(const std::string& type, std::initializer_list<const char*> names) {
    std::string s;
    for (const char* n : names) s += "property " + type + " " + n + "\n";
    return s;
}

// Names f_rest_first to f_rest_last, both included. Leaving out `skip` makes a gap in the
// numbering; the default of -1 matches no index, so nothing is left out.
std::string restProps(int first, int last, int skip = -1) {
    std::string s;
    for (int j = first; j <= last; ++j)
        if (j != skip) s += "property float f_rest_" + std::to_string(j) + "\n";
    return s;
}

}  // namespace

TEST(ScenePly, RoundTripAcrossTheChunkBoundary) {
    TempFolder dir;
    // 65537 is 2^16 + 1, so work done in blocks of 65536 splats ends with a block of just one.
    const HostSplats s = randomSplats(65537, 1);
    const std::string path = (dir / "scene.ply").string();
    writePly(path, s, "abc");
    // The writer uses a neighbouring ".partial" file, which must be gone once the write has
    // succeeded.
    EXPECT_FALSE(std::filesystem::exists(path + ".partial"));

    const std::vector<uint8_t> bytes = readBytes(path);
    const std::string text(bytes.begin(), bytes.end());
    const std::string start =
        "ply\nformat binary_little_endian 1.0\ncomment abc\nelement vertex 65537\n"
        "property float x\nproperty float y\nproperty float z\nproperty float nx\n";
    EXPECT_EQ(text.substr(0, start.size()), start);
    // 11 is the length of "end_header" with its newline, so `body` is the offset of the first
    // record. A record takes 248 bytes, which is 62 floats: 3 for position, 3 for normal, 3 for
    // f_dc, 45 for f_rest, 1 for opacity, 3 for scale and 4 for rotation.
    const size_t body = text.find("end_header\n") + 11;
    EXPECT_EQ(bytes.size() - body, 65537u * 248);
    // Record 0: shRest coefficient 1 red in f_rest_1, coefficient 0 green in f_rest_15.
    float v;
    // The 36 bytes skipped are the nine floats of position, normal and f_dc. The file stores all
    // 15 coefficients of one channel before the next channel, while shRest keeps the three
    // channels of a coefficient together. Coefficient 1 red is therefore f_rest_1 in the file but
    // shRest[3 * 1 + 0] in memory.
    std::memcpy(&v, &bytes[body + 36 + 4 * 1], 4);
    EXPECT_EQ(v, s.shRest[3]);
    std::memcpy(&v, &bytes[body + 36 + 4 * 15], 4);
    EXPECT_EQ(v, s.shRest[1]);

    const HostSplats back = readPly(path);
    EXPECT_EQ(back.count, s.count);
    EXPECT_EQ(back.shDegree, 3);
    for (size_t g = 0; g < 6; ++g) {
        ASSERT_EQ(back.group(g).size(), s.group(g).size()) << kGroupNames[g];
        // Comparing bytes rather than floats also catches a lost sign of zero, since -0.0f == 0.0f
        // would pass.
        EXPECT_EQ(std::memcmp(back.group(g).data(), s.group(g).data(), s.group(g).size() * 4), 0) << kGroupNames[g];
    }
    uint64_t count = 0;
    bool isSplat = false;
    EXPECT_TRUE(plyInfo(path, count, isSplat));
    EXPECT_EQ(count, 65537u);
    EXPECT_TRUE(isSplat);

    // Zero splats: header only.
    writePly(path, HostSplats{}, "");
    // The same path is written again, so this also shows that a scene replaces an older, larger
    // file. An empty comment text leaves out the comment line altogether.
    const std::vector<uint8_t> empty = readBytes(path);
    const std::string emptyText(empty.begin(), empty.end());
    EXPECT_NE(emptyText.find("element vertex 0\n"), std::string::npos);
    EXPECT_EQ(emptyText.find("comment"), std::string::npos);
    EXPECT_EQ(emptyText.substr(emptyText.size() - 11), "end_header\n");
    EXPECT_EQ(readPly(path).count, 0u);
}

TEST(ScenePly, HeaderTable) {
    using Check = std::function<void(const HostSplats&)>;
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        std::string error;  // suffix pattern, "{p}" stands for the path; "" = reads fine
        Check check;
    };
    const std::string xyz = props("float", {"x", "y", "z"});
    const std::string splatProps = xyz + props("float", {"opacity", "scale_0", "rot_0"});
    std::vector<float> rest60;
    // Each f_rest value equals its own index, so a check can tell from the number which property
    // was read. The three floats added after the loop are opacity, scale_0 and rot_0.
    std::vector<uint8_t> row60 = floats({1, 2, 3});
    for (int j = 0; j < 60; ++j) append<float>(row60, float(j));
    const std::string tooMany =
        splatHeader(1) + xyz + restProps(0, 59) + props("float", {"opacity", "scale_0", "rot_0"}) + "end_header\n";
    for (float f : {0.5f, 1.f, 2.f}) append<float>(row60, f);

    std::vector<uint8_t> gapRow = floats({1, 2, 3});
    // Index 10 is missing from the header, so the value jumps from 9 to 11 and still matches the
    // property name in its column.
    for (int j = 0; j < 44; ++j) append<float>(gapRow, float(j < 10 ? j : j + 1));
    for (float f : {0.5f, 1.f, 2.f}) append<float>(gapRow, f);

    std::vector<uint8_t> deg2Row = floats({1, 2, 3});
    for (int j = 0; j < 24; ++j) append<float>(deg2Row, float(j));
    for (float f : {0.5f, 1.f, 2.f}) append<float>(deg2Row, f);

    // Several cases declare far more vertices than the body holds. They must end in the truncation
    // message: a failed allocation throws std::bad_alloc, which is not a runtime_error and would
    // escape errorOf. For the count of 2^64 - 1, multiplying by the 12 bytes of a row wraps around
    // in 64 bits, so a size check cannot rely on the plain product.
    const std::vector<Case> cases = {
        {"face before vertex",
         concat("ply\nformat binary_little_endian 1.0\nelement face 1\nproperty list uchar int v\n"
                "element vertex 1\n" +
                    xyz + "end_header\n",
                floats({1, 2, 3})),
         "PLY vertex element must come first: {p}", nullptr},
        {"face after vertex is ignored",
         concat(splatHeader(1) + xyz + "element face 1\nproperty list uchar int vertex_indices\nend_header\n",
                floats({1, 2, 3})),
         "", [](const HostSplats& s) { EXPECT_EQ(s.means[2], 3.f); }},
        {"list on vertices", concat(splatHeader(1) + "property list uchar float x\nend_header\n", {}),
         "Unsupported list property on vertices in {p}", nullptr},
        {"big-endian",
         concat("ply\nformat binary_big_endian 1.0\nelement vertex 1\n" + xyz + "end_header\n", floats({1, 2, 3})),
         "Unsupported PLY format 'binary_big_endian' in {p}", nullptr},
        {"not a PLY", concat("plx\n", {}), "{p} is not a PLY file", nullptr},
        {"empty file", {}, "{p} is not a PLY file", nullptr},
        {"no end_header", concat(splatHeader(1) + xyz, {}), "{p} has no end_header", nullptr},
        {"no element line", concat("ply\nformat ascii 1.0\nend_header\n", {}), "{p} has no vertex positions", nullptr},
        {"no z", concat(splatHeader(1) + props("float", {"x", "y"}) + "end_header\n", floats({1, 2})),
         "{p} has no vertex positions", nullptr},
        {"CRLF header, mixed types",
         concat("ply\r\nformat binary_little_endian 1.0\r\nelement vertex 1\r\nproperty float x\r\n"
                "property short y\r\nproperty double z\r\nend_header\r\n",
                [] {
                    // The row is 4 + 2 + 8 = 14 bytes without padding, which puts the double at
                    // offset 6. All three values fit a float exactly, so the checks can use
                    // equality.
                    auto b = floats({1.5f});
                    append<int16_t>(b, -7);
                    append<double>(b, -2.25);
                    return b;
                }()),
         "",
         [](const HostSplats& s) {
             EXPECT_EQ(s.means[0], 1.5f);
             EXPECT_EQ(s.means[1], -7.f);
             EXPECT_EQ(s.means[2], -2.25f);
         }},
        {"ascii, unknown type",
         concat("ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty int64 y\n"
                "property uchar z\nend_header\n1 2 3\n",
                {}),
         "Unsupported PLY property type 'int64' of vertex property 'y' in {p}", nullptr},
        {"unknown type on another element is ignored",
         concat(splatHeader(1) + xyz + "element extra 0\nproperty int64 w\nend_header\n", floats({1, 2, 3})), "",
         [](const HostSplats& s) { EXPECT_EQ(s.means[2], 3.f); }},
        {"ascii values",
         [] {
             // The second vertex is split over two lines, so values are taken token by token, not
             // line by line. A leading plus sign, an exponent, and "4.0" for a uchar property are
             // all accepted.
             std::string t =
                 "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty int y\n"
                 "property uchar z\nend_header\n1.5 7 +3\n-2e1\n8 4.0\n";
             return std::vector<uint8_t>(t.begin(), t.end());
         }(),
         "",
         [](const HostSplats& s) {
             EXPECT_EQ(s.means, (std::vector<float>{1.5f, 7, 3, -20, 8, 4}));
             EXPECT_EQ(s.shDegree, 0);
         }},
        {"ascii token that is not a number",
         [] {
             // "3x" begins with a valid number, but the whole token has to be one. The failure is
             // reported with the same message as a body that ends too early.
             std::string t =
                 "ply\nformat ascii 1.0\nelement vertex 1\n" + props("float", {"x", "y", "z"}) + "end_header\n1 2 3x\n";
             return std::vector<uint8_t>(t.begin(), t.end());
         }(),
         "Truncated PLY: {p}", nullptr},
        {"binary one byte short",
         concat(splatHeader(2) + xyz + "end_header\n",
                [] {
                    // Two rows of three floats need 24 bytes, and one is taken away to leave 23.
                    auto b = floats({1, 2, 3, 4, 5, 6});
                    b.pop_back();
                    return b;
                }()),
         "Truncated PLY: {p}", nullptr},
        {"50 million vertices in a small file",
         concat(splatHeader(50000000) + splatProps + "end_header\n", std::vector<uint8_t>(100, 0)),
         "Truncated PLY: {p}", nullptr},
        {"50 million ascii vertices in a small file",
         concat("ply\nformat ascii 1.0\nelement vertex 50000000\n" + xyz + "end_header\n",
                std::vector<uint8_t>(100, '1')),
         "Truncated PLY: {p}", nullptr},
        {"count near 2^64", concat(splatHeader(18446744073709551615ull) + xyz + "end_header\n", floats({1, 2, 3})),
         "Truncated PLY: {p}", nullptr},
        // Rows of an unknown type would take no bytes: any count would fit any file.
        {"zero-byte rows with a count",
         concat(splatHeader(1000000000) + props("int64", {"x", "y", "z"}) + "end_header\n", {}),
         "Unsupported PLY property type 'int64' of vertex property 'x' in {p}", nullptr},
        {"gap in f_rest",
         concat(splatHeader(1) + xyz + restProps(0, 44, 10) + props("float", {"opacity", "scale_0", "rot_0"}) +
                    "end_header\n",
                gapRow),
         "",
         [](const HostSplats& s) {
             // Only the unbroken run f_rest_0 to f_rest_9 counts. Ten values give 10 / 3 = 3 whole
             // coefficients per channel, which is degree 1, and the tenth value is dropped.
             EXPECT_EQ(s.shDegree, 1);
             // n = 10, m = 3: channel c coefficient k from f_rest_(3c + k).
             for (int c = 0; c < 3; ++c)
                 for (int k = 0; k < 3; ++k) EXPECT_EQ(s.shRest[3 * k + c], float(3 * c + k));
             // Coefficients above the degree found are zero, although the file holds values for
             // f_rest_11 and beyond.
             EXPECT_EQ(s.shRest[3 * 3], 0.f);
             EXPECT_EQ(s.scales[1], -5.f);  // scale_1 absent
             EXPECT_EQ(s.opacity[0], 0.5f);
             EXPECT_EQ(s.quats[0], 2.f);
         }},
        {"degree 2",
         concat(
             splatHeader(1) + xyz + restProps(0, 23) + props("float", {"opacity", "scale_0", "rot_0"}) + "end_header\n",
             deg2Row),
         "",
         [](const HostSplats& s) {
             // 24 properties make 8 coefficients per channel, so green starts at f_rest_8 and blue
             // at f_rest_16.
             EXPECT_EQ(s.shDegree, 2);
             for (int c = 0; c < 3; ++c)
                 for (int k = 0; k < 8; ++k) EXPECT_EQ(s.shRest[3 * k + c], float(8 * c + k));
             EXPECT_EQ(s.shRest[3 * 8], 0.f);
         }},
        {"60 f_rest properties stay within the splat", concat(tooMany, row60), "",
         [](const HostSplats& s) {
             EXPECT_EQ(s.shDegree, 3);
             // 45 is 15 coefficients for three channels, the room a splat has at degree 3. The
             // other 5 of each channel are dropped, yet the step between channels stays 20, so
             // green is read from f_rest_20 and not f_rest_15.
             ASSERT_EQ(s.shRest.size(), 45u);
             // m = 20: the first 15 of each channel's block of 20.
             for (int c = 0; c < 3; ++c)
                 for (int k = 0; k < 15; ++k) EXPECT_EQ(s.shRest[3 * k + c], float(20 * c + k));
             // opacity is declared after the 60 f_rest values, so this fails if the surplus ones
             // are not counted in the row layout.
             EXPECT_EQ(s.opacity[0], 0.5f);
         }},
        {"scale and rot without opacity is a point cloud",
         concat(splatHeader(1) + xyz + props("float", {"scale_0", "rot_0"}) + "end_header\n", floats({1, 2, 3, 9, 9})),
         "",
         [](const HostSplats& s) {
             // Without opacity the file's scale_0 and rot_0 of 9 are ignored and point defaults
             // are used. Opacity is held before the sigmoid, so 4 means about 0.98, and scale is a
             // logarithm, so -4.6051702 means 0.01.
             EXPECT_EQ(s.opacity[0], 4.f);
             EXPECT_EQ(s.scales[0], -4.6051702f);
         }},
        {"name declared twice: the later wins",
         concat(splatHeader(1) + props("float", {"x", "y", "z", "x"}) + "end_header\n", floats({1, 2, 3, 4})), "",
         [](const HostSplats& s) { EXPECT_EQ(s.means[0], 4.f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        const std::string path = (dir / "t.ply").string();
        writeBytes(path, c.file);
        std::string expected = c.error;
        if (auto at = expected.find("{p}"); at != std::string::npos) expected.replace(at, 3, path);
        HostSplats s;
        // errorOf gives "" when nothing is thrown, so this one comparison covers both the failing
        // and the readable cases. After a failure `s` stays empty, which is why the check below
        // runs only when no error is expected.
        EXPECT_EQ(errorOf([&] { s = readPly(path); }), expected);
        if (expected.empty() && c.check) c.check(s);
    }
    EXPECT_EQ(errorOf([] { readPly("/nonexistent/x.ply"); }), "Cannot open /nonexistent/x.ply");
}

// Splats holding a value that is not a finite number are left out, and the
// warnings say how many and why, as they do for a property declared twice.
TEST(ScenePly, LeftOutSplatsAndRepeatedPropertiesAreNamed) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::string header =
        splatHeader(4) + props("float", {"x", "y", "z", "opacity", "scale_0", "scale_1", "scale_2", "rot_0", "rot_1",
                                         "rot_2", "rot_3", "f_dc_0"});
    // Four splats of 12 values at x = 0, 1, 2, 3, with `patches` (index, value)
    // and `extra` appended to each row.
    auto splats = [&](std::vector<std::pair<int, float>> patches, std::vector<float> extra = {}) {
        std::vector<float> v;
        for (int i = 0; i < 4; ++i) v.insert(v.end(), {float(i), 0, 0, 1, -2, -2, -2, 1, 0, 0, 0, 0.5f});
        for (const auto& [at, value] : patches) v[at] = value;
        std::vector<uint8_t> b;
        for (int i = 0; i < 4; ++i) {
            for (int k = 0; k < 12; ++k) append<float>(b, v[12 * i + k]);
            for (float e : extra) append<float>(b, e);
        }
        return b;
    };
    // 1e400 is too large even for a double, so the row holding it is left out just like the one
    // with nan.
    const std::string ascii = "ply\nformat ascii 1.0\nelement vertex 4\n" + props("float", {"x", "y", "z"}) +
                              "end_header\n0 0 0\n1 nan 0\n2 0 1e400\n3 0 0\n";
    const std::string leftOut = "Left out 2 splat(s) of {p} holding values that are not finite numbers.";
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        std::vector<float> keptX;
        std::string warning;  // "{p}" stands for the path; "" for none
    };
    const std::vector<Case> cases = {
        {"NaN position and infinite scale",
         concat(header + "end_header\n", splats({{12, nan}, {40, inf}})),
         {0, 2},
         leftOut},
        {"NaN rotation and colour", concat(header + "end_header\n", splats({{8, nan}, {47, -inf}})), {1, 2}, leftOut},
        {"ascii nan and a value beyond a double", std::vector<uint8_t>(ascii.begin(), ascii.end()), {0, 3}, leftOut},
        {"opacity twice, the later read",
         concat(header + props("float", {"opacity"}) + "end_header\n", splats({}, {0.25f})),
         {0, 1, 2, 3},
         "{p} declares the vertex property 'opacity' more than once; the last is read."},
        {"all finite", concat(header + "end_header\n", splats({})), {0, 1, 2, 3}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        const std::string path = (dir / "t.ply").string();
        writeBytes(path, c.file);
        std::vector<std::string> expected;
        if (!c.warning.empty())
            expected.push_back(c.warning.substr(0, c.warning.find("{p}")) + path +
                               c.warning.substr(c.warning.find("{p}") + 3));
        std::vector<std::string> warnings;
        const HostSplats s = readPly(path, {}, &warnings);
        // The whole list is compared, so two lost splats must give a single message with their
        // number, and a file without problems must give none.
        EXPECT_EQ(warnings, expected);
        ASSERT_EQ(s.count, c.keptX.size());
        // All six groups have to shrink together. If one kept the values of a dropped splat, the
        // splats after it would be paired with the wrong data.
        for (size_t g = 0; g < 6; ++g) EXPECT_EQ(s.group(g).size(), s.count * kGroupFloats[g]) << kGroupNames[g];
        for (size_t i = 0; i < s.count; ++i) EXPECT_EQ(s.means[3 * i], c.keptX[i]);
        // Of the cases that keep four splats, only the repeated opacity expects a warning. Its
        // rows hold 1 in the first opacity column and 0.25 in the second.
        if (c.keptX.size() == 4 && !expected.empty()) {
            EXPECT_EQ(s.opacity[0], 0.25f);
        }
    }
}

TEST(ScenePly, PointCloudAndProbes) {
    TempFolder dir;
    const std::string path = (dir / "cloud.ply").string();
    std::vector<uint8_t> body = floats({1, 2, 3});
    body.insert(body.end(), {255, 0, 200});
    writeBytes(path, concat(splatHeader(1) + props("float", {"x", "y", "z"}) +
                                props("uchar", {"red", "green", "blue"}) + "end_header\n",
                            body));
    const HostSplats s = readPly(path);
    // A colour byte c becomes (c / 255 - 0.5) / 0.2820948, so 255 gives 1.7725, 0 gives -1.7725
    // and 200 gives 1.0079.
    EXPECT_NEAR(s.shDc[0], 1.7725f, 1e-4);
    EXPECT_NEAR(s.shDc[1], -1.7725f, 1e-4);
    EXPECT_NEAR(s.shDc[2], 1.0079f, 1e-4);
    EXPECT_EQ(s.opacity[0], 4.f);
    EXPECT_EQ(s.scales, (std::vector<float>{-4.6051702f, -4.6051702f, -4.6051702f}));
    EXPECT_EQ(s.quats, (std::vector<float>{1, 0, 0, 0}));
    EXPECT_EQ(s.shDegree, 0);
    EXPECT_EQ(s.shRest, std::vector<float>(45, 0.f));

    const std::string plain = (dir / "plain.ply").string();
    writeBytes(plain, concat(splatHeader(1) + props("float", {"x", "y", "z"}) + "end_header\n", floats({1, 2, 3})));
    // Points without colour get the grey of byte 200. The comparison is exact, so the expression
    // is evaluated in double and rounded to float only at the end.
    const float grey = float(((200.0 / 255.0) - 0.5) / 0.282094806432724);
    EXPECT_EQ(readPly(plain).shDc, (std::vector<float>{grey, grey, grey}));

    // Both variables start with wrong answers, so the probe passes only if it really sets them.
    uint64_t count = 7;
    bool isSplat = true;
    EXPECT_TRUE(plyInfo(plain, count, isSplat));
    EXPECT_EQ(count, 1u);
    EXPECT_FALSE(isSplat);
    writeFile(dir.path() / "bad.ply", "ply\nelement vertex 3\n");
    // The broken header does state a count of 3, but a failed probe must leave the caller's count
    // as it was. A missing file likewise gives false and does not throw.
    count = 7;
    EXPECT_FALSE(plyInfo((dir / "bad.ply").string(), count, isSplat));
    EXPECT_EQ(count, 7u);
    EXPECT_FALSE(plyInfo((dir / "none.ply").string(), count, isSplat));
}

TEST(ScenePly, PercentileBounds) {
    HostSplats s;
    float lo[3] = {9, 9, 9}, hi[3] = {9, 9, 9};
    percentileBounds(s, lo, hi, 0.02f);
    // Without splats the box only has to be centred on the origin. The starting values of 9 would
    // add up to 18, so the function must overwrite them.
    for (int a = 0; a < 3; ++a) EXPECT_EQ(lo[a] + hi[a], 0.f);
    s.count = 1;
    s.means = {1, 2, 3};
    percentileBounds(s, lo, hi, 0.02f);
    EXPECT_EQ(lo[1], 2.f);
    EXPECT_EQ(hi[1], 2.f);
    s.count = 1000;
    s.means.clear();
    // 7 and 1000 share no factor, so x takes each value from 0 to 999 once but out of order.
    // Cutting 2% at both ends drops 20 values on each side, leaving 20 to 979; y runs from 0 down
    // to -999 and gives -979 to -20.
    for (int i = 0; i < 1000; ++i) s.means.insert(s.means.end(), {float((i * 7) % 1000), float(-i), 0.f});
    percentileBounds(s, lo, hi, 0.02f);
    EXPECT_EQ(lo[0], 20.f);
    EXPECT_EQ(hi[0], 979.f);
    EXPECT_EQ(lo[1], -979.f);
    EXPECT_EQ(hi[1], -20.f);
}

TEST(ScenePly, CoarsePositionsFarFromTheOriginAreNamed) {
    // A courtyard of splats 0.03 across, 10 units wide, moved away from the origin.
    const struct {
        // The step is the gap between neighbouring floats at the largest coordinate. Near 4e6,
        // between 2^21 and 2^22, it is 2^(21 - 23) = 0.25; near 5 it is 2^-21. A warning is
        // expected for 0.25 and 0.0625, both above the splat size of 0.03, but not for 0.00195.
        const char* name;
        double x, z;
        double step;        // of 32-bit floats at the farthest coordinate
        const char* named;  // in the warning; none when empty
    } cases[] = {
        {"at the origin", 0, 0, 4.76837158203125e-07, ""},
        {"moved by (5e5, 0, 4e6)", 5e5, 4e6, 0.25, "0.25"},
        {"moved by 3e4", 3e4, 0, 0.001953125, ""},
        {"moved by 1e6", 1e6, 0, 0.0625, "0.0625"},
    };
    for (const auto& c : cases) {
        HostSplats splats = randomSplats(200, 4);
        for (size_t i = 0; i < splats.count; ++i) {
            splats.means[3 * i] = float(c.x + 0.5 * splats.means[3 * i]);
            splats.means[3 * i + 1] = float(0.1 * splats.means[3 * i + 1]);
            splats.means[3 * i + 2] = float(c.z + 0.5 * splats.means[3 * i + 2]);
            // The axes measure about 0.03, 0.011 and 0.004, so a median size of 0.03 means that
            // the longest axis is taken as the size of a splat.
            for (int a = 0; a < 3; ++a) splats.scales[3 * i + a] = std::log(0.03f) - float(a);
        }
        EXPECT_EQ(positionStep(splats), c.step) << c.name;
        EXPECT_NEAR(medianSplatSize(splats), 0.03, 1e-6) << c.name;
        const std::string warning = coarsePositionsWarning(splats);
        EXPECT_EQ(warning.empty(), *c.named == 0) << c.name;
        if (*c.named) {
            EXPECT_NE(warning.find(std::string("its files hold positions in steps of ") + c.named +
                                   " units there, against a median splat size of 0.03"),
                      std::string::npos)
                << warning;
        }
    }
    EXPECT_EQ(coarsePositionsWarning(HostSplats{}), "");
}

TEST(ScenePly, WriterFailuresKeepTheGoodFile) {
    TempFolder dir;
    const std::string path = (dir / "scene.ply").string();
    const HostSplats small = randomSplats(3, 2);
    writePly(path, small, "");
    const std::vector<uint8_t> good = readBytes(path);

    EXPECT_EQ(errorOf([&] { writePly((dir / "missing/scene.ply").string(), small, ""); }),
              "Cannot write " + (dir / "missing/scene.ply").string());
    {
        // 2000 splats need 496000 bytes, far beyond the 65536 allowed, so the write breaks off
        // partway. The braces keep the limit object from outliving this step.
        FileSizeLimit limit(64 * 1024);
        EXPECT_EQ(errorOf([&] { writePly(path, randomSplats(2000, 3), ""); }),
                  "Writing " + path + " failed (disk full?)");
    }
    // The failed write must not have touched the earlier file, and its ".partial" file must be
    // gone as well.
    EXPECT_EQ(readBytes(path), good);
    EXPECT_FALSE(std::filesystem::exists(path + ".partial"));

    // A folder that is not empty cannot be replaced by a file, so this fails only at the last
    // step, after the data has been written.
    std::filesystem::create_directories(dir.path() / "taken/child");
    const std::string err = errorOf([&] { writePly((dir / "taken").string(), small, ""); });
    // The text after the colon comes from the system and may differ, so only the start of the
    // message is compared.
    EXPECT_EQ(err.rfind("Cannot replace " + (dir / "taken").string() + ": ", 0), 0u) << err;
    EXPECT_FALSE(std::filesystem::exists((dir / "taken").string() + ".partial"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "taken/child"));

    HostSplats broken = small;
    // Three splats need 3 * 45 = 135 values here, so a group of 10 does not match the count and
    // must be refused.
    broken.shRest.resize(10);
    EXPECT_EQ(errorOf([&] { writePly(path, broken, ""); }), "Cannot write " + path + ": the splat data is incomplete.");
    EXPECT_EQ(readBytes(path), good);

    // The NaN goes into the last element of a group, so a check that looks at the first splat only
    // would miss it.
    for (std::vector<float> HostSplats::*group : {&HostSplats::means, &HostSplats::opacity, &HostSplats::shRest}) {
        HostSplats diverged = small;
        (diverged.*group).back() = std::numeric_limits<float>::quiet_NaN();
        EXPECT_EQ(errorOf([&] { writePly(path, diverged, ""); }),
                  "Cannot write " + path + ": the splats hold values that are not finite numbers.");
    }
    EXPECT_EQ(readBytes(path), good);
}

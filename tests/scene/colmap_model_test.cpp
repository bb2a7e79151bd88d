/*
 * Checks readModel() and writeModelBinary() on small COLMAP models, in binary and in text form.
 * sampleModel() and three byte builders describe the same scene twice, so the writer can be
 * compared with known bytes and the reader with known values. The failure tests alter such input
 * and compare the exact message or warning that results; their byte offsets depend on the
 * builders' layout, so both must change together. Further tests settle which encoding wins, the
 * order of images and how text lines are paired. Each test works in temporary folders.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "scene/colmap_model.h"
#include "scene_test_util.h"

using namespace vexa::gs::colmap;
using vexa::test::append;
using vexa::test::errorOf;
using vexa::test::readBytes;
using vexa::test::TempFolder;
using vexa::test::writeBytes;
using vexa::test::writeFile;

namespace {

// All values are exact in binary, float included, so tests can compare with ==. Camera id 7 and
// image id 3 differ so that swapping them shows, and the name holds a space and a slash.
Model sampleModel() {
    Model m;
    Camera cam;
    cam.id = 7;
    cam.model = 2;  // SIMPLE_RADIAL
    cam.width = 640;
    cam.height = 480;
    cam.params = {500.5, 320, 240, -0.125};
    m.cameras[7] = cam;
    Image img;
    img.id = 3;
    img.cameraId = 7;
    img.name = "sub dir/a.jpg";
    img.qvec[0] = 0.5, img.qvec[1] = 0.5, img.qvec[2] = -0.5, img.qvec[3] = 0.5;
    img.tvec[0] = 1.5, img.tvec[1] = -2, img.tvec[2] = 3.25;
    m.images.push_back(img);
    m.points.positions = {1.f, 2.f, 3.f, -4.5f, 5.f, 6.f};
    m.points.colors = {255, 0, 7, 1, 2, 3};
    return m;
}

// The three files of sampleModel(), byte by byte as COLMAP lays them out.
std::vector<uint8_t> sampleCameras() {
    // Later tests patch these bytes by offset: count at 0, camera id at 8, model id at 12, width
    // at 16, height at 24, parameters from 32 to the end at 64.
    std::vector<uint8_t> b;
    append<uint64_t>(b, 1);
    append<uint32_t>(b, 7);
    append<int32_t>(b, 2);
    append<uint64_t>(b, 640);
    append<uint64_t>(b, 480);
    // No parameter count is stored; the model id tells how many follow, here 4 for id 2.
    for (double p : {500.5, 320.0, 240.0, -0.125}) append<double>(b, p);
    return b;
}

std::vector<uint8_t> sampleImages() {
    // Offsets: count 0, image id 8, quaternion 12, translation 44, camera id 68, name 72 to 84
    // with its NUL at 85, 2D point count 86; 94 bytes in all.
    std::vector<uint8_t> b;
    append<uint64_t>(b, 1);
    append<uint32_t>(b, 3);
    for (double q : {0.5, 0.5, -0.5, 0.5}) append<double>(b, q);
    for (double t : {1.5, -2.0, 3.25}) append<double>(b, t);
    append<uint32_t>(b, 7);
    for (char c : std::string("sub dir/a.jpg")) b.push_back(uint8_t(c));
    b.push_back(0);
    append<uint64_t>(b, 0);
    return b;
}

std::vector<uint8_t> samplePoints() {
    // A point takes 51 bytes: id 8, position 24, colour 3, error 8, track length 8. The first
    // starts at 8 with x at 16 and z at 32; the second starts at 59 with z at 83; the end is at
    // 110.
    std::vector<uint8_t> b;
    append<uint64_t>(b, 2);
    const double xyz[2][3] = {{1, 2, 3}, {-4.5, 5, 6}};
    const uint8_t rgb[2][3] = {{255, 0, 7}, {1, 2, 3}};
    for (int i = 0; i < 2; ++i) {
        // The writer has to number points from 1 and give each a zero error and an empty track.
        append<uint64_t>(b, i + 1);
        for (double v : xyz[i]) append<double>(b, v);
        for (uint8_t c : rgb[i]) b.push_back(c);
        append<double>(b, 0.0);
        append<uint64_t>(b, 0);
    }
    return b;
}

// Compares exactly, as binary files keep each double bit for bit. Equal sizes are asserted first
// because the image loop indexes b by a's positions; warnings are not compared.
void expectSameModel(const Model& a, const Model& b) {
    ASSERT_EQ(a.cameras.size(), b.cameras.size());
    for (const auto& [id, cam] : a.cameras) {
        const Camera& other = b.cameras.at(id);
        EXPECT_EQ(cam.id, other.id);
        EXPECT_EQ(cam.model, other.model);
        EXPECT_EQ(cam.width, other.width);
        EXPECT_EQ(cam.height, other.height);
        EXPECT_EQ(cam.params, other.params);
    }
    ASSERT_EQ(a.images.size(), b.images.size());
    for (size_t i = 0; i < a.images.size(); ++i) {
        EXPECT_EQ(a.images[i].id, b.images[i].id);
        EXPECT_EQ(a.images[i].cameraId, b.images[i].cameraId);
        EXPECT_EQ(a.images[i].name, b.images[i].name);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(a.images[i].qvec[k], b.images[i].qvec[k]);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(a.images[i].tvec[k], b.images[i].tvec[k]);
    }
    EXPECT_EQ(a.points.positions, b.points.positions);
    EXPECT_EQ(a.points.colors, b.points.colors);
}

}  // namespace

TEST(SceneColmapBinary, WriterIsByteExactAndReadsBack) {
    TempFolder dir;
    const Model model = sampleModel();
    // Neither folder level exists yet, so the writer has to create both.
    writeModelBinary((dir / "out/sparse").string(), model);
    EXPECT_EQ(readBytes(dir.path() / "out/sparse/cameras.bin"), sampleCameras());
    EXPECT_EQ(readBytes(dir.path() / "out/sparse/images.bin"), sampleImages());
    EXPECT_EQ(readBytes(dir.path() / "out/sparse/points3D.bin"), samplePoints());
    // The .partial name belongs to the time of writing and must be gone after success.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out/sparse/cameras.bin.partial"));
    expectSameModel(readModel((dir / "out/sparse").string(), true), model);

    // A trailing partial point is not written.
    Model odd = model;
    // Seven floats make 7 / 3 = 2 whole points, so the file equals the one for six.
    odd.points.positions.push_back(9.f);
    writeModelBinary((dir / "odd").string(), odd);
    EXPECT_EQ(readBytes(dir.path() / "odd/points3D.bin"), samplePoints());
}

TEST(SceneColmapBinary, FailedWriteLeavesNoPartialFile) {
    TempFolder dir;
    Model big = sampleModel();
    // 5000 points need 8 + 5000 * 51 = 255008 bytes, far above the limit of 4096, while the camera
    // and image files (64 and 94 bytes) fit. So the points file is the one that fails.
    big.points.positions.assign(3 * 5000, 1.f);
    big.points.colors.assign(3 * 5000, 9);
    const std::string points = (dir.path() / "points3D.bin").string();
    {
        vexa::test::FileSizeLimit limit(4096);
        EXPECT_EQ(errorOf([&] { writeModelBinary(dir.path().string(), big); }),
                  "Writing " + points + " failed (disk full?)");
    }
    EXPECT_FALSE(std::filesystem::exists(points));
    EXPECT_FALSE(std::filesystem::exists(points + ".partial"));
    EXPECT_EQ(readBytes(dir.path() / "cameras.bin"), sampleCameras());
}

TEST(SceneColmapBinary, DamagedFilesGiveTheirSentence) {
    struct Case {
        const char* what;
        const char* file;
        std::vector<uint8_t> bytes;
        std::string message;  // suffix after the path; "" = reads fine
    };
    std::vector<uint8_t> cams = sampleCameras(), imgs = sampleImages(), pts = samplePoints();
    auto cut = [](std::vector<uint8_t> b, size_t n) {
        b.resize(n);
        return b;
    };
    auto withCount = [](std::vector<uint8_t> b, uint64_t n) {
        std::memcpy(b.data(), &n, 8);
        return b;
    };
    auto withModelId = [&](int32_t id) {
        auto b = cams;
        std::memcpy(b.data() + 12, &id, 4);
        return b;
    };
    auto withSize = [&](size_t offset, int64_t side) {
        auto b = cams;
        std::memcpy(b.data() + offset, &side, 8);
        return b;
    };
    // An image whose 2D point block runs past the end of the file is still read.
    std::vector<uint8_t> longTrack = imgs;
    // Claims 1000 2D points with none following; the count is the last field of the last image, so
    // nothing needed after it is lost.
    uint64_t many = 1000;
    std::memcpy(longTrack.data() + longTrack.size() - 8, &many, 8);
    std::vector<uint8_t> hugeTrack = pts;
    // 2^62 - 1 track entries of 8 bytes come to 2^65 - 8, which wraps in 64 bits; a reader that
    // multiplies before checking could jump to a wrong place.
    uint64_t huge = ~0ull / 4;
    std::memcpy(hugeTrack.data() + hugeTrack.size() - 8, &huge, 8);

    auto withDouble = [&](size_t offset, double value) {
        auto b = imgs;
        std::memcpy(b.data() + offset, &value, 8);
        return b;
    };
    auto zeroRotation = [&] {
        auto b = imgs;
        // Bytes 12 to 43 are the four quaternion doubles, and all-zero bytes read as 0.0.
        std::fill(b.begin() + 12, b.begin() + 44, 0);
        return b;
    };
    // The one image listed twice.
    std::vector<uint8_t> twice = imgs;
    // Starts at 8 to append the record without its count; the next line then raises the count's
    // lowest byte from 1 to 2.
    twice.insert(twice.end(), imgs.begin() + 8, imgs.end());
    twice[0] = 2;
    // A case's message takes four forms: empty for input that reads, trunc to which the path is
    // appended, pose for the shared sentence on non-finite poses, and otherwise a full sentence in
    // which {file} gives way to the path.
    const std::string trunc = "Truncated COLMAP file: ";
    const std::string pose = "pose";
    // Cutting 9 bytes off the images removes the 2D point count and the name's NUL. The count 2^58
    // matters because the fixed fields before a name take 64 bytes, and 2^58 * 64 = 2^64 wraps to
    // 0, which would pass a size check done by multiplication. The count 0 shows that a model
    // without images is accepted.
    const std::vector<Case> cases = {
        {"empty cameras", "cameras.bin", {}, trunc},
        {"count cut", "cameras.bin", cut(cams, 5), trunc},
        {"params cut", "cameras.bin", cut(cams, cams.size() - 1), trunc},
        {"model id 11", "cameras.bin", withModelId(11), "Unknown COLMAP camera model id 11 in {file}"},
        {"model id -1", "cameras.bin", withModelId(-1), "Unknown COLMAP camera model id -1 in {file}"},
        {"width 2^40", "cameras.bin", withSize(16, int64_t(1) << 40),
         "Camera 7 in {file} has an impossible image size (1099511627776 x 480)."},
        {"negative height", "cameras.bin", withSize(24, -480),
         "Camera 7 in {file} has an impossible image size (640 x -480)."},
        {"huge camera count", "cameras.bin", withCount(cams, ~0ull), trunc},
        {"empty images", "images.bin", {}, trunc},
        {"name without NUL", "images.bin", cut(imgs, imgs.size() - 9), trunc},
        {"huge image count", "images.bin", withCount(imgs, ~0ull), trunc},
        {"image count 2^58", "images.bin", withCount(imgs, 1ull << 58), trunc},
        {"2D points past the end", "images.bin", longTrack, ""},
        {"infinite position", "images.bin", withDouble(44, INFINITY), pose},
        {"rotation not a number", "images.bin", withDouble(12, NAN), pose},
        {"zero rotation", "images.bin", zeroRotation(),
         "Image sub dir/a.jpg in {file} has a camera pose whose rotation is a zero quaternion."},
        {"one name twice", "images.bin", twice,
         "Image sub dir/a.jpg is listed more than once in {file}; an image file has one pose."},
        {"no images", "images.bin", withCount(cut(imgs, 8), 0), ""},
        {"points cut in colour", "points3D.bin", cut(pts, pts.size() - 20), trunc},
        {"huge point count", "points3D.bin", withCount(pts, ~0ull), trunc},
        {"huge track on the last point", "points3D.bin", hugeTrack, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        writeBytes(dir.path() / "cameras.bin", cams);
        writeBytes(dir.path() / "images.bin", imgs);
        writeBytes(dir.path() / "points3D.bin", pts);
        // Overwrites one of the three valid files, so the other two cannot cause the error.
        writeBytes(dir.path() / c.file, c.bytes);
        const std::string path = (dir.path() / c.file).string();
        const std::string err = errorOf([&] { readModel(dir.path().string(), true); });
        if (c.message.empty())
            EXPECT_EQ(err, "");
        else if (c.message == trunc)
            EXPECT_EQ(err, trunc + path);
        else if (c.message == pose)
            EXPECT_EQ(err, "Image sub dir/a.jpg in " + path + " has a camera pose that is not a finite number.");
        else
            EXPECT_EQ(err, c.message.substr(0, c.message.find("{file}")) + path +
                               c.message.substr(c.message.find("{file}") + 6));
    }
}

// A point that is not finite as a float (-1e300 is a finite double) is left
// out, in either encoding, and the warning names the file and the count.
TEST(SceneColmapModel, NonFinitePointsAreLeftOut) {
    struct Case {
        const char* what;
        std::string pointsText;                          // points3D.txt; empty: binary
        std::vector<std::pair<size_t, double>> patches;  // offset in samplePoints(), value
        size_t kept;
    };
    // Offsets 16 and 32 are x and z of the first point, 83 is z of the second. 1e39 is finite as a
    // double but above float's maximum of about 3.4e38; 1e400 is too large even for a double.
    const std::vector<Case> cases = {
        {"binary z = -1e300", "", {{32, -1e300}}, 1},
        {"binary x = NaN, z = inf", "", {{16, NAN}, {83, INFINITY}}, 0},
        {"text z = -1e300", "1 1 2 -1e300 1 2 3 0\n2 -4.5 5 6 1 2 3 0\n", {}, 1},
        {"text x = 1e39", "1 1e39 2 3 1 2 3 0\n2 -4.5 5 6 1 2 3 0\n", {}, 1},
        {"text x = nan, y = inf", "1 nan 2 3 1 2 3 0\n2 -4.5 -inf 6 1 2 3 0\n", {}, 0},
        {"text z = 1e400", "1 1 2 1e400 1 2 3 0\n2 -4.5 5 6 1 2 3 0\n", {}, 1},
        {"all finite", "", {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        std::string file;
        // An empty pointsText selects the binary form, where the valid file is written first and
        // then replaced by the patched bytes.
        if (c.pointsText.empty()) {
            writeModelBinary(dir.path().string(), sampleModel());
            std::vector<uint8_t> pts = samplePoints();
            for (const auto& [offset, value] : c.patches) std::memcpy(pts.data() + offset, &value, 8);
            file = (dir.path() / "points3D.bin").string();
            writeBytes(file, pts);
        } else {
            writeFile(dir.path() / "cameras.txt", "7 PINHOLE 64 48 50 50 32 24\n");
            writeFile(dir.path() / "images.txt", "3 1 0 0 0 1 2 3 7 a.jpg\n\n");
            file = (dir.path() / "points3D.txt").string();
            writeFile(file, c.pointsText);
        }
        const Model m = readModel(dir.path().string(), true);
        // Colours must be dropped with their positions, or later points would take the wrong
        // colour.
        EXPECT_EQ(m.points.positions.size(), 3 * c.kept);
        EXPECT_EQ(m.points.colors.size(), 3 * c.kept);
        for (float v : m.points.positions) EXPECT_TRUE(std::isfinite(v));
        if (c.kept == 2) {
            EXPECT_TRUE(m.warnings.empty());
        } else {
            // One warning covers the whole file: with 0 points kept it says "Left out 2".
            EXPECT_EQ(m.warnings,
                      std::vector<std::string>{"Left out " + std::to_string(2 - c.kept) + " sparse point(s) of " +
                                               file + " whose position is not a finite number."});
        }
    }
}

TEST(SceneColmapModel, EncodingChoiceAndOrder) {
    TempFolder dir;
    const Model model = sampleModel();
    writeModelBinary(dir.path().string(), model);
    // A text pair beside the binary pair is never read, nor is points3D.txt.
    writeFile(dir.path() / "cameras.txt", "1 PINHOLE 10 10 1 1 5 5\n");
    writeFile(dir.path() / "images.txt", "1 1 0 0 0 0 0 0 1 other.jpg\n\n");
    writeFile(dir.path() / "points3D.txt", "1 0 0 0 1 2 3 0\n");
    expectSameModel(readModel(dir.path().string(), true), model);
    // points3D.txt is still there, yet the result has no points: the points follow the encoding of
    // the binary pair, and an absent points file is no error.
    std::filesystem::remove(dir.path() / "points3D.bin");
    EXPECT_TRUE(readModel(dir.path().string(), true).points.positions.empty());
    writeModelBinary(dir.path().string(), model);
    EXPECT_TRUE(readModel(dir.path().string(), false).points.positions.empty());

    // cameras.bin with images.txt is no model.
    std::filesystem::remove(dir.path() / "images.bin");
    // cameras.txt has to go as well, or the text files would form a complete pair.
    std::filesystem::remove(dir.path() / "cameras.txt");
    EXPECT_EQ(errorOf([&] { readModel(dir.path().string(), true); }),
              "No COLMAP model (cameras + images) in " + dir.path().string());

    // Images come back sorted by name in byte order.
    Model names = model;
    names.images.clear();
    // Byte order puts 'B' (66) before 'a' (97). The pose is left at Image's defaults, which the
    // reader must accept as a rotation.
    for (const char* n : {"b.jpg", "a.jpg", "B.jpg"}) {
        Image img;
        img.cameraId = 7;
        img.name = n;
        names.images.push_back(img);
    }
    TempFolder sorted;
    writeModelBinary(sorted.path().string(), names);
    const Model back = readModel(sorted.path().string(), false);
    ASSERT_EQ(back.images.size(), 3u);
    EXPECT_EQ(back.images[0].name, "B.jpg");
    EXPECT_EQ(back.images[1].name, "a.jpg");
    EXPECT_EQ(back.images[2].name, "b.jpg");
}

TEST(SceneColmapText, Quirks) {
    struct Case {
        const char* what;
        std::string cameras, images, points;
        std::string error;  // expected message ("" = reads); "{cam}" and "{img}" stand for the files' paths
        // The counts and firstName are used only when error is empty.
        size_t nCameras, nImages, nPoints;
        std::string firstName;
    };
    const std::string header = "# Camera list\n# id model w h params\n";
    const std::string cam = "1 PINHOLE 64 48 50 50 32 24\n";
    const std::string img = "1 1 0 0 0 1 2 3 1 a.jpg\n1 2 -1\n";
    // Image lines are taken in pairs, the second holding 2D points. Two empty lines after the
    // header pass as one pair; a single extra one pairs with b.jpg's line, which is then lost.
    // Camera lines of spaces or an indented # count as data with an empty model name, hence the
    // double space in the message. Parsing stops at a bad field, so the width "wide" leaves 0
    // parameters. Images without a name or with a bad field are skipped, and the last image needs
    // no 2D line.
    const std::vector<Case> cases = {
        {"plain", header + cam, img, "1 1 2 3 10 20 30 0.5 1 0\n", "", 1, 1, 1, "a.jpg"},
        {"CRLF everywhere", "1 PINHOLE 64 48 50 50 32 24\r\n", "1 1 0 0 0 1 2 3 1 a.jpg\r\n\r\n",
         "1 1 2 3 10 20 30 0.5\r\n", "", 1, 1, 1, "a.jpg"},
        {"blank-only camera line", cam + "   \n", img, "", "Unknown COLMAP camera model  in {cam}", 0, 0, 0, ""},
        {"indented comment is data", cam + " # note\n", img, "", "Unknown COLMAP camera model  in {cam}", 0, 0, 0, ""},
        {"lower-case model", "1 pinhole 64 48 50 50 32 24\n", img, "", "Unknown COLMAP camera model pinhole in {cam}",
         0, 0, 0, ""},
        {"negative width", "1 PINHOLE -64 48 50 50 32 24\n", img, "",
         "Camera 1 in {cam} has an impossible image size (-64 x 48).", 0, 0, 0, ""},
        {"height 2^40", "1 PINHOLE 64 1099511627776 50 50 32 24\n", img, "",
         "Camera 1 in {cam} has an impossible image size (64 x 1099511627776).", 0, 0, 0, ""},
        {"too few parameters", "1 PINHOLE 64 48 50 50 32\n", img, "",
         "Camera 1 in {cam} has 3 parameter(s), but model PINHOLE needs 4.", 0, 0, 0, ""},
        {"too many parameters", "1 PINHOLE 64 48 50 50 32 24 7 8 9\n", img, "",
         "Camera 1 in {cam} has 7 parameter(s), but model PINHOLE needs 4.", 0, 0, 0, ""},
        {"bad width ends the line", "1 PINHOLE wide 48 50 50 32 24\n", img, "",
         "Camera 1 in {cam} has 0 parameter(s), but model PINHOLE needs 4.", 0, 0, 0, ""},
        {"later camera line wins", cam + "1 SIMPLE_PINHOLE 10 10 5 5 5\n", img, "", "", 1, 1, 0, "a.jpg"},
        {"spaces in names", cam, "1 1 0 0 0 1 2 3 1   my photo .jpg\n\n", "", "", 1, 1, 0, "my photo .jpg"},
        {"blank lines after the header", cam, "# header\n\n\n" + img, "", "", 1, 1, 0, "a.jpg"},
        {"empty 2D line keeps pairing", cam, "1 1 0 0 0 1 2 3 1 a.jpg\n\n2 1 0 0 0 1 2 3 1 b.jpg\n\n", "", "", 1, 2, 0,
         "a.jpg"},
        {"extra empty line shifts pairing", cam, "1 1 0 0 0 1 2 3 1 a.jpg\n\n\n2 1 0 0 0 1 2 3 1 b.jpg\n\n", "", "", 1,
         1, 0, "a.jpg"},
        {"one name twice", cam, img + "2 1 0 0 0 4 5 6 1 a.jpg\n\n", "",
         "Image a.jpg is listed more than once in {img}; an image file has one pose.", 0, 0, 0, ""},
        {"zero rotation", cam, "1 0 0 0 0 1 2 3 1 a.jpg\n\n", "",
         "Image a.jpg in {img} has a camera pose whose rotation is a zero quaternion.", 0, 0, 0, ""},
        {"pose not a number", cam, "1 1 0 0 0 1 nan 3 1 a.jpg\n\n", "",
         "Image a.jpg in {img} has a camera pose that is not a finite number.", 0, 0, 0, ""},
        {"image without name or with bad field", cam,
         "1 1 0 0 0 1 2 3 1   \n\n2 1 x 0 0 1 2 3 1 b.jpg\n\n3 1 0 0 0 1 2 3 1 c.jpg\n", "", "", 1, 1, 0, "c.jpg"},
        {"colour 256 and short point line", cam, img, "1 1 2 3 256 -1 7 0.5\n2 1 2 3 4 5\n", "", 1, 1, 1, "a.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        writeFile(dir.path() / "cameras.txt", c.cameras);
        writeFile(dir.path() / "images.txt", c.images);
        // Cases with empty points run without a points3D.txt, which must not be an error.
        if (!c.points.empty()) writeFile(dir.path() / "points3D.txt", c.points);
        std::string expected = c.error;
        const std::string camPath = (dir.path() / "cameras.txt").string();
        if (auto at = expected.find("{cam}"); at != std::string::npos) expected.replace(at, 5, camPath);
        const std::string imgPath = (dir.path() / "images.txt").string();
        if (auto at = expected.find("{img}"); at != std::string::npos) expected.replace(at, 5, imgPath);
        Model m;
        const std::string err = errorOf([&] { m = readModel(dir.path().string(), true); });
        EXPECT_EQ(err, expected);
        // After an error m is still the empty Model, so there is nothing to count.
        if (!expected.empty()) continue;
        EXPECT_EQ(m.cameras.size(), c.nCameras);
        ASSERT_EQ(m.images.size(), c.nImages);
        EXPECT_EQ(m.points.positions.size(), 3 * c.nPoints);
        if (c.nImages) {
            EXPECT_EQ(m.images[0].name, c.firstName);
        }
    }
}

TEST(SceneColmapText, ValuesAreParsed) {
    TempFolder dir;
    writeFile(dir.path() / "cameras.txt", "3 OPENCV 640 480 500 501 320 240 0.1 -0.2 0.001 0.002\n");
    // After the id come the quaternion with w first, the translation, the camera id and the name;
    // qvec[2] is thus the quaternion's third number, -0.5.
    writeFile(dir.path() / "images.txt", "5 0.5 0.5 -0.5 0.5 1.5 -2 3.25 3 x.png\n1 2 3\n");
    // Colours keep their low 8 bits: 256 becomes 0 and -1 becomes 255. The error and track after
    // them must not disturb the point.
    writeFile(dir.path() / "points3D.txt", "1 1 2 3 256 -1 7 0.5 1 0\n");
    const Model m = readModel(dir.path().string(), true);
    const Camera& c = m.cameras.at(3);
    EXPECT_EQ(c.model, 4);
    EXPECT_EQ(c.width, 640u);
    EXPECT_EQ(c.params, (std::vector<double>{500, 501, 320, 240, 0.1, -0.2, 0.001, 0.002}));
    const Image& img = m.images.at(0);
    EXPECT_EQ(img.id, 5u);
    EXPECT_EQ(img.cameraId, 3u);
    EXPECT_EQ(img.qvec[2], -0.5);
    EXPECT_EQ(img.tvec[2], 3.25);
    EXPECT_EQ(m.points.positions, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(m.points.colors, (std::vector<uint8_t>{0, 255, 7}));
}

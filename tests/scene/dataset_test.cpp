/*
 * Opens small datasets end to end and checks what comes out. A Fixture gathers a COLMAP model in
 * memory and writes pictures beside it in a temporary folder; its open call stores the model as
 * binary files and hands the folder to Dataset::open. The tests then compare the training and
 * held-out views, the exact warnings and errors, the scaled intrinsics and the scene frame with
 * values worked out by hand. Pictures are written when an image is added, but the model is
 * rewritten on every open, so a test may alter it and open the same folder again. The last test
 * calls the camera helpers directly, without a dataset.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scene/dataset.h"
#include "scene/image_files.h"
#include "scene_test_util.h"
#include "support/claimed_size_files.h"

using namespace vexa::gs;
using vexa::test::errorOf;
using vexa::test::TempFolder;

namespace {

// Red grows by 4 a column and green by 4 a row, so a 64 x 48 picture reaches 252 and 188 without
// wrapping. Larger pictures wrap modulo 256 in the casts, which does no harm where only their size
// is tested.
ImageRGB gradient(int w, int h) {
    ImageRGB img{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &img.pixels[(size_t(y) * w + x) * 3];
            p[0] = uint8_t(x * 4), p[1] = uint8_t(y * 4), p[2] = uint8_t(x + y);
        }
    return img;
}

// Puts the principal point in the exact middle, so 64 x 48 gives (32, 24), and uses one focal
// length for both axes. Width and height are halved as doubles, which keeps the .5 of an odd size
// such as 129.
colmap::Camera pinhole(uint32_t id, uint64_t w, uint64_t h, double f) {
    colmap::Camera cam;
    cam.id = id;
    // Model 1 is COLMAP's PINHOLE, whose parameters come in the order fx, fy, cx, cy.
    cam.model = 1;
    cam.width = w;
    cam.height = h;
    cam.params = {f, f, w / 2.0, h / 2.0};
    return cam;
}

// The translation is world-to-camera, not a position: with the rotation left at its default, (1,
// 2, 3) puts the camera at x = -1 and z = -3.
colmap::Image image(const std::string& name, uint32_t cameraId = 1, double tx = 0, double ty = 0, double tz = 0) {
    colmap::Image img;
    img.name = name;
    img.cameraId = cameraId;
    img.tvec[0] = tx, img.tvec[1] = ty, img.tvec[2] = tz;
    return img;
}

// A dataset root: root/sparse/0 holds the model, root/images the pictures.
struct Fixture {
    TempFolder dir;
    colmap::Model model;
    std::string root() const { return dir.path().string(); }
    // The picture's size is independent of the size the camera declares, which lets a test make
    // the two disagree. With writeFile false the model lists an image that has no file, unless the
    // test puts something under that name itself.
    void addImage(const colmap::Image& img, int w = 64, int h = 48, bool writeFile = true) {
        model.images.push_back(img);
        std::filesystem::create_directories(dir.path() / "images");
        if (writeFile) savePng((dir.path() / "images" / img.name).string(), gradient(w, h));
    }
    void write() {
        std::filesystem::create_directories(dir.path() / "images");
        colmap::writeModelBinary((dir / "sparse/0").string(), model);
    }
    // Takes cancel before progress, the reverse of Dataset::open, so that a test can pass a cancel
    // flag alone. The model is written first, so each call sees the changes made to it since the
    // last one.
    std::unique_ptr<Dataset> open(DatasetOptions opts = {}, const std::atomic<bool>* cancel = nullptr,
                                  std::function<void(int, int)> progress = {}) {
        write();
        return Dataset::open(root(), opts, progress, cancel);
    }
};

// Keeps the order of the views, so comparing the result checks their order as well as their names.
std::vector<std::string> names(const std::vector<std::unique_ptr<TrainingView>>& views) {
    std::vector<std::string> out;
    for (const auto& v : views) out.push_back(v->name);
    return out;
}

}  // namespace

TEST(SceneDataset, HoldOutAndUnreadableImages) {
    Fixture fx;
    fx.model.cameras[1] = pinhole(1, 64, 48, 50);
    std::filesystem::create_directories(fx.dir.path() / "images");
    for (int i = 0; i < 10; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "img%02d.png", i);
        // Image 2 is listed in the model but gets no file. It falls on a hold-out position below,
        // which shows that positions are counted before unreadable images drop out.
        fx.addImage(image(name), 64, 48, /*writeFile=*/i != 2);
    }
    // Names that must never be read even though a readable file lies there.
    savePng((fx.dir / "outside.png").string(), gradient(64, 48));
    fx.addImage(image("../outside.png"), 64, 48, false);
    fx.addImage(image((fx.dir / "outside.png").string()), 64, 48, false);
    // A folder lies under this name, so the path exists but cannot be read as a picture.
    std::filesystem::create_directories(fx.dir.path() / "images/sub");
    fx.addImage(image("sub"), 64, 48, false);
    fx.addImage(image("nocam.png", 99));  // unknown camera: dropped without a warning

    // Order: ../outside, /abs, img00 .. img09, sub. Index 4 is img02.
    auto ds = fx.open({0, true, 4});
    // Interval 4 picks indices 0, 4, 8 and 12 of the sorted list: ../outside.png, img02, img06 and
    // sub. Three of those cannot be read, so img06 alone is held out, and no readable neighbour
    // takes the place of the others.
    EXPECT_EQ(names(ds->heldOut), (std::vector<std::string>{"img06.png"}));
    // Of the 13 images with a known camera 4 cannot be read, which leaves 9, and one of these is
    // held out.
    EXPECT_EQ(ds->train.size(), 8u);
    ASSERT_EQ(ds->warnings.size(), 1u);
    EXPECT_EQ(ds->warnings[0], "4 image(s) could not be read and were skipped (../outside.png, ...).");
    // Held-out views count towards the memory too: 8 + 1 pictures of 64 x 48 pixels with 3 bytes
    // each.
    EXPECT_EQ(ds->memoryBytes(), 9u * 64 * 48 * 3);
    EXPECT_EQ(ds->maxWidth, 64);
    EXPECT_EQ(ds->imagesDir, (fx.dir / "images").string());
    EXPECT_EQ(ds->modelDir, (fx.dir / "sparse/0").string());

    // No hold-out: everything readable trains.
    for (DatasetOptions o : {DatasetOptions{0, false, 4}, DatasetOptions{0, true, 0}}) {
        // The options are size limit, evaluation on or off, and test interval. Either evaluation
        // off or an interval of 0 is enough to turn the hold-out off.
        auto all = fx.open(o);
        EXPECT_EQ(all->train.size(), 9u);
        EXPECT_TRUE(all->heldOut.empty());
    }

    // Every image held out: said as such.
    EXPECT_EQ(errorOf([&] {
                  // With interval 1 every index is a multiple of the interval, so nothing is left
                  // for training and opening fails.
                  fx.open({0, true, 1});
              }),
              "Every readable image is held out for evaluation (test interval 1), so none is left to train "
              "on. Turn evaluation off or raise the test interval.");

    // One unreadable image: no ", ...".
    Fixture one;
    one.model.cameras[1] = pinhole(1, 64, 48, 50);
    one.addImage(image("a.png"), 64, 48, false);
    one.addImage(image("b.png"));
    // One coordinate that is not finite drops the whole point, so three floats remain of six.
    one.model.points.positions = {1, 2, 3, 0, 0, INFINITY};  // the second point is left out, and said
    one.model.points.colors = {1, 2, 3, 4, 5, 6};
    auto single = one.open();
    EXPECT_EQ(single->warnings, (std::vector<std::string>{"Left out 1 sparse point(s) of " +
                                                              (one.dir / "sparse/0/points3D.bin").string() +
                                                              " whose position is not a finite number.",
                                                          "1 image(s) could not be read and were skipped (a.png)."}));
    EXPECT_EQ(single->points.positions, (std::vector<float>{1, 2, 3}));

    // A picture whose header claims more than the decode memory is not decoded.
    Fixture large;
    large.model.cameras[1] = pinhole(1, 64, 48, 50);
    large.addImage(image("a.png"));
    large.addImage(image("b.png"), 64, 48, false);
    // The file exists and has a valid size in its header, so it counts as too large, not as
    // unreadable, and gets a warning of its own.
    ASSERT_TRUE(vexa::test::writePngClaiming(large.dir / "images/b.png", 20000, 20000));
    DatasetOptions limited;
    // 20000 x 20000 pixels at 3 bytes are 1.2 billion bytes, more than this 1 GiB. Both sides are
    // below 65536, so it is the memory and not the side limit that refuses the picture.
    limited.decodeMemory = uint64_t(1) << 30;
    auto withLarge = large.open(limited);
    EXPECT_EQ(withLarge->train.size(), 1u);
    EXPECT_EQ(withLarge->warnings, std::vector<std::string>{"1 image(s) are too large to decode (at most 65536 "
                                                            "pixels a side, within this computer's memory) and "
                                                            "were skipped (b.png)."});

    // A single unreadable image among others is a warning, but with no readable image at all
    // opening fails and names the folder.
    Fixture none;
    none.model.cameras[1] = pinhole(1, 64, 48, 50);
    none.addImage(image("a.png"), 64, 48, false);
    EXPECT_EQ(errorOf([&] { none.open(); }),
              "None of the dataset's images could be read from " + (none.dir / "images").string());
}

TEST(SceneDataset, IntrinsicsFollowTheImageSize) {
    struct Case {
        const char* what;
        uint64_t declaredW, declaredH;
        int fileW, fileH, maxSize;
        int expectW, expectH;
        // The x pair comes before the y pair here, unlike the fx, fy, cx, cy order of the camera
        // parameters. Rows of the table must follow this order.
        float expectFx, expectCx, expectFy, expectCy;
    };
    // Width and height are scaled by their own ratios after rounding. A limit of 30 on 64 x 48
    // gives 30 x 22.5, rounded to 30 x 23, so fx becomes 50 * 30 / 64 = 23.44 while fy becomes 50
    // * 23 / 48 = 23.96.
    const std::vector<Case> cases = {
        {"as declared", 64, 48, 64, 48, 0, 64, 48, 50, 32, 50, 24},
        {"half-size file halves the intrinsics", 128, 96, 64, 48, 0, 64, 48, 50, 32, 50, 24},
        {"size limit", 64, 48, 64, 48, 32, 32, 24, 25, 16, 25, 12},
        {"limit above the size keeps it", 64, 48, 64, 48, 5000, 64, 48, 50, 32, 50, 24},
        {"rounded limit uses the real ratios", 64, 48, 64, 48, 30, 30, 23, 50 * 30 / 64.f, 32 * 30 / 64.f,
         50 * 23 / 48.f, 24 * 23 / 48.f},
        {"a file resized with rounding keeps the camera's shape", 129, 97, 64, 48, 0, 64, 48, 50, 32,
         50 * 129 * 48 / (64 * 97.f), 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture fx;
        // Chosen so that fx is 50 once the camera is scaled to the file: 128 declared over 64 in
        // the file starts at 100 and is halved. For 129 x 97 it starts at 100.78, and fy ends at
        // 100.78 * 48 / 97 = 49.87.
        const double f = 50.0 * double(c.declaredW) / c.fileW;
        fx.model.cameras[1] = pinhole(1, c.declaredW, c.declaredH, f);
        fx.addImage(image("a.png"), c.fileW, c.fileH);
        auto ds = fx.open({c.maxSize, false, 0});
        const TrainingView& v = *ds->train.at(0);
        EXPECT_EQ(v.camera.width, c.expectW);
        EXPECT_EQ(v.camera.height, c.expectH);
        // The picture must be resized along with the camera, or its pixels would no longer match
        // the intrinsics.
        EXPECT_EQ(v.image.width, c.expectW);
        EXPECT_EQ(v.image.pixels.size(), size_t(c.expectW) * c.expectH * 3);
        EXPECT_NEAR(v.camera.fx, c.expectFx, 1e-4);
        EXPECT_NEAR(v.camera.cx, c.expectCx, 1e-4);
        EXPECT_NEAR(v.camera.fy, c.expectFy, 1e-4);
        EXPECT_NEAR(v.camera.cy, c.expectCy, 1e-4);
    }
}

TEST(SceneDataset, DistortedCameraIsUndistorted) {
    Fixture fx;
    colmap::Camera cam = pinhole(1, 64, 48, 50);
    cam.model = 2;  // SIMPLE_RADIAL
    // The order is f, cx, cy, k. The top-left corner lies at (-0.64, -0.48) in focal units, so r
    // squared is 0.64 and the factor 1 + 0.3 * 0.64 = 1.192. That looks it up about 6 pixels left
    // of the source and more than 4 above it.
    cam.params = {50, 32, 24, 0.3};
    fx.model.cameras[1] = cam;
    fx.addImage(image("a.png"));
    auto ds = fx.open();
    const TrainingView& v = *ds->train.at(0);
    // Undistorting resamples the pixels but leaves the focal length as it was.
    EXPECT_EQ(v.camera.fx, 50.f);
    EXPECT_NE(v.image.pixels, gradient(64, 48).pixels);
    EXPECT_EQ(v.image.pixels[0], 0);  // the corner lands outside the source
}

TEST(SceneDataset, SceneCentreRadiusAndUp) {
    Fixture fx;
    fx.model.cameras[1] = pinhole(1, 64, 48, 50);
    // Turned 90 degrees about x: camera y (down) is world -z, so up is +z.
    const double s = std::sqrt(0.5);
    // The three centres average to (2, 1, 0), and the farthest of them are sqrt(5) from that
    // point. The origin and radius expected below follow from these two numbers.
    for (auto [name, c] :
         {std::pair{"a.png", std::array<double, 3>{0, 0, 0}}, {"b.png", {4, 0, 0}}, {"c.png", {2, 3, 0}}}) {
        colmap::Image img = image(name);
        // The quaternion is stored with w first, so (s, s, 0, 0) is the quarter turn about x.
        img.qvec[0] = s, img.qvec[1] = s, img.qvec[2] = 0, img.qvec[3] = 0;
        // t = -R C with R rows (1,0,0), (0,0,-1), (0,1,0).
        img.tvec[0] = -c[0], img.tvec[1] = c[2], img.tvec[2] = -c[1];
        fx.addImage(img);
    }
    auto ds = fx.open();
    // The views are held in a frame centred on the cameras, whose unit gives
    // them an extent near 4.
    EXPECT_NEAR(ds->frame.origin[0], 2, 1e-9);
    EXPECT_NEAR(ds->frame.origin[1], 1, 1e-9);
    EXPECT_NEAR(ds->frame.origin[2], 0, 1e-9);
    EXPECT_EQ(ds->frame.unit, 0.5);
    // The centre is given in frame units, where the mean of the cameras is the origin, so it is
    // zero and not (2, 1, 0).
    for (float c : ds->center) EXPECT_NEAR(c, 0, 1e-6);
    // The radius is in frame units as well: sqrt(5) model units divided by the unit 0.5.
    EXPECT_NEAR(ds->radius, 2 * std::sqrt(5.f), 1e-5);
    // The first camera still stands at the world's origin.
    const Camera& a = ds->train[0]->camera;
    for (int r = 0; r < 3; ++r) {
        // A camera's position is minus R transposed times t, which is why this reads down the
        // columns of the row-major R. In the frame the first camera is at (-4, -2, 0), and 2 + 0.5
        // * -4 brings its x back to 0.
        const double origin = -(a.R[r] * a.t[0] + a.R[3 + r] * a.t[1] + a.R[6 + r] * a.t[2]);
        EXPECT_NEAR(ds->frame.origin[r] + ds->frame.unit * origin, 0, 1e-5) << r;
    }
    EXPECT_NEAR(ds->up[0], 0, 1e-6);
    EXPECT_NEAR(ds->up[1], 0, 1e-6);
    EXPECT_NEAR(ds->up[2], 1, 1e-6);
    EXPECT_TRUE(ds->warnings.empty());

    // A camera placed a million units away is named and sets no scale.
    colmap::Image stray = image("d.png", 1, -1e6, 0, 0);
    // The turn about x leaves the x axis alone, so the translation of -1e6 puts this camera at x =
    // 1e6.
    stray.qvec[0] = s, stray.qvec[1] = s;
    fx.addImage(stray);
    auto strayed = fx.open();
    // The unit and the radius equal those of the three cameras without the stray one. If it
    // counted, the real scene would shrink to almost nothing in the frame.
    EXPECT_EQ(strayed->frame.unit, 0.5);
    EXPECT_NEAR(strayed->radius, 2 * std::sqrt(5.f), 1e-5);
    ASSERT_EQ(strayed->warnings.size(), 1u);
    EXPECT_NE(strayed->warnings[0].find("The camera of d.png stands far away from all the others"), std::string::npos);

    // One view, no points: a scene of kFrameExtent model units centred at the
    // camera; opposite y axes cancel: default up.
    Fixture pair;
    pair.model.cameras[1] = pinhole(1, 64, 48, 50);
    pair.addImage(image("a.png", 1, 1, 2, 3));
    auto single = pair.open();
    EXPECT_EQ(single->radius, 4.f);
    EXPECT_EQ(single->frame.unit, 1);
    EXPECT_FLOAT_EQ(single->frame.origin[0], -1);
    EXPECT_FLOAT_EQ(single->frame.origin[2], -3);
    colmap::Image flipped = image("b.png", 1, 1, 2, 3);
    // The half turn about z reverses the camera's y axis, so the two up directions add up to zero
    // and give no direction to normalise.
    flipped.qvec[0] = 0, flipped.qvec[3] = 1;  // 180 degrees about z
    pair.addImage(flipped);
    auto cancelled = pair.open();
    EXPECT_EQ(cancelled->up[0], 0.f);
    EXPECT_EQ(cancelled->up[1], -1.f);
    EXPECT_EQ(cancelled->up[2], 0.f);
}

TEST(SceneDataset, CamerasAtOnePointTakeTheSparsePointsScale) {
    // Six views turned 90 degrees from each other at (1e3, 2, 3), with sparse
    // points 40 units away or none: the points land near kFrameExtent units
    // away in the frame, never at the rounding noise of the cameras' spread.
    const double s = std::sqrt(0.5);
    // Each row is a quaternion with w first. Together the views look both ways along each of the
    // three axes, all from the same place.
    const double turns[6][4] = {{1, 0, 0, 0}, {s, 0, s, 0}, {0, 0, 1, 0}, {s, 0, -s, 0}, {s, s, 0, 0}, {s, -s, 0, 0}};
    const struct {
        const char* name;
        double jitter;
        bool points;
        double unit;
    } cases[] = {
        {"one point", 0, true, 8},
        {"0.5 mm of jitter", 5e-4, true, 8},
        {"one point, no sparse points", 0, false, 1},
        {"0.5 mm of jitter, no sparse points", 5e-4, false, 1},
    };
    for (const auto& c : cases) {
        Fixture fx;
        fx.model.cameras[1] = pinhole(1, 64, 48, 50);
        for (int v = 0; v < 6; ++v) {
            colmap::Image img = image("v" + std::to_string(v) + ".png");
            std::copy_n(turns[v], 4, img.qvec);
            double R[9];
            colmap::rotationMatrix(img, R);
            // Odd views move along x, and views 0 and 3 along y, by the jitter. The cameras then
            // differ by half a thousandth of a unit at most on each axis, which is not a usable
            // scale.
            const double centre[3] = {1e3 + c.jitter * (v % 2), 2 - c.jitter * (v % 3 == 0), 3};
            for (int r = 0; r < 3; ++r)
                img.tvec[r] = -(R[3 * r] * centre[0] + R[3 * r + 1] * centre[1] + R[3 * r + 2] * centre[2]);
            fx.addImage(img);
        }
        // All five points are exactly 40 units from (1e3, 2, 3). A quarter of that is 10, and the
        // frame takes a unit of 8, so the points end up 40 / 8 = 5 units away.
        if (c.points) fx.model.points.positions = {1040, 2, 3, 960, 2, 3, 1e3, 42, 3, 1e3, 2, -37, 1e3, 2, 43};
        fx.model.points.colors.assign(fx.model.points.positions.size(), 128);
        auto ds = fx.open();
        EXPECT_EQ(ds->frame.unit, c.unit) << c.name;
        // Without points there is no distance to measure, and the radius falls back to 4 units of
        // size 1.
        EXPECT_NEAR(ds->radius, (c.points ? 40 : 4) / c.unit, 1e-3) << c.name;
        for (size_t i = 0; i < ds->points.positions.size(); i += 3)
            EXPECT_NEAR(std::hypot(ds->points.positions[i], ds->points.positions[i + 1], ds->points.positions[i + 2]),
                        5, 1e-3)
                << c.name;
        // No warning is expected in any case; one that does appear fails the test with its own
        // text.
        for (const std::string& w : ds->warnings) ADD_FAILURE() << c.name << ": " << w;
    }
}

TEST(SceneDataset, LevelsAreBuiltOnceAndScaled) {
    Fixture fx;
    colmap::Camera cam = pinhole(1, 100, 60, 50);
    // The focal lengths differ, 50 and 40, so that mixing up the axes while scaling would show.
    cam.params = {50, 40, 50, 30};
    fx.model.cameras[1] = cam;
    fx.addImage(image("a.png"), 100, 60);
    auto ds = fx.open();
    const TrainingView& v = *ds->train.at(0);
    const auto l0 = v.atLevel(0);
    // Level 0 is the view's own picture, compared by address, so no copy of the full size is made.
    EXPECT_EQ(l0.image, &v.image);
    const auto l3 = v.atLevel(3);
    // 100 / 8 = 12.5 and 60 / 8 = 7.5 are rounded down. The intrinsics below follow the real
    // ratios 12 / 100 and 7 / 60, not 1 / 8.
    EXPECT_EQ(l3.camera.width, 12);
    EXPECT_EQ(l3.camera.height, 7);
    EXPECT_EQ(l3.image->width, 12);
    EXPECT_EQ(l3.image->height, 7);
    EXPECT_FLOAT_EQ(l3.camera.fx, 50 * 0.12f);
    EXPECT_FLOAT_EQ(l3.camera.cx, 50 * 0.12f);
    EXPECT_FLOAT_EQ(l3.camera.fy, 40 * (7.f / 60.f));
    EXPECT_FLOAT_EQ(l3.camera.cy, 30 * (7.f / 60.f));
    // The same address on the second call shows that the level is kept and not built again.
    // Pointers from earlier calls rely on that.
    EXPECT_EQ(v.atLevel(3).image, l3.image);
    EXPECT_EQ(v.atLevel(40).image->width, 1);  // never below one pixel
}

TEST(SceneDataset, CancelAndRejectedModels) {
    Fixture fx;
    fx.model.cameras[1] = pinhole(1, 64, 48, 50);
    for (const char* n : {"a.png", "b.png", "c.png", "d.png"}) fx.addImage(image(n));
    std::atomic<bool> stop{true};
    EXPECT_EQ(errorOf([&] { fx.open({}, &stop); }), "Cancelled");
    std::atomic<bool> late{false};
    EXPECT_EQ(errorOf([&] {
                  // The flag is raised by the progress call for the last image, when all loading
                  // is done. Opening must still look at it after that and report the cancel.
                  fx.open({}, &late, [&](int done, int n) {
                      if (done == n) late = true;
                  });
              }),
              "Cancelled");

    struct Case {
        const char* what;
        colmap::Camera camera;
        std::string message;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    colmap::Camera fisheye = pinhole(1, 64, 48, 50);
    fisheye.model = 5;
    fisheye.params = {50, 50, 32, 24, 0, 0, 0, 0};
    const std::string damaged =
        "Camera 1 of the COLMAP model has an invalid image size or focal length; the model is damaged.";
    // Replaces the parameters and, if given, the size, but keeps id 1, which the images refer to
    // and the message names.
    auto withParams = [](std::vector<double> p, uint64_t w = 64, uint64_t h = 48) {
        colmap::Camera c = pinhole(1, w, h, 50);
        c.params = std::move(p);
        return c;
    };
    const std::vector<Case> cases = {
        {"fisheye", fisheye,
         "Camera model OPENCV_FISHEYE cannot be trained directly. Run COLMAP's image_undistorter first "
         "(the Camera Solve stage does this)."},
        {"zero focal", withParams({0, 50, 32, 24}), damaged},
        {"negative focal", withParams({50, -1, 32, 24}), damaged},
        {"NaN focal", withParams({nan, 50, 32, 24}), damaged},
        {"infinite focal", withParams({50, std::numeric_limits<double>::infinity(), 32, 24}), damaged},
        {"NaN centre", withParams({50, 50, nan, 24}), damaged},
        {"zero width", withParams({50, 50, 32, 24}, 0, 48), damaged},
        {"images of another shape", withParams({50, 50, 32, 24}, 60000, 60000),
         "The image a.png is 64 x 48 pixels, not the shape of its camera in the COLMAP model (60000 x 60000). "
         "The images folder does not belong to this model."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fx.model.cameras[1] = c.camera;
        EXPECT_EQ(errorOf([&] { fx.open(); }), c.message);
    }

    TempFolder empty;
    // Calls Dataset::open directly, because the fixture would write a model into the folder first.
    EXPECT_EQ(errorOf([&] { Dataset::open(empty.path().string(), {}, {}, nullptr); }),
              "No COLMAP model found in " + empty.path().string() + " (expected sparse/0/cameras.bin and images.bin).");
    Fixture noImages;
    noImages.model.cameras[1] = pinhole(1, 64, 48, 50);
    EXPECT_EQ(errorOf([&] { noImages.open(); }), "The COLMAP model has no registered images.");
    // No camera 5 exists, so the image is dropped and the model counts as having no registered
    // images, just as if the list were empty.
    noImages.addImage(image("a.png", 5));
    EXPECT_EQ(errorOf([&] { noImages.open(); }), "The COLMAP model has no registered images.");
}

// Images load on several threads; a rejected dataset still names its first
// bad image in model order, though a later one fails sooner (a small file
// behind a large one).
TEST(SceneDataset, TheFirstBadImageInModelOrderIsNamed) {
    Fixture fx;
    fx.model.cameras[1] = pinhole(1, 64, 48, 50);
    // At 4 : 1 this picture has the wrong shape for the camera, as have the 3 : 4 ones after it,
    // but it holds about 200 times their pixels and takes longer to load.
    fx.addImage(image("a.png"), 1600, 400);
    for (const char* name : {"b.png", "c.png", "d.png", "e.png", "f.png", "g.png", "h.png"})
        fx.addImage(image(name), 48, 64);
    // Which thread finishes first can change from run to run, so the same answer is asked for
    // several times.
    for (int run = 0; run < 3; ++run)
        EXPECT_EQ(errorOf([&] { fx.open(); }),
                  "The image a.png is 1600 x 400 pixels, not the shape of its camera in the COLMAP model (64 x 48). "
                  "The images folder does not belong to this model.");
}

TEST(SceneDataset, CameraHelpers) {
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float pos[3] = {1, 2, 3};
    // The pose gives the camera's position, while the camera stores t = -R p. With the identity
    // rotation that is simply the position negated.
    const Camera c = cameraFromPose(identity, pos, 640, 480, 500, 501, 320, 240);
    EXPECT_EQ(c.width, 640);
    EXPECT_EQ(c.fy, 501.f);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(c.R[i], identity[i]);
    EXPECT_EQ(c.t[0], -1.f);
    EXPECT_EQ(c.t[1], -2.f);
    EXPECT_EQ(c.t[2], -3.f);
    // Camera-to-world is transposed into world-to-camera.
    const float turn[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    // The transposed rows are (0, 1, 0), (-1, 0, 0) and (0, 0, 1), so t is -(2, -1, 3) = (-2, 1,
    // -3).
    const Camera t = cameraFromPose(turn, pos, 8, 8, 1, 1, 4, 4);
    EXPECT_EQ(t.R[1], 1.f);
    EXPECT_EQ(t.R[3], -1.f);
    EXPECT_EQ(t.t[0], -2.f);
    EXPECT_EQ(t.t[1], 1.f);

    // Width is halved and height quartered, so each axis shows its own factor. The pose does not
    // depend on the picture size and stays as it is.
    const Camera half = scaleCamera(c, 320, 120);
    EXPECT_EQ(half.fx, 250.f);
    EXPECT_EQ(half.cx, 160.f);
    EXPECT_EQ(half.fy, 501.f * 0.25f);
    EXPECT_EQ(half.t[2], -3.f);
}

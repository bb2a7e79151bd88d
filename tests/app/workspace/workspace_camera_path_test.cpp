// The camera path over a COLMAP model, and the scan that reads it with the
// frame count away from the interface thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/workspace/workspace_camera_path.h"
#include "app/workspace/workspace_scan.h"
#include "project/project_layout.h"
#include "support/temp_folder.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using gs::colmap::Camera;
using gs::colmap::Image;
using gs::colmap::Model;

// Builds small COLMAP models in memory and checks the centre, radii, up direction and camera
// markers that cameraPathFromModel derives from them. lookingAlong turns a position and a view
// direction into COLMAP's world-to-camera quaternion and translation, pinhole supplies the
// intrinsics, and ring joins both into a scene whose answers follow from plain geometry. The last
// test writes frames and a text model into a temporary folder and reads them back, first through
// WorkspaceScanner's request and poll, then by calling scanProject directly.
constexpr double kPi = 3.14159265358979323846;

// A camera at `centre` looking along `forward` (unit, not vertical), with image down along -y.
Image lookingAlong(uint32_t id, uint32_t cameraId, const double centre[3], const double forward[3]) {
    // Rows: right, down, forward; right = down x forward with down near (0, 1, 0).
    const double f[3] = {forward[0], forward[1], forward[2]};
    // Forward (-1, 0, 0) gives right (0, 0, 1). A vertical forward would leave both entries 0, and
    // dividing by rl would then fill the matrix with NaN.
    double r[3] = {f[2], 0, -f[0]};  // (0,1,0) x f
    const double rl = std::sqrt(r[0] * r[0] + r[2] * r[2]);
    for (double& v : r) v /= rl;
    // This is forward x right, already of unit length because the two are perpendicular units. A
    // level view gives (0, 1, 0): image down is world +y, so the up direction the ring test
    // expects is -y.
    const double d[3] = {f[1] * r[2] - f[2] * r[1], f[2] * r[0] - f[0] * r[2], f[0] * r[1] - f[1] * r[0]};
    const double R[9] = {r[0], r[1], r[2], d[0], d[1], d[2], f[0], f[1], f[2]};
    // Quaternion of R, by the branch with the largest pivot.
    double w, x, y, z;
    const double trace = R[0] + R[4] + R[8];
    // The first ring view has trace 1, so s is 0.354, w is 0.707 and y is (1 + 1) * s = 0.707: a
    // quarter turn about y.
    if (trace > 0) {
        const double s = 0.5 / std::sqrt(trace + 1.0);
        w = 0.25 / s;
        x = (R[7] - R[5]) * s;
        y = (R[2] - R[6]) * s;
        z = (R[3] - R[1]) * s;
    } else if (R[0] > R[4] && R[0] > R[8]) {
        const double s = 2.0 * std::sqrt(1.0 + R[0] - R[4] - R[8]);
        w = (R[7] - R[5]) / s;
        x = 0.25 * s;
        y = (R[1] + R[3]) / s;
        z = (R[2] + R[6]) / s;
    } else if (R[4] > R[8]) {
        // The ring's third view looks along (0, 0, -1), so the diagonal is about (-1, 1, -1) and
        // the trace about -1. The first branch would divide by nearly zero there; here s is 4, y
        // is 1 and w is 0.
        const double s = 2.0 * std::sqrt(1.0 + R[4] - R[0] - R[8]);
        w = (R[2] - R[6]) / s;
        x = (R[1] + R[3]) / s;
        y = 0.25 * s;
        z = (R[5] + R[7]) / s;
    } else {
        const double s = 2.0 * std::sqrt(1.0 + R[8] - R[0] - R[4]);
        w = (R[3] - R[1]) / s;
        x = (R[2] + R[6]) / s;
        y = (R[5] + R[7]) / s;
        z = 0.25 * s;
    }
    Image image;
    image.id = id;
    image.cameraId = cameraId;
    image.name = "view" + std::to_string(id) + ".jpg";
    image.qvec[0] = w;
    image.qvec[1] = x;
    image.qvec[2] = y;
    image.qvec[3] = z;
    // COLMAP maps a world point X to R * X + t, so t is -R * centre. For the first ring camera, at
    // (5, 0, 2), t is (-2, 0, 5), which puts the ring's centre at (0, 0, 4), four units straight
    // ahead.
    for (int i = 0; i < 3; ++i)
        image.tvec[i] = -(R[3 * i] * centre[0] + R[3 * i + 1] * centre[1] + R[3 * i + 2] * centre[2]);
    return image;
}

Camera pinhole(uint32_t id, uint64_t width, uint64_t height, double f) {
    Camera camera;
    camera.id = id;
    camera.model = 1;  // PINHOLE
    camera.width = width;
    camera.height = height;
    // PINHOLE takes fx, fy, cx, cy in this order; the principal point sits in the middle of the
    // image, so frames come out symmetric.
    camera.params = {f, f, width * 0.5, height * 0.5};
    return camera;
}

// Eight cameras on a ring of radius 4 around (1, 0, 2), all looking at it.
Model ring() {
    Model model;
    model.cameras[1] = pinhole(1, 64, 48, 32);
    for (uint32_t i = 0; i < 8; ++i) {
        // Steps of 45 degrees. Image 0 stands at (5, 0, 2) and looks along -x, which the ring test
        // relies on when it checks cameras[0].
        const double a = 2 * kPi * i / 8;
        const double c[3] = {1 + 4 * std::cos(a), 0, 2 + 4 * std::sin(a)};
        const double f[3] = {-std::cos(a), 0, -std::sin(a)};
        model.images.push_back(lookingAlong(i + 1, 1, c, f));
    }
    return model;
}

TEST(WorkspaceCameraPath, RingLooksAtItsCentre) {
    const auto path = cameraPathFromModel(ring());
    ASSERT_TRUE(path.has_value());
    ASSERT_EQ(path->cameras.size(), 8u);
    EXPECT_NEAR(path->centre[0], 1, 1e-4);
    EXPECT_NEAR(path->centre[1], 0, 1e-4);
    EXPECT_NEAR(path->centre[2], 2, 1e-4);
    EXPECT_NEAR(path->radius, 4, 1e-4);
    // Images are upright: the world's up is -y.
    EXPECT_NEAR(path->up[1], -1, 1e-5);
    const CameraMarker& first = path->cameras[0];
    EXPECT_NEAR(first.centre[0], 5, 1e-4);
    EXPECT_NEAR(first.centre[2], 2, 1e-4);
    // The rotation is stored row by row with the view direction as third row, like R in
    // lookingAlong, so entry 6 is its x part.
    EXPECT_NEAR(first.rotation[6], -1, 1e-5);  // looking along -x
    // The photo's frame: 32 / 32 to each side, 24 / 32 up and down.
    EXPECT_NEAR(first.frame.left, 1, 1e-6);
    EXPECT_NEAR(first.frame.right, 1, 1e-6);
    EXPECT_NEAR(first.frame.top, 0.75, 1e-6);
    EXPECT_NEAR(first.frame.bottom, 0.75, 1e-6);
}

// The radius F frames holds the ring and the points, strays of the solve
// left out.
TEST(WorkspaceCameraPath, FrameRadiusHoldsTheCamerasAndThePoints) {
    // In these rows the frame radius is the larger of the cameras' distance, 4, and the reach of
    // the points without strays. Fifty of a hundred points at 6 raise it to 6, while one in a
    // hundred at 500 changes nothing.
    struct Row {
        const char* name;
        int inside;  // points 1 from the centre
        int far;     // points 6 from the centre
        int strays;  // points 500 from the centre
        float frameRadius;
    } rows[] = {
        {"no points", 0, 0, 0, 4},
        {"points inside the ring", 100, 0, 0, 4},
        {"points beyond the ring", 50, 50, 0, 6},
        {"a stray left out", 99, 0, 1, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Model model = ring();
        // Positions are a flat list of x, y, z. The points lie in the ring's plane around its
        // centre (1, 0, 2), so distance is exactly how far they are from it.
        const auto add = [&](int count, float distance) {
            for (int i = 0; i < count; ++i) {
                const float a = float(i) * 0.7f;
                model.points.positions.insert(model.points.positions.end(),
                                              {1 + distance * std::cos(a), 0, 2 + distance * std::sin(a)});
            }
        };
        add(row.inside, 1);
        add(row.far, 6);
        add(row.strays, 500);
        const auto path = cameraPathFromModel(model);
        ASSERT_TRUE(path.has_value());
        // Points move only the frame radius; the path's own radius stays the cameras' distance in
        // all four rows.
        EXPECT_NEAR(path->radius, 4, 1e-4);
        EXPECT_NEAR(path->frameRadius, row.frameRadius, 1e-3);
    }
}

// Two identical views have no single point where their lines meet, so the centre has to come from
// a fallback that still gives a finite centre and a radius above 0.
TEST(WorkspaceCameraPath, ParallelCamerasAtOnePointFallBack) {
    Model model;
    model.cameras[1] = pinhole(1, 64, 0, 32);  // height 0 counts as 1
    const double c[3] = {0, 0, 0};
    const double f[3] = {0, 0, 1};
    model.images = {lookingAlong(1, 1, c, f), lookingAlong(2, 1, c, f)};
    const auto path = cameraPathFromModel(model);
    ASSERT_TRUE(path.has_value());
    EXPECT_NEAR(path->centre[0], 0, 1e-6);
    EXPECT_NEAR(path->centre[2], 1, 1e-6);  // centroid + 1 along the view
    EXPECT_NEAR(path->radius, 1, 1e-6);
    EXPECT_NEAR(path->cameras[0].frame.top + path->cameras[0].frame.bottom, 1.0f / 32, 1e-6);
}

TEST(WorkspaceCameraPath, ImagesWithoutAFocalLengthAreSkipped) {
    Model model = ring();
    Camera unknown = pinhole(2, 64, 48, 32);
    unknown.model = 99;
    Camera short_ = pinhole(3, 64, 48, 32);
    short_.params.resize(1);
    model.cameras[2] = unknown;
    model.cameras[3] = short_;
    model.images[0].cameraId = 2;  // unknown model
    model.images[1].cameraId = 3;  // too few parameters
    model.images[2].cameraId = 9;  // no such camera
    const auto path = cameraPathFromModel(model);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->cameras.size(), 5u);
    // A marker built from a missing focal length would show up here as an infinity or NaN, which
    // the count alone would not catch.
    for (const auto& marker : path->cameras) EXPECT_TRUE(std::isfinite(marker.frame.left + marker.frame.top));

    // With no usable image left the result is nullopt, not a path with an empty camera list.
    for (Image& image : model.images) image.cameraId = 2;
    EXPECT_FALSE(cameraPathFromModel(model).has_value());
}

TEST(WorkspaceScan, FramesModelAndUnreadableModel) {
    test::TempFolder folder;
    Project project;
    project.path = folder.path().string();
    fs::create_directories(framesDir(project.path) + "/clip");
    for (const char* name : {"/a.jpg", "/b.png", "/clip/c.jpg", "/notes.txt"})
        std::ofstream(framesDir(project.path) + name) << "x";

    // Atomic because scans may end on another thread. It is declared before the scanner so that it
    // outlives it: the callback holds a reference, and locals are destroyed in reverse order.
    std::atomic<int> finished{0};  // each scan wakes the interface as it ends
    WorkspaceScanner scanner([&finished] { ++finished; });
    scanner.request(project, false, false);
    scanner.request(project, true, true);
    scanner.request(project, false, false);  // does not replace the waiting model scan
    std::vector<WorkspaceScan> scans;
    // Three requests yield two results, since the third is absorbed by the waiting one. The loop
    // ends only when both have arrived, so a lost scan shows as a hang rather than a failed check.
    while (scans.size() < 2) {
        if (auto scan = scanner.poll()) scans.push_back(*scan);
        std::this_thread::yield();
    }
    EXPECT_TRUE(scanner.idle());
    EXPECT_EQ(finished.load(), 2);
    EXPECT_FALSE(scans[0].withModel);
    // The image in the clip subfolder counts and notes.txt does not.
    EXPECT_EQ(scans[0].frames, 3);
    EXPECT_TRUE(scans[1].withModel);
    EXPECT_TRUE(scans[1].reframe);
    EXPECT_FALSE(scans[1].hasModel);
    EXPECT_EQ(scans[1].folder, project.path);

    const std::string model = datasetDir(project.path) + "/sparse";
    fs::create_directories(model);
    std::ofstream(model + "/cameras.txt") << "1 PINHOLE 64 48 32 32 32 24\n";
    // Each image takes two lines in COLMAP's text format, the pose and then its 2D points; the
    // blank lines are empty point lists and must stay.
    std::ofstream(model + "/images.txt") << "1 1 0 0 0 0 0 4 1 view1.jpg\n\n2 1 0 0 0 1 0 4 1 view2.jpg\n\n";
    std::ofstream(model + "/points3D.txt") << "1 0 0 0 255 0 0 0.5\n2 1 0 0 255 0 0 0.5\n3 0 1 0 255 0 0 0.5\n";
    WorkspaceScan scan = scanProject(project, true, false);
    EXPECT_TRUE(scan.hasModel);
    EXPECT_EQ(scan.images, 2);
    EXPECT_EQ(scan.points, 3);
    ASSERT_TRUE(scan.path.has_value());
    EXPECT_EQ(scan.path->cameras.size(), 2u);
    EXPECT_EQ(scan.error, "");

    // Opening the file again truncates it, so the camera line now stops after the width. The scan
    // must report an error and leave no counts or path from the images and points that are still
    // readable.
    std::ofstream(model + "/cameras.txt") << "1 PINHOLE 64\n";
    scan = scanProject(project, true, false);
    EXPECT_NE(scan.error, "");
    EXPECT_EQ(scan.images, 0);
    EXPECT_FALSE(scan.path.has_value());

    // The three images written earlier are still under the project's path, so a count of 0 shows
    // that they are not picked up for an external dataset.
    project.externalDataset = "/elsewhere";  // no frames folder of its own
    EXPECT_EQ(scanProject(project, false, false).frames, 0);
}

}  // namespace
}  // namespace vexa

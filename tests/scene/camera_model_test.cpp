/*
 * Holds the camera model lookups and Camera's parameter accessors to one table of expected values.
 * Each row is tried with a fresh Camera whose parameters reveal their own index, so a wrong layout
 * shows up as a wrong number. A second test covers names that must not match.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "scene/camera_model.h"

using namespace vexa::gs::colmap;

namespace {

struct ModelRow {
    int id;
    const char* name;
    int params;
    bool twoFocal;
    int distortionFrom;  // first of k1..p2 in params, -1 for none
    // FULL_OPENCV has 12 parameters but reports only its first four distortion terms, and it is
    // not undistortable.
    int distortionCount;
    bool undistortable;
    bool fisheye;
};

// Ids -1 and 11 lie just outside the range 0 to 10 that has models.
const ModelRow kRows[] = {
    {-1, "UNKNOWN", -1, false, -1, 0, false, false},
    {0, "SIMPLE_PINHOLE", 3, false, -1, 0, true, false},
    {1, "PINHOLE", 4, true, -1, 0, true, false},
    {2, "SIMPLE_RADIAL", 4, false, 3, 1, true, false},
    {3, "RADIAL", 5, false, 3, 2, true, false},
    {4, "OPENCV", 8, true, 4, 4, true, false},
    {5, "OPENCV_FISHEYE", 8, true, -1, 0, false, true},
    {6, "FULL_OPENCV", 12, true, 4, 4, false, false},
    {7, "FOV", 5, true, -1, 0, false, true},
    {8, "SIMPLE_RADIAL_FISHEYE", 4, false, -1, 0, false, true},
    {9, "RADIAL_FISHEYE", 5, false, -1, 0, false, true},
    {10, "THIN_PRISM_FISHEYE", 12, true, -1, 0, false, true},
    {11, "UNKNOWN", -1, false, -1, 0, false, false},
};

}  // namespace

TEST(SceneCameraModel, TableOverAllIds) {
    for (const ModelRow& row : kRows) {
        SCOPED_TRACE(row.id);
        EXPECT_STREQ(cameraModelName(row.id), row.name);
        EXPECT_EQ(cameraModelParamCount(row.id), row.params);
        // UNKNOWN is a result for ids without a model and does not map back, so id 11 expects -1.
        EXPECT_EQ(cameraModelFromName(row.name), row.params < 0 ? -1 : row.id);

        Camera cam;
        cam.model = row.id;
        for (int i = 0; i < 12; ++i) cam.params.push_back(10.0 + i);  // params[i] = 10 + i
        double fx = -1, fy = -1, cx = -1, cy = -1;
        const bool known = cam.focalAndCenter(fx, fy, cx, cy);
        EXPECT_EQ(known, row.params > 0);
        if (!known) {
            EXPECT_EQ(fx, -1);  // untouched
            EXPECT_EQ(cy, -1);
        } else if (row.twoFocal) {
            EXPECT_EQ(fx, 10);
            EXPECT_EQ(fy, 11);
            EXPECT_EQ(cx, 12);
            EXPECT_EQ(cy, 13);
        } else {
            EXPECT_EQ(fx, 10);
            EXPECT_EQ(fy, 10);
            EXPECT_EQ(cx, 11);
            EXPECT_EQ(cy, 12);
        }

        // The 7s prove that all four outputs are written, unused ones with 0: RADIAL, from index 3
        // with two terms, gives 13, 14, 0, 0.
        double k[4] = {7, 7, 7, 7};
        cam.distortion(k[0], k[1], k[2], k[3]);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(k[i], i < row.distortionCount ? 10.0 + row.distortionFrom + i : 0.0) << i;
        EXPECT_EQ(cam.canUndistort(), row.undistortable);
        EXPECT_EQ(cam.isFisheye(), row.fisheye);
    }
}

TEST(SceneCameraModel, NameMatchingIsExact) {
    EXPECT_EQ(cameraModelFromName("opencv_fisheye"), -1);
    EXPECT_EQ(cameraModelFromName("PINHOLE "), -1);
    EXPECT_EQ(cameraModelFromName(" PINHOLE"), -1);
    EXPECT_EQ(cameraModelFromName(""), -1);
    EXPECT_EQ(cameraModelFromName("UNKNOWN"), -1);
    EXPECT_EQ(cameraModelFromName("OPENCV_FISHEYE"), 5);
    // INT_MIN, written this way because 2147483648 does not fit a 32-bit int.
    EXPECT_STREQ(cameraModelName(-2147483647 - 1), "UNKNOWN");
}

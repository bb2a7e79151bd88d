/*
 * Builds the cameras for extracted frames and prints a camera's parameters as text. Both builders
 * put the principal point at the image centre and derive one focal length in pixels for both axes
 * from the field of view.
 */
#include "capture/frame_intrinsics.h"

#include <cmath>
#include <cstdio>

namespace vexa {

namespace {
constexpr double kPi = 3.14159265358979;
constexpr double kMinFisheyeFov = 10.0;
}  // namespace

std::string cameraParamsText(const KnownIntrinsics& intrinsics) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "%.6f,%.6f,%.6f,%.6f", intrinsics.fx, intrinsics.fy, intrinsics.cx,
                  intrinsics.cy);
    std::string text = buffer;
    if (intrinsics.model == "OPENCV_FISHEYE") text += ",0,0,0,0";
    return text;
}

KnownIntrinsics sphereViewIntrinsics(int width, int height, double fieldOfViewDegrees) {
    KnownIntrinsics camera;
    camera.model = "PINHOLE";
    // Dividing by 360 halves the angle while converting it to radians: 90° across 1000 pixels
    // gives 500 / tan(45°) = 500.
    camera.fx = camera.fy = (width / 2.0) / std::tan(kPi * fieldOfViewDegrees / 360.0);
    camera.cx = width / 2.0;
    camera.cy = height / 2.0;
    return camera;
}

KnownIntrinsics fisheyeIntrinsics(int size, double fieldOfViewDegrees) {
    KnownIntrinsics camera;
    camera.model = "OPENCV_FISHEYE";
    const double fov = fieldOfViewDegrees > kMinFisheyeFov ? fieldOfViewDegrees : kMinFisheyeFov;
    camera.cx = camera.cy = size / 2.0;
    // Pixels per radian, without a tangent: 180° across 1000 pixels gives 500 / 1.5708 = 318.3.
    camera.fx = camera.fy = (size / 2.0) / (fov / 2.0 * kPi / 180.0);
    return camera;
}

}  // namespace vexa

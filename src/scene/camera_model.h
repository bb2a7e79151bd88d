// COLMAP camera models: ids, names, parameter counts and the intrinsics and
// radial-tangential distortion read from a camera's parameter list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexa::gs::colmap {

// COLMAP's numeric camera model id (0 SIMPLE_PINHOLE ... 10 THIN_PRISM_FISHEYE).
using CameraModel = int32_t;

const char* cameraModelName(int model);
int cameraModelFromName(const std::string& name);
int cameraModelParamCount(int model);

struct Camera {
    uint32_t id = 0;
    int32_t model = 1;  // PINHOLE
    uint64_t width = 0;
    uint64_t height = 0;
    std::vector<double> params;

    // Focal lengths and principal point in pixels; false for an unknown model.
    bool focalAndCenter(double& fx, double& fy, double& cx, double& cy) const;
    // k1, k2, p1, p2; zero where the model carries none.
    void distortion(double& k1, double& k2, double& p1, double& p2) const;
    // True for the models whose distortion our own undistortion removes.
    bool canUndistort() const;
    bool isFisheye() const;
};

}  // namespace vexa::gs::colmap

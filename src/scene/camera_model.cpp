/*
 * Maps COLMAP camera model ids to names and parameter counts, and reads focal lengths, principal
 * point and distortion out of a camera's flat parameter list. The model id indexes both tables and
 * selects the bit tested in each mask, so tables, masks and the cases in distortion must keep the
 * same numbering. Callers must fill params to the model's count first, because the accessors index
 * it without checking its size.
 */
#include "scene/camera_model.h"

namespace vexa::gs::colmap {

namespace {

constexpr const char* kNames[11] = {"SIMPLE_PINHOLE",
                                    "PINHOLE",
                                    "SIMPLE_RADIAL",
                                    "RADIAL",
                                    "OPENCV",
                                    "OPENCV_FISHEYE",
                                    "FULL_OPENCV",
                                    "FOV",
                                    "SIMPLE_RADIAL_FISHEYE",
                                    "RADIAL_FISHEYE",
                                    "THIN_PRISM_FISHEYE"};
constexpr int kParamCounts[11] = {3, 4, 4, 5, 8, 8, 12, 5, 4, 5, 12};

// Models with separate fx and fy: PINHOLE, OPENCV, OPENCV_FISHEYE, FULL_OPENCV, FOV,
// THIN_PRISM_FISHEYE.
constexpr unsigned kTwoFocalMask = (1u << 1) | (1u << 4) | (1u << 5) | (1u << 6) | (1u << 7) | (1u << 10);
constexpr unsigned kFisheyeMask = (1u << 5) | (1u << 7) | (1u << 8) | (1u << 9) | (1u << 10);

// A negative id turns into a huge unsigned value (-1 becomes 4294967295), so one comparison
// rejects both ends of the range.
bool known(int model) { return static_cast<unsigned>(model) <= 10u; }

}  // namespace

const char* cameraModelName(int model) { return known(model) ? kNames[model] : "UNKNOWN"; }

int cameraModelFromName(const std::string& name) {
    for (int i = 0; i <= 10; ++i)
        if (name == kNames[i]) return i;
    return -1;
}

int cameraModelParamCount(int model) { return known(model) ? kParamCounts[model] : -1; }

bool Camera::focalAndCenter(double& fx, double& fy, double& cx, double& cy) const {
    if (!known(model)) return false;
    // SIMPLE_RADIAL, id 2, is not in the mask: its single focal length is params[0] and its centre
    // params[1] and params[2], so its distortion starts at params[3].
    if (kTwoFocalMask & (1u << model)) {
        fx = params[0];
        fy = params[1];
        cx = params[2];
        cy = params[3];
    } else {
        fx = fy = params[0];
        cx = params[1];
        cy = params[2];
    }
    return true;
}

void Camera::distortion(double& k1, double& k2, double& p1, double& p2) const {
    k1 = k2 = p1 = p2 = 0;
    // Fisheye models fall to the default, so four zeros do not prove that the lens has no
    // distortion.
    switch (model) {
    case 2:  // SIMPLE_RADIAL
        k1 = params[3];
        break;
    case 3:  // RADIAL
        k1 = params[3];
        k2 = params[4];
        break;
    case 4:  // OPENCV
    case 6:  // FULL_OPENCV
        k1 = params[4];
        k2 = params[5];
        p1 = params[6];
        p2 = params[7];
        break;
    default: break;
    }
}

bool Camera::canUndistort() const { return static_cast<unsigned>(model) <= 4u; }

bool Camera::isFisheye() const { return known(model) && (kFisheyeMask & (1u << model)); }

}  // namespace vexa::gs::colmap

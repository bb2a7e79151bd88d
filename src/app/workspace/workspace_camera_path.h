// The camera path the viewport draws over a COLMAP model: one marker per
// registered image, the common up direction and the point the cameras look at.
#pragma once

#include <optional>
#include <vector>

#include "scene/colmap_model.h"

namespace vexa {

// A photo's whole frame as tangents of the angles from its optical axis to
// its edges: from its focal lengths and principal point.
struct PhotoFrame {
    float left = 1, right = 1, top = 1, bottom = 1;
};

struct CameraMarker {
    float centre[3];
    float rotation[9];  // world-to-camera, row-major: right, down, forward
    PhotoFrame frame;
};

// The frame of a width x height photo; nothing when the intrinsics give no
// frame (a zero or non-finite focal length or size).
// A focal length fy of zero is taken as fx.
std::optional<PhotoFrame> photoFrame(double width, double height, double fx, double fy, double cx, double cy);

struct CameraPath {
    std::vector<CameraMarker> cameras;
    float up[3] = {0, -1, 0};
    float centre[3] = {0, 0, 0};
    float radius = 1;  // of the cameras about the centre
    // Of a sphere about the centre holding every camera and the points, the
    // farthest 2 % of points (strays of the solve) left out; 0 when unknown.
    float frameRadius = 0;
};

// Nothing when no image has a camera that gives a focal length; such images
// are skipped. The points, when read, widen the frame radius.
std::optional<CameraPath> cameraPathFromModel(const gs::colmap::Model& model);

}  // namespace vexa

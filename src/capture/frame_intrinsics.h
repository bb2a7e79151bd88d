// Known cameras of extracted frames and their text form for COLMAP.
#pragma once

#include <string>

#include "project/project.h"

namespace vexa {

// "fx,fy,cx,cy" with six decimals; OPENCV_FISHEYE adds ",0,0,0,0" for its
// four distortion coefficients.
std::string cameraParamsText(const KnownIntrinsics& intrinsics);

// The PINHOLE camera shared by the flat views of a 360° video.
KnownIntrinsics sphereViewIntrinsics(int width, int height, double fieldOfViewDegrees);

// The equidistant OPENCV_FISHEYE camera of a square lens image whose circle
// spans the field of view (10° at least).
KnownIntrinsics fisheyeIntrinsics(int size, double fieldOfViewDegrees);

}  // namespace vexa

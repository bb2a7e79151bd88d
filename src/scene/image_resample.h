// CPU image operations: resizing, luma at a bounded width and the removal of
// radial-tangential lens distortion.
#pragma once

#include <vector>

#include "gs/host_types.h"

namespace vexa::gs {

// Area average when shrinking, linear interpolation when enlarging.
ImageRGB resizeImage(const ImageRGB& source, int width, int height);
// Luma (0..255 scale) of the image, first shrunk to maxWidth when wider.
std::vector<float> grayscaleAtWidth(const ImageRGB& image, int maxWidth, int& width, int& height);
// Samples each output pixel where the forward distortion model puts it in the
// source; pixels that land outside the source stay black.
ImageRGB undistortImage(const ImageRGB& source, float fx, float fy, float cx, float cy, float k1, float k2, float p1,
                        float p2);

}  // namespace vexa::gs

/*
 * Paints a mask for a fisheye lens by testing every pixel against the image circle and an optional
 * angle below the horizon. The writer derives the focal length and radius from the lens size,
 * starts from an all-white image and blackens the pixels the test rejects.
 */
#include "capture/fisheye_mask.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "capture/frame_intrinsics.h"
#include "gs/host_types.h"
#include "scene/image_files.h"

namespace vexa {

namespace {
constexpr double kPi = 3.14159265358979;
constexpr double kMaxEdgeMargin = 0.95;
}  // namespace

bool fisheyeMaskKeeps(int x, int y, int size, double focal, double maxRadius, double hideBelowDeg) {
    const double centre = size * 0.5;
    const double dx = x + 0.5 - centre;
    const double dy = y + 0.5 - centre;
    const double r = std::sqrt(dx * dx + dy * dy);
    if (r > maxRadius) return false;
    if (hideBelowDeg <= 0 || r <= 0) return true;
    // In an equidistant lens the angle off the axis is the distance over the focal length, and
    // image y grows downwards, so the product below is the downward part of the viewing ray. At
    // focal 318.3, a pixel 250 straight below the centre looks 45° down and is hidden when the
    // limit is 30.
    const double theta = r / focal;
    const double down = std::clamp(std::sin(theta) * std::sin(std::atan2(dy, dx)), -1.0, 1.0);
    return hideBelowDeg * kPi / 180.0 >= std::asin(down);
}

bool writeFisheyeMask(const std::string& path, int lensSize, double fovDeg, double hideBelowDeg, double edgeMargin) {
    if (lensSize < 1) return false;
    const double focal = fisheyeIntrinsics(lensSize, fovDeg).fx;
    const double margin = std::clamp(edgeMargin, 0.0, kMaxEdgeMargin);
    const double maxRadius = lensSize * 0.5 * (1.0 - margin);

    gs::ImageRGB mask;
    mask.width = lensSize;
    mask.height = lensSize;
    mask.pixels.assign(static_cast<size_t>(lensSize) * lensSize * 3, 255);
    for (int y = 0; y < lensSize; ++y) {
        for (int x = 0; x < lensSize; ++x) {
            if (fisheyeMaskKeeps(x, y, lensSize, focal, maxRadius, hideBelowDeg)) continue;
            uint8_t* pixel = mask.pixels.data() + (static_cast<size_t>(y) * lensSize + x) * 3;
            pixel[0] = pixel[1] = pixel[2] = 0;
        }
    }
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    return gs::savePng(path, mask);
}

void removeFisheyeMask(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

}  // namespace vexa

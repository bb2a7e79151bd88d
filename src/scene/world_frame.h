// The frame training holds a scene in, apart from the model's own units and
// origin.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "gs/host_types.h"

namespace vexa::gs {

// The frame a dataset's views and points are held in: a world point is
// origin + unit x its frame coordinates. The origin is the cameras' centre and
// the unit a power of two that gives the cameras an extent near kFrameExtent,
// so training meets the same numbers whatever the model's units or its offset
// from the world's origin.
struct WorldFrame {
    double origin[3] = {0, 0, 0};
    double unit = 1;
};
inline constexpr double kFrameExtent = 4;

// Where the cameras stand: the centre (mean) and extent (largest distance
// from it) of the camera centres without the strays, cameras over
// kStrayDistance times farther from the centres' median than the median
// camera; those are listed by index.
struct CameraSpread {
    double centre[3] = {0, 0, 0};
    double extent = 0;
    std::vector<size_t> strays;
};
inline constexpr double kStrayDistance = 20;
// Distances under this share of the cameras' distance from the world's origin
// are the rounding noise of poses: no stray is told apart by them.
inline constexpr double kPoseNoise = 1e-6;
CameraSpread cameraSpread(const std::vector<std::array<double, 3>>& centres);
// Cameras at one point (a tripod panorama, a 360-degree rig) have an extent
// under kOnePoint of their distance from the content: that extent is noise,
// and the content's distance sets the scene's size instead.
inline constexpr double kOnePoint = 0.01;
// Without content, cameras at one point are taken to see it kFrameExtent
// model units away, or at least kFarContent of their distance from the
// world's origin, so 32-bit positions there keep the scene's detail.
inline constexpr double kFarContent = 1.0 / 1024;
// The content's distance from the cameras: the median distance of the
// points (x, y, z each) from the spread's centre; 0 without points.
double contentDistance(const CameraSpread& spread, const std::vector<float>& points);
// The size that sets the frame's unit: the cameras' extent, or for cameras
// at one point the content's distance (see kFarContent without content).
double sceneSize(const CameraSpread& spread, double content);
// True when sceneSize takes the content's distance for the cameras' extent.
bool atOnePoint(const CameraSpread& spread, double content);
// The frame centred at `centre` for a scene of `size`: the unit is the power
// of two nearest (in ratio) to size / kFrameExtent; 1 for a size that is not
// positive.
WorldFrame frameFor(const double centre[3], double size);
// A world camera seen in `frame`: the same view of the frame's coordinates.
Camera cameraInFrame(const Camera& world, const WorldFrame& frame);
// The share of the splats (of at most kViewSample spread over them) that lie
// where some camera looks: in front of it between `nearZ` and `farZ` and
// within its picture widened by half its size on each side. 1 without splats.
inline constexpr size_t kViewSample = 20000;
double shareInView(const HostSplats& splats, const std::vector<Camera>& cameras, float nearZ, float farZ);
// Moves splats held in frame `from` into frame `to`: positions and sizes, and
// the positions' Adam moments (when given) for the gradients of the new units.
void moveSplats(HostSplats& splats, AdamMoments* moments, const WorldFrame& from, const WorldFrame& to);

}  // namespace vexa::gs

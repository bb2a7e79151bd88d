/*
 * Measures how widely cameras and content spread, derives an origin and a power-of-two unit from
 * that, and carries cameras and splats between such frames. cameraSpread comes first: its centre
 * feeds contentDistance, both results feed sceneSize, and that size feeds frameFor. Cameras and
 * splats must be put in the same frame or the views no longer match. Frame changes are computed in
 * double and narrowed to float at the end, and the functions share no state.
 */
#include "scene/world_frame.h"

#include <algorithm>
#include <cmath>

namespace vexa::gs {

namespace {

double distance(const std::array<double, 3>& a, const double b[3]) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

double fromOrigin(const double p[3]) { return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]); }

// Takes a copy because nth_element reorders it. The input must not be empty; an even count gives
// the upper of the two middle values, so {1, 2, 3, 4} gives 3.
double median(std::vector<double> values) {
    const size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
    return values[mid];
}

// The content's distance, or without content the distance it is taken at.
double seenDistance(const CameraSpread& spread, double content) {
    if (content > 0 && std::isfinite(content)) return content;
    return std::max(kFrameExtent, kFarContent * fromOrigin(spread.centre));
}

}  // namespace

CameraSpread cameraSpread(const std::vector<std::array<double, 3>>& centres) {
    CameraSpread spread;
    if (centres.empty()) return spread;
    double mid[3];
    for (int a = 0; a < 3; ++a) {
        std::vector<double> axis;
        for (const auto& c : centres) axis.push_back(c[a]);
        mid[a] = median(axis);
    }
    std::vector<double> reach;
    for (const auto& c : centres) reach.push_back(distance(c, mid));
    // Below the rounding noise of poses no camera stands apart.
    const double typical = std::max(median(reach), kPoseNoise * fromOrigin(mid));
    std::vector<const std::array<double, 3>*> kept;
    // With all cameras at the world's origin `typical` is 0 and none is a stray. At least half of
    // the cameras reach no farther than the median, so `kept` is not left empty for the mean
    // below.
    for (size_t i = 0; i < centres.size(); ++i)
        if (typical > 0 && reach[i] > kStrayDistance * typical)
            spread.strays.push_back(i);
        else
            kept.push_back(&centres[i]);
    for (const auto* c : kept)
        for (int a = 0; a < 3; ++a) spread.centre[a] += (*c)[a] / static_cast<double>(kept.size());
    for (const auto* c : kept) spread.extent = std::max(spread.extent, distance(*c, spread.centre));
    return spread;
}

double contentDistance(const CameraSpread& spread, const std::vector<float>& points) {
    std::vector<double> reach;
    for (size_t i = 0; i + 2 < points.size(); i += 3) {
        const std::array<double, 3> p{points[i], points[i + 1], points[i + 2]};
        const double d = distance(p, spread.centre);
        if (std::isfinite(d)) reach.push_back(d);
    }
    return reach.empty() ? 0 : median(reach);
}

double sceneSize(const CameraSpread& spread, double content) {
    return atOnePoint(spread, content) ? seenDistance(spread, content) : spread.extent;
}

bool atOnePoint(const CameraSpread& spread, double content) {
    // An extent of 0.03 with content at 5 is under 0.01 x 5 = 0.05 and counts as one point; an
    // extent of 0.06 does not.
    return !(spread.extent >= kOnePoint * seenDistance(spread, content));
}

WorldFrame frameFor(const double centre[3], double size) {
    WorldFrame frame;
    std::copy_n(centre, 3, frame.origin);
    // Rounding the logarithm makes the nearest power of two one of ratio: size 10 gives 10 / 4 =
    // 2.5, log2 of about 1.32, so unit 2 and a size of 5 in the frame.
    if (size > 0 && std::isfinite(size)) frame.unit = std::exp2(std::round(std::log2(size / kFrameExtent)));
    return frame;
}

Camera cameraInFrame(const Camera& world, const WorldFrame& frame) {
    Camera c = world;
    for (int r = 0; r < 3; ++r) {
        double t = world.t[r];
        // Putting origin + unit x p into R x + t gives unit x (R p + (R origin + t) / unit). So R
        // and the intrinsics stay, and depths shrink by the unit too. Double precision matters as
        // t and R origin can nearly cancel.
        for (int a = 0; a < 3; ++a) t += double(world.R[3 * r + a]) * frame.origin[a];
        c.t[r] = static_cast<float>(t / frame.unit);
    }
    return c;
}

namespace {

bool inView(const float p[3], const Camera& c, float nearZ, float farZ) {
    float x[3];
    for (int r = 0; r < 3; ++r) x[r] = c.R[3 * r] * p[0] + c.R[3 * r + 1] * p[1] + c.R[3 * r + 2] * p[2] + c.t[r];
    // Written as a negated test so that a NaN depth is rejected as well.
    if (!(x[2] > nearZ && x[2] < farZ)) return false;
    const float u = c.fx * x[0] / x[2] + c.cx, v = c.fy * x[1] / x[2] + c.cy;
    const auto w = static_cast<float>(c.width), h = static_cast<float>(c.height);
    return u > -0.5f * w && u < 1.5f * w && v > -0.5f * h && v < 1.5f * h;
}

}  // namespace

double shareInView(const HostSplats& splats, const std::vector<Camera>& cameras, float nearZ, float farZ) {
    if (splats.count == 0) return 1;
    // Fewer than kViewSample splats divide to 0; the floor of 1 keeps the loop moving.
    const size_t stride = std::max<size_t>(1, static_cast<size_t>(splats.count) / kViewSample);
    size_t looked = 0, seen = 0;
    for (size_t i = 0; i < splats.count; i += stride, ++looked) {
        const float* p = &splats.means[3 * i];
        seen += std::any_of(cameras.begin(), cameras.end(), [&](const Camera& c) { return inView(p, c, nearZ, farZ); });
    }
    return static_cast<double>(seen) / static_cast<double>(looked);
}

void moveSplats(HostSplats& splats, AdamMoments* moments, const WorldFrame& from, const WorldFrame& to) {
    const double ratio = from.unit / to.unit;
    const bool same = ratio == 1 && std::equal(from.origin, from.origin + 3, to.origin);
    if (same) return;
    const auto logRatio = static_cast<float>(std::log(ratio));
    for (size_t i = 0; i < splats.count; ++i) {
        for (int a = 0; a < 3; ++a) {
            float& m = splats.means[3 * i + a];
            // Goes through the world position: from origin 0, unit 1 to origin 10, unit 2, a
            // coordinate of 14 becomes (14 - 10) / 2 = 2.
            m = static_cast<float>((from.origin[a] + from.unit * m - to.origin[a]) / to.unit);
            // Scales are stored as logarithms, so a change of unit is an addition.
            splats.scales[3 * i + a] += logRatio;
        }
    }
    if (!moments) return;
    // A position's gradient in the new units is the old one / ratio.
    for (float& m : moments->m[kMeans]) m = static_cast<float>(m / ratio);
    // The second moment averages squared gradients, hence the squared ratio. Log scales only shift
    // by a constant, so their moments stay valid.
    for (float& v : moments->v[kMeans]) v = static_cast<float>(v / (ratio * ratio));
}

}  // namespace vexa::gs

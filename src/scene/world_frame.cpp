#include "scene/world_frame.h"

#include <algorithm>
#include <cmath>

namespace vexa::gs {

namespace {

double distance(const std::array<double, 3>& a, const double b[3]) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

double median(std::vector<double> values) {
    const size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
    return values[mid];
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
    const double typical = median(reach);
    std::vector<const std::array<double, 3>*> kept;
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

WorldFrame frameFor(const CameraSpread& spread) {
    WorldFrame frame;
    std::copy_n(spread.centre, 3, frame.origin);
    if (spread.extent > 0 && std::isfinite(spread.extent))
        frame.unit = std::exp2(std::round(std::log2(spread.extent / kFrameExtent)));
    return frame;
}

Camera cameraInFrame(const Camera& world, const WorldFrame& frame) {
    Camera c = world;
    for (int r = 0; r < 3; ++r) {
        double t = world.t[r];
        for (int a = 0; a < 3; ++a) t += double(world.R[3 * r + a]) * frame.origin[a];
        c.t[r] = static_cast<float>(t / frame.unit);
    }
    return c;
}

void moveSplats(HostSplats& splats, AdamMoments* moments, const WorldFrame& from, const WorldFrame& to) {
    const double ratio = from.unit / to.unit;
    const bool same = ratio == 1 && std::equal(from.origin, from.origin + 3, to.origin);
    if (same) return;
    const auto logRatio = static_cast<float>(std::log(ratio));
    for (size_t i = 0; i < splats.count; ++i) {
        for (int a = 0; a < 3; ++a) {
            float& m = splats.means[3 * i + a];
            m = static_cast<float>((from.origin[a] + from.unit * m - to.origin[a]) / to.unit);
            splats.scales[3 * i + a] += logRatio;
        }
    }
    if (!moments) return;
    // A position's gradient in the new units is the old one / ratio.
    for (float& m : moments->m[kMeans]) m = static_cast<float>(m / ratio);
    for (float& v : moments->v[kMeans]) v = static_cast<float>(v / (ratio * ratio));
}

}  // namespace vexa::gs

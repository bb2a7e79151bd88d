/*
 * Places virtual cameras between neighbouring training views and retires splats that float in the
 * space those views saw empty. pathViews measures the nearest content of every training view with
 * nearestDepth, interpolates cameras between suitable pairs and gives each a clear depth.
 * retireOnPath then tests every live splat against those views through onPath. The views are
 * computed from the splats as they stand, so they describe the scene before any are retired.
 */
#include "train/camera_path.h"

#include <algorithm>
#include <cmath>

#include "gs/projection.h"
#include "train/mcmc.h"

namespace vexa::gs {

namespace {

// Row-major 3x3 products.
void multiply(const double A[9], const double B[9], double out[9]) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[3 * r + c] = A[3 * r] * B[c] + A[3 * r + 1] * B[3 + c] + A[3 * r + 2] * B[6 + c];
}

// The rotation `share` of the way from a to b (both world-to-camera).
void interpolateRotation(const float a[9], const float b[9], double share, double out[9]) {
    double A[9], B[9], At[9], rel[9];
    for (int k = 0; k < 9; ++k) A[k] = a[k], B[k] = b[k];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) At[3 * r + c] = A[3 * c + r];
    multiply(B, At, rel);  // b = rel · a
    // The trace of a rotation is 1 + 2 cos θ. Rounding can carry the result slightly beyond 1 or
    // -1, where acos would return NaN, hence the clamp.
    const double cosAngle = std::clamp((rel[0] + rel[4] + rel[8] - 1.0) / 2.0, -1.0, 1.0);
    const double angle = std::acos(cosAngle);
    // The antisymmetric part of the rotation, whose length is 2 sin θ. It vanishes at no turn and
    // at a half turn, where it gives no axis, so the code below then returns a's rotation
    // unchanged.
    double axis[3] = {rel[7] - rel[5], rel[2] - rel[6], rel[3] - rel[1]};
    const double len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    if (angle < 1e-9 || len < 1e-12) {
        std::copy_n(A, 9, out);
        return;
    }
    for (double& x : axis) x /= len;
    // Rodrigues: I + sin θ K + (1 - cos θ) K².
    const double th = share * angle, s = std::sin(th), c1 = 1.0 - std::cos(th);
    const double K[9] = {0, -axis[2], axis[1], axis[2], 0, -axis[0], -axis[1], axis[0], 0};
    double K2[9], step[9];
    multiply(K, K, K2);
    for (int k = 0; k < 9; ++k) step[k] = (k % 4 == 0 ? 1.0 : 0.0) + s * K[k] + c1 * K2[k];
    multiply(step, A, out);
}

// The centres are interpolated, not the translations: t is -R * c and depends on the rotation, so
// blending it directly would bend the path between the two cameras. t is rebuilt last from the new
// rotation and centre.
Camera cameraBetween(const Camera& a, const Camera& b, double share) {
    Camera cam = a;
    double R[9];
    interpolateRotation(a.R, b.R, share, R);
    float ca[3], cb[3];
    cameraCentre(a, ca);
    cameraCentre(b, cb);
    double c[3];
    for (int j = 0; j < 3; ++j) c[j] = ca[j] + share * (cb[j] - ca[j]);
    for (int k = 0; k < 9; ++k) cam.R[k] = static_cast<float>(R[k]);
    for (int r = 0; r < 3; ++r)
        cam.t[r] = static_cast<float>(-(R[3 * r] * c[0] + R[3 * r + 1] * c[1] + R[3 * r + 2] * c[2]));
    return cam;
}

float distance(const Camera& a, const Camera& b) {
    float ca[3], cb[3];
    cameraCentre(a, ca);
    cameraCentre(b, cb);
    return std::hypot(ca[0] - cb[0], ca[1] - cb[1], ca[2] - cb[2]);
}

}  // namespace

float nearestDepth(const Camera& cam, const colmap::Points& points, const HostSplats& splats) {
    // 0 stands for nothing found yet, so the first accepted point replaces it whatever its depth.
    float nearest = 0;
    const auto consider = [&](const float* p) {
        if (!centredWithin(cam, p, 1.0f)) return;
        const float z = cam.R[6] * p[0] + cam.R[7] * p[1] + cam.R[8] * p[2] + cam.t[2];
        if (nearest == 0 || z < nearest) nearest = z;
    };
    for (size_t i = 0; i < points.positions.size() / 3; ++i) consider(&points.positions[3 * i]);
    for (size_t i = 0; i < splats.count; ++i)
        if (splats.opacity[i] >= 0.0f) consider(&splats.means[3 * i]);  // logit 0: half opaque
    return nearest;
}

std::vector<PathView> pathViews(const std::vector<std::unique_ptr<TrainingView>>& views, const colmap::Points& points,
                                const HostSplats& splats) {
    std::vector<float> nearest;
    for (const auto& view : views) nearest.push_back(nearestDepth(view->camera, points, splats));
    std::vector<PathView> out;
    // A capture that returns to its start, its last view no farther from
    // the first than some step along the way, closes the path there.
    const size_t n = views.size();
    float longestStep = 0;
    for (size_t k = 0; k + 1 < n; ++k)
        longestStep = std::max(longestStep, distance(views[k]->camera, views[k + 1]->camera));
    // With two views the way back is the same pair as the way out and would pass the distance test
    // every time, so closing needs at least three.
    const bool closed = n > 2 && distance(views[n - 1]->camera, views[0]->camera) <= longestStep;
    // An open path of 5 views has 4 pairs, a closed one 5, the last wrapping to view 0. The min
    // keeps n = 0 from underflowing.
    const size_t pairs = closed ? n : n - std::min<size_t>(n, 1);
    for (size_t k = 0; k < pairs; ++k) {
        const size_t next = (k + 1) % n;
        const Camera& a = views[k]->camera;
        const Camera& b = views[next]->camera;
        if (!lookAlike(a, b)) continue;
        const float gap = distance(a, b);
        for (const double share : {0.25, 0.5, 0.75}) {
            const float s = static_cast<float>(share);
            // Moving towards the content uses up clear depth, so each end's depth is reduced by
            // the distance from it. With depths 4 and 3, a gap of 2 and a share of 0.25: min(4 -
            // 0.5, 3 - 1.5) = 1.5. An end that saw nothing has depth 0, which leaves no clear
            // space.
            const float clear = std::min(nearest[k] - s * gap, nearest[next] - (1.0f - s) * gap);
            if (clear > kNearPlane) out.push_back({cameraBetween(a, b, share), clear});
        }
    }
    return out;
}

bool onPath(const HostSplats& splats, size_t i, const PathView& view) {
    const Camera& cam = view.camera;
    const float* m = &splats.means[3 * i];
    const float z = cam.R[6] * m[0] + cam.R[7] * m[1] + cam.R[8] * m[2] + cam.t[2];
    return z < view.clear && reachesView(splats, i, cam);
}

// A splat is retired at the first view that finds it, and those already retired are skipped, so
// each counts once and only new ones are returned.
uint64_t retireOnPath(HostSplats& splats, const std::vector<PathView>& views) {
    if (views.empty()) return 0;
    uint64_t retired = 0;
    for (size_t i = 0; i < splats.count; ++i)
        if (!retiredSplat(splats, i) &&
            std::any_of(views.begin(), views.end(), [&](const PathView& view) { return onPath(splats, i, view); })) {
            retireSplat(splats, i);
            ++retired;
        }
    return retired;
}

}  // namespace vexa::gs

/*
 * Turns the images of a COLMAP model into camera markers and derives from them the common up
 * direction, the point looked at and the radii that frame the scene. cameraPathFromModel makes one
 * pass over the images, skips those without a usable camera, and feeds the others to both the path
 * and an Accumulator. The sums then give the centre: the point nearest to all optical axes where
 * that is well defined, else a point ahead of the cameras. The radii are measured last, as they
 * depend on the centre chosen. The work is done in double and stored as float.
 */
#include "app/workspace/workspace_camera_path.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace vexa {

namespace {

struct Vec3d {
    double x = 0, y = 0, z = 0;
};

Vec3d operator+(Vec3d a, Vec3d b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3d operator-(Vec3d a, Vec3d b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3d operator*(Vec3d a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double length(Vec3d a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

// Sums over the cameras: centres, up and viewing directions, and the normal
// equations of the point nearest to all optical axes.
struct Accumulator {
    Vec3d centreSum, upSum, forwardSum;
    double A[9] = {};
    Vec3d b;
    std::vector<Vec3d> centres;

    // Each camera adds P = I - f fᵀ, which removes the part along its viewing direction f, to A
    // and P times its centre to b. The x that solves A x = b has the least summed squared distance
    // to the axes. With f = (0, 0, 1), P is diag(1, 1, 0): the camera fixes x and y but says
    // nothing of depth. f must have unit length.
    void add(const double R[9], Vec3d centre) {
        centres.push_back(centre);
        centreSum = centreSum + centre;
        // The second row of R is the image's down direction, so it is subtracted to sum up
        // directions.
        upSum = upSum - Vec3d{R[3], R[4], R[5]};
        const double f[3] = {R[6], R[7], R[8]};
        forwardSum = forwardSum + Vec3d{f[0], f[1], f[2]};
        const double c[3] = {centre.x, centre.y, centre.z};
        double Pc[3] = {};
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k) {
                const double p = (r == k ? 1.0 : 0.0) - f[r] * f[k];
                A[3 * r + k] += p;
                Pc[r] += p * c[k];
            }
        b = b + Vec3d{Pc[0], Pc[1], Pc[2]};
    }
};

double det3(const double m[9]) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// Cramer's rule; nothing when the system is near singular for n cameras.
std::optional<Vec3d> solve(const double A[9], Vec3d b, size_t n) {
    const double det = det3(A);
    const double nd = double(n);
    // A grows with the number of cameras n and its determinant with n cubed, so the limit does
    // too. Parallel axes give a determinant of 0. Two axes at right angles give diag(1, 2, 1),
    // whose 2 is far above 8e-6. Written as a negation so that NaN is turned away as well.
    if (!(std::fabs(det) > 1e-6 * nd * nd * nd)) return std::nullopt;
    const double rhs[3] = {b.x, b.y, b.z};
    double x[3];
    for (int col = 0; col < 3; ++col) {
        double m[9];
        std::copy(A, A + 9, m);
        for (int r = 0; r < 3; ++r) m[3 * r + col] = rhs[r];
        x[col] = det3(m) / det;
    }
    return Vec3d{x[0], x[1], x[2]};
}

// The distance from `centre` within which 98 % of the points lie; 0 without points.
double pointsRadius(const gs::colmap::Points& points, Vec3d centre) {
    std::vector<double> distances;
    distances.reserve(points.positions.size() / 3);
    // The bound leaves out an incomplete triple at the end.
    for (size_t i = 0; i + 2 < points.positions.size(); i += 3) {
        const Vec3d p{points.positions[i], points.positions[i + 1], points.positions[i + 2]};
        distances.push_back(length(p - centre));
    }
    if (distances.empty()) return 0;
    // The index is truncated: for 11 points 0.98 * 10 = 9.8 gives 9, the tenth smallest distance.
    // nth_element puts that one in place without sorting the rest.
    const auto kept = distances.begin() + std::ptrdiff_t(0.98 * double(distances.size() - 1));
    std::nth_element(distances.begin(), kept, distances.end());
    return *kept;
}

void store(float out[3], Vec3d v) {
    out[0] = float(v.x);
    out[1] = float(v.y);
    out[2] = float(v.z);
}

}  // namespace

std::optional<PhotoFrame> photoFrame(double width, double height, double fx, double fy, double cx, double cy) {
    // A non-finite fy is replaced too. If fx is unusable as well, the next line gives up.
    if (!(std::isfinite(fy) && fy != 0)) fy = fx;
    if (!std::isfinite(fx) || fx == 0) return std::nullopt;
    // The sign of a focal length is dropped, so the frame keeps its orientation. A width of 4000
    // with cx = 2000 and fx = -2000 gives left = right = 1.
    const double ax = std::fabs(fx), ay = std::fabs(fy);
    const PhotoFrame frame{float(cx / ax), float((width - cx) / ax), float(cy / ay), float((height - cy) / ay)};
    // One infinite or NaN edge spoils the sum, so one test covers all four. A single edge may be
    // negative, when the principal point lies outside the photo. Only the whole extent must be
    // positive.
    const bool valid = std::isfinite(frame.left + frame.right + frame.top + frame.bottom) &&
                       frame.left + frame.right > 0 && frame.top + frame.bottom > 0;
    return valid ? std::optional<PhotoFrame>(frame) : std::nullopt;
}

std::optional<CameraPath> cameraPathFromModel(const gs::colmap::Model& model) {
    CameraPath path;
    Accumulator sums;
    for (const gs::colmap::Image& image : model.images) {
        const auto camera = model.cameras.find(image.cameraId);
        if (camera == model.cameras.end()) continue;
        double fx = 0, fy = 0, cx = 0, cy = 0;
        // The parameter count is checked before focalAndCenter is asked, so a model of unknown
        // kind or with a short list is skipped.
        const int needed = gs::colmap::cameraModelParamCount(camera->second.model);
        if (needed <= 0 || camera->second.params.size() < size_t(needed)) continue;
        if (!camera->second.focalAndCenter(fx, fy, cx, cy)) continue;
        const double height = camera->second.height == 0 ? 1.0 : double(camera->second.height);
        const std::optional<PhotoFrame> frame = photoFrame(double(camera->second.width), height, fx, fy, cx, cy);
        if (!frame) continue;
        double R[9];
        gs::colmap::rotationMatrix(image, R);
        const double* t = image.tvec;
        // COLMAP stores world-to-camera, x' = R x + t, so the camera's centre is -Rᵀ t.
        const Vec3d centre{-(R[0] * t[0] + R[3] * t[1] + R[6] * t[2]), -(R[1] * t[0] + R[4] * t[1] + R[7] * t[2]),
                           -(R[2] * t[0] + R[5] * t[1] + R[8] * t[2])};
        CameraMarker marker{};
        store(marker.centre, centre);
        for (int k = 0; k < 9; ++k) marker.rotation[k] = float(R[k]);
        marker.frame = *frame;
        path.cameras.push_back(marker);
        // Added only for the images kept, so that the sums and path.cameras count the same n.
        sums.add(R, centre);
    }
    if (path.cameras.empty()) return std::nullopt;

    const size_t n = path.cameras.size();
    const Vec3d centroid = sums.centreSum * (1.0 / double(n));
    double spread = 0;
    for (const Vec3d& c : sums.centres) spread = std::max(spread, length(c - centroid));
    const double upLength = length(sums.upSum);
    // Up directions that cancel out leave a zero vector here.
    store(path.up, upLength > 1e-20 ? sums.upSum * (1.0 / upLength) : Vec3d{});

    Vec3d centre = centroid;
    const std::optional<Vec3d> nearest = solve(sums.A, sums.b, n);
    // Nearly parallel axes can meet very far away, so the point is taken only near the cameras:
    // within 10.001 of the centroid for a spread of 2.
    if (nearest && length(*nearest - centroid) < 5 * std::max(spread, 0.001) + 0.001) {
        centre = *nearest;
    } else {
        const double forwardLength = length(sums.forwardSum);
        // One camera alone always ends up here: its spread is 0, so the centre lies 1 ahead of it
        // and the radius becomes 1. If the directions cancel out, the centroid stays.
        if (forwardLength > 1e-20) centre = centroid + sums.forwardSum * (std::max(1.0, spread) / forwardLength);
    }
    store(path.centre, centre);

    double radius = 0.001;
    for (const Vec3d& c : sums.centres) radius = std::max(radius, length(c - centre));
    path.radius = float(radius);
    path.frameRadius = float(std::max(radius, pointsRadius(model.points, centre)));
    return path;
}

}  // namespace vexa

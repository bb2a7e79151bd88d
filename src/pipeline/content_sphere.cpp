#include "pipeline/content_sphere.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <random>
#include <vector>

namespace vexa {

namespace {

using Point = std::array<float, 3>;

constexpr size_t kSampled = 65536;           // splats looked at, evenly spread over the scene's
constexpr size_t kSeeds = 32;                // splats tried as the densest place, besides the median point
constexpr double kSeedShare = 0.1;           // the share of the splats whose spread measures a seed
constexpr double kSparse = 1.0 / 100;        // content goes on while each layer is at least this dense, of the core
constexpr double kFramed = 0.98;             // of the content, the share the sphere holds
constexpr double kFarShare = 0.05;           // splats left out count as far content from this share of the scene
constexpr double kFarBulk = 0.25;            // far content begins at a layer r to 2r holding this share of it
constexpr double kEnclosing = 1.0 / 3;       // far content begins at a layer r to 2r in this share of the directions
constexpr int kBands = 6, kSectors = 12;     // the cells of directions that share counts
constexpr double kLayerStep = 1.1;           // the layers tried lie this factor apart
constexpr double kNear = 2.0;                // splats within this many content radii are not far content
constexpr double kSizes = 3.0;               // the sphere holds this many median splat sizes
constexpr int kPlaneTries = 200;             // planes tried for the ground
constexpr size_t kPlanePoints = 4096;        // splats the planes are tried on, at most
constexpr double kPlaneThickness = 0.04;     // of the reach looked at, the ground's thickness
constexpr double kPlaneShare = 0.3;          // of the splats looked at, the least the ground holds
constexpr double kThinGround = 0.125;        // the ground itself, within the band of its plane, is this thin
constexpr double kThinShare = 0.2;           // and holds this share of the band
constexpr double kUpReach = 4.0;             // the splats within this many content radii show the ground
constexpr double kLean = 0.2;                // this share more far content on one side of the ground marks the sky
constexpr double kLow = 0.02, kHigh = 0.98;  // the content's lowest and highest layers lie at these shares of it
constexpr double kLayer = 0.1;               // of the height between them, the thickness of a layer
constexpr int kCoverCells = 10;              // the ground's extent is cut into this many cells each way
constexpr double kCeilingCover = 0.6;        // a ceiling covers this share of the ground's cells
constexpr double kMiddle = 0.3;              // the middle height lies this share of the height above the floor
constexpr double kWallReach = 0.8;           // walls reach this share as far out as the ground
constexpr int kWallSectors = 10;             // and stand in this many of kSectors directions
constexpr double kSkyShare = 0.1;            // a room has less far content above its ground than this share

struct Sample {
    std::vector<Point> points;
    std::vector<double> sizes;  // the largest standard deviation of each point; empty without scales
};

Sample finitePoints(const float* positions, const float* logScales, size_t count) {
    const size_t stride = std::max<size_t>(1, count / kSampled);
    Sample sample;
    if (logScales) sample.sizes.reserve(count / stride + 1);
    sample.points.reserve(count / stride + 1);
    for (size_t i = 0; i < count; i += stride) {
        const Point p{positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]};
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
        sample.points.push_back(p);
        if (!logScales) continue;
        const double size = std::exp(double(std::max({logScales[3 * i], logScales[3 * i + 1], logScales[3 * i + 2]})));
        sample.sizes.push_back(std::isfinite(size) ? size : 0.0);
    }
    return sample;
}

Point medianPoint(const std::vector<Point>& points) {
    Point median{};
    std::vector<float> axis(points.size());
    for (int a = 0; a < 3; ++a) {
        for (size_t i = 0; i < points.size(); ++i) axis[i] = points[i][size_t(a)];
        const auto middle = axis.begin() + std::ptrdiff_t(axis.size() / 2);
        std::nth_element(axis.begin(), middle, axis.end());
        median[size_t(a)] = *middle;
    }
    return median;
}

std::vector<double> distancesFrom(const Point& centre, const std::vector<Point>& points) {
    std::vector<double> distances(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        const double dx = points[i][0] - centre[0], dy = points[i][1] - centre[1], dz = points[i][2] - centre[2];
        distances[i] = std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    return distances;
}

// The value at `share` of the way through `values` (reordered).
double quantile(std::vector<double>& values, double share) {
    const auto at = values.begin() + std::ptrdiff_t(share * double(values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

// The median point or the sampled splat around which the nearest tenth of
// the splats lies closest.
Point densestPlace(const std::vector<Point>& points) {
    std::vector<Point> candidates{medianPoint(points)};
    for (size_t i = 0; i < kSeeds && i < points.size(); ++i) candidates.push_back(points[i * points.size() / kSeeds]);
    Point best = candidates.front();
    double bestSpread = INFINITY;
    for (const Point& candidate : candidates) {
        std::vector<double> distances = distancesFrom(candidate, points);
        const double spread = quantile(distances, kSeedShare);
        if (spread < bestSpread) bestSpread = spread, best = candidate;
    }
    return best;
}

// The splats around `seed` out to where the scene thins out, nearest first:
// the nearest tenth sets the core's density, and each further distance r is
// taken while the layer from r to 2r holds at least kSparse of that density.
// The indices of all splats in order of distance, and how many are content.
std::pair<std::vector<size_t>, size_t> contentAround(const Point& seed, const std::vector<Point>& points) {
    std::vector<size_t> order(points.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    const std::vector<double> distances = distancesFrom(seed, points);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return distances[a] < distances[b]; });
    std::vector<double> sorted(order.size());
    for (size_t i = 0; i < order.size(); ++i) sorted[i] = distances[order[i]];

    const size_t core = size_t(kSeedShare * double(order.size() - 1));
    const double coreRadius = sorted[core];
    if (!(coreRadius > 0)) return {order, order.size()};
    // Densities as counts over the cube of the radius: the layer from r to
    // 2r has 7 r³ of it.
    const double coreDensity = double(core + 1) / (coreRadius * coreRadius * coreRadius);
    for (size_t i = core; i + 1 < order.size(); ++i) {
        const double r = sorted[i];
        const auto outer = std::upper_bound(sorted.begin(), sorted.end(), 2 * r);
        const double layer = double(outer - sorted.begin()) - double(i + 1);
        if (layer < kSparse * coreDensity * 7 * r * r * r) return {order, i + 1};
    }
    return {order, order.size()};
}

// Eigenvalues (ascending) and unit eigenvectors of a symmetric 3 × 3 matrix,
// by Jacobi rotations.
void symmetricEigen(double a[3][3], double values[3], double vectors[3][3]) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) vectors[r][c] = r == c ? 1 : 0;
    for (int sweep = 0; sweep < 32; ++sweep) {
        const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
        if (!(off > 1e-30 * (a[0][0] * a[0][0] + a[1][1] * a[1][1] + a[2][2] * a[2][2]))) break;
        for (int p = 0; p < 2; ++p)
            for (int q = p + 1; q < 3; ++q) {
                if (a[p][q] == 0) continue;
                const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
                const double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), s = t * c;
                for (int k = 0; k < 3; ++k) {
                    const double kp = a[k][p], kq = a[k][q];
                    a[k][p] = c * kp - s * kq;
                    a[k][q] = s * kp + c * kq;
                }
                for (int k = 0; k < 3; ++k) {
                    const double pk = a[p][k], qk = a[q][k];
                    a[p][k] = c * pk - s * qk;
                    a[q][k] = s * pk + c * qk;
                }
                for (int k = 0; k < 3; ++k) {
                    const double kp = vectors[k][p], kq = vectors[k][q];
                    vectors[k][p] = c * kp - s * kq;
                    vectors[k][q] = s * kp + c * kq;
                }
            }
    }
    int order[3] = {0, 1, 2};
    std::sort(order, order + 3, [&](int x, int y) { return a[x][x] < a[y][y]; });
    double sortedVectors[3][3];
    for (int i = 0; i < 3; ++i) {
        values[i] = a[order[i]][order[i]];
        for (int k = 0; k < 3; ++k) sortedVectors[k][i] = vectors[k][order[i]];
    }
    std::copy(&sortedVectors[0][0], &sortedVectors[0][0] + 9, &vectors[0][0]);
}

// Unit vector of `d`; zero for a zero vector.
Point unit(double dx, double dy, double dz) {
    const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (!(length > 0)) return {0, 0, 0};
    return {float(dx / length), float(dy / length), float(dz / length)};
}

// The cell of the direction d (not zero) among kBands × kSectors cells of
// equal area on the sphere.
size_t directionCell(double dx, double dy, double dz) {
    const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
    const int band = std::clamp(int((dz / length + 1) * 0.5 * kBands), 0, kBands - 1);
    const double turn = (std::atan2(dy, dx) + M_PI) / (2 * M_PI);
    const int sector = std::clamp(int(turn * kSectors), 0, kSectors - 1);
    return size_t(band * kSectors + sector);
}

// Where the far content among `left` begins, seen from `centre` of content
// of `radius`: the nearest distance r whose layer from r to 2r holds
// kFarBulk of the splats beyond kNear radii and surrounds the centre,
// holding splats in at least kEnclosing of the directions. Splats next to
// the content are its surroundings, not far; ground that goes on beyond
// them, and floaters, lie in few directions or are few. A sky or the walls
// of a room count. Infinity when no layer does.
double farStart(const std::vector<Point>& left, const Point& centre, double radius) {
    struct Far {
        double distance;
        size_t cell;
    };
    std::vector<Far> far;
    for (const Point& p : left) {
        const double dx = p[0] - centre[0], dy = p[1] - centre[1], dz = p[2] - centre[2];
        const double distance = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (distance > kNear * radius) far.push_back({distance, directionCell(dx, dy, dz)});
    }
    if (far.empty()) return INFINITY;
    std::sort(far.begin(), far.end(), [](const Far& a, const Far& b) { return a.distance < b.distance; });
    const auto distanceLess = [](const Far& a, double d) { return a.distance < d; };
    for (double r = far.front().distance; r <= far.back().distance; r *= kLayerStep) {
        std::vector<bool> seen(size_t(kBands * kSectors), false);
        const auto from = std::lower_bound(far.begin(), far.end(), r, distanceLess);
        const auto to = std::lower_bound(from, far.end(), 2 * r, distanceLess);
        for (auto at = from; at != to; ++at) seen[at->cell] = true;
        const bool bulk = double(to - from) >= kFarBulk * double(far.size());
        if (bulk && double(std::count(seen.begin(), seen.end(), true)) >= kEnclosing * double(seen.size())) return r;
    }
    return INFINITY;
}

using Vec = std::array<double, 3>;

double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The smallest spread's axis of `points` about their mean.
Vec flattestAxis(const std::vector<Vec>& points) {
    Vec mean{};
    for (const Vec& p : points)
        for (size_t k = 0; k < 3; ++k) mean[k] += p[k] / double(points.size());
    double covariance[3][3] = {};
    for (const Vec& p : points)
        for (size_t r = 0; r < 3; ++r)
            for (size_t c = 0; c < 3; ++c) covariance[r][c] += (p[r] - mean[r]) * (p[c] - mean[c]);
    double values[3], vectors[3][3];
    symmetricEigen(covariance, values, vectors);
    return {vectors[0][0], vectors[1][0], vectors[2][0]};
}

struct Plane {
    Vec normal;
    double offset;  // of the plane along the normal
};

// The plane through the points within `thickness` of `plane`, their
// smallest spread's axis as its normal, on the side of the old one.
Plane refit(const std::vector<Vec>& points, const Plane& plane, double thickness) {
    std::vector<Vec> near;
    for (const Vec& p : points)
        if (std::fabs(dot(plane.normal, p) - plane.offset) <= thickness) near.push_back(p);
    if (near.size() < 3) return plane;
    Vec axis = flattestAxis(near);
    if (dot(axis, plane.normal) < 0) axis = {-axis[0], -axis[1], -axis[2]};
    double offset = 0;
    for (const Vec& p : near) offset += dot(axis, p) / double(near.size());
    return {axis, offset};
}

// Of kPlaneTries planes through three of the points (drawn with a fixed
// seed), the one with the most points within `thickness` of it, and how many.
std::pair<Plane, size_t> fullestPlane(const std::vector<Vec>& points, double thickness) {
    std::mt19937 random(7);
    std::uniform_int_distribution<size_t> pick(0, points.size() - 1);
    size_t best = 0;
    Plane plane{};
    for (int t = 0; t < kPlaneTries; ++t) {
        const Vec& a = points[pick(random)];
        const Vec& b = points[pick(random)];
        const Vec& c = points[pick(random)];
        const Vec u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        Vec n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const double length = std::sqrt(dot(n, n));
        if (!(length > 0)) continue;
        for (double& x : n) x /= length;
        size_t inside = 0;
        for (const Vec& p : points)
            if (std::fabs(dot(n, p) - dot(n, a)) <= thickness) ++inside;
        if (inside > best) best = inside, plane = {n, dot(n, a)};
    }
    return {plane, best};
}

// The ground: the fullest plane at `thickness`, when it holds kPlaneShare
// of the points. Within it, the fullest plane a kThinGround share as thick
// (the floor itself, not the foot of the walls or objects standing on it)
// sets the ground when it holds kThinShare of those; the spread of the
// points within `thickness` of that then gives the normal. Nothing without
// such a plane.
std::optional<Plane> groundPlane(const std::vector<Vec>& points, double thickness) {
    if (points.size() < 3) return std::nullopt;
    const auto [plane, count] = fullestPlane(points, thickness);
    if (double(count) < kPlaneShare * double(points.size())) return std::nullopt;
    std::vector<Vec> inside;
    for (const Vec& p : points)
        if (std::fabs(dot(plane.normal, p) - plane.offset) <= thickness) inside.push_back(p);
    const double thin = kThinGround * thickness;
    auto [ground, thinCount] = fullestPlane(inside, thin);
    if (double(thinCount) < kThinShare * double(inside.size())) return refit(points, plane, thickness);
    if (dot(ground.normal, plane.normal) < 0)
        ground = {{-ground.normal[0], -ground.normal[1], -ground.normal[2]}, -ground.offset};
    return refit(points, ground, thickness);
}

// The scene's up, and its sky's share of the splats: the normal of the ground the splats within kUpReach radii
// of the centre lie on. It points to the side that holds more of the far
// content beyond kNear radii (a sky lies above, and what lies below hides
// behind the ground), when one side holds a share kLean more of it; else
// towards -y. Without a ground, -y.
struct Up {
    Point direction{0, -1, 0};
    double skyShare = 0;  // of the splats, the far ones above the ground
};

Up upOf(const std::vector<Point>& points, const Point& centre, double radius) {
    std::vector<Vec> near, far;
    for (const Point& p : points) {
        const Vec d{double(p[0]) - centre[0], double(p[1]) - centre[1], double(p[2]) - centre[2]};
        const double distance = std::sqrt(dot(d, d));
        if (distance > kNear * radius) far.push_back(d);
        if (distance <= kUpReach * radius) near.push_back(d);
    }
    // A few thousand of them show the ground.
    if (near.size() > kPlanePoints) {
        std::vector<Vec> fewer;
        for (size_t i = 0; i < kPlanePoints; ++i) fewer.push_back(near[i * near.size() / kPlanePoints]);
        near.swap(fewer);
    }
    const double thickness = kPlaneThickness * kUpReach * radius;
    const std::optional<Plane> ground = groundPlane(near, thickness);
    if (!ground) return {};
    const Vec* axis = &ground->normal;
    // Far ground going on in the plane shows neither side.
    double up = 0, down = 0;
    for (const Vec& d : far) {
        const double side = dot(d, *axis) - ground->offset;
        if (std::fabs(side) > thickness) (side > 0 ? up : down) += 1;
    }
    const bool leans = std::fabs(up - down) > kLean * (up + down);
    const double sign = leans ? (up > down ? 1 : -1) : ((*axis)[1] <= 0 ? 1 : -1);
    return {unit(sign * (*axis)[0], sign * (*axis)[1], sign * (*axis)[2]),
            (sign > 0 ? up : down) / double(points.size())};
}

double median(std::vector<double> values) { return values.empty() ? 0 : quantile(values, 0.5); }

// The content in the frame of its up direction: heights and two horizontal
// coordinates about the centre.
struct Upright {
    std::vector<double> heights, u, v;
};

Upright uprightOf(const std::vector<Point>& content, const Point& centre, const Point& up) {
    const Vec n{up[0], up[1], up[2]};
    const Vec helper = std::fabs(n[0]) < 0.9 ? Vec{1, 0, 0} : Vec{0, 0, 1};
    Vec e1{helper[0] - n[0] * dot(helper, n), helper[1] - n[1] * dot(helper, n), helper[2] - n[2] * dot(helper, n)};
    const double length = std::sqrt(dot(e1, e1));
    for (double& x : e1) x /= length;
    const Vec e2{n[1] * e1[2] - n[2] * e1[1], n[2] * e1[0] - n[0] * e1[2], n[0] * e1[1] - n[1] * e1[0]};
    Upright upright;
    for (const Point& p : content) {
        const Vec d{double(p[0]) - centre[0], double(p[1]) - centre[1], double(p[2]) - centre[2]};
        upright.heights.push_back(dot(d, n));
        upright.u.push_back(dot(d, e1));
        upright.v.push_back(dot(d, e2));
    }
    return upright;
}

// Whether the points of the top layer fill kCeilingCover of the cells of
// the ground's extent that the bottom layer fills.
bool topCoversGround(const Upright& upright, double floor, double ceiling) {
    const double layer = kLayer * (ceiling - floor);
    std::vector<double> us, vs;
    for (size_t i = 0; i < upright.heights.size(); ++i)
        if (upright.heights[i] <= floor + layer) us.push_back(upright.u[i]), vs.push_back(upright.v[i]);
    if (us.size() < 16) return false;
    const double u0 = quantile(us, 0.05), u1 = quantile(us, 0.95), v0 = quantile(vs, 0.05), v1 = quantile(vs, 0.95);
    if (!(u1 > u0 && v1 > v0)) return false;
    const auto cell = [&](size_t i) -> std::optional<size_t> {
        const int a = int(std::floor((upright.u[i] - u0) / (u1 - u0) * kCoverCells));
        const int b = int(std::floor((upright.v[i] - v0) / (v1 - v0) * kCoverCells));
        if (a < 0 || b < 0 || a >= kCoverCells || b >= kCoverCells) return std::nullopt;
        return size_t(a * kCoverCells + b);
    };
    std::vector<bool> ground(size_t(kCoverCells * kCoverCells)), top(ground.size());
    for (size_t i = 0; i < upright.heights.size(); ++i) {
        const std::optional<size_t> at = cell(i);
        if (!at) continue;
        if (upright.heights[i] <= floor + layer) ground[*at] = true;
        if (upright.heights[i] >= ceiling - layer) top[*at] = true;
    }
    size_t grounds = 0, covered = 0;
    for (size_t c = 0; c < ground.size(); ++c) {
        grounds += ground[c] ? 1 : 0;
        covered += ground[c] && top[c] ? 1 : 0;
    }
    return grounds > 0 && double(covered) >= kCeilingCover * double(grounds);
}

// Whether walls stand around the content's middle height: about the middle
// of its ground, its splats there reach kWallReach as far out as its ground
// does, and do in kWallSectors of kSectors horizontal directions (objects
// in a yard stand in its middle).
bool wallsAround(const Upright& upright, double floor, double ceiling) {
    const double span = ceiling - floor;
    std::vector<size_t> low, middle;
    for (size_t i = 0; i < upright.heights.size(); ++i) {
        const double h = upright.heights[i];
        if (h <= floor + kLayer * span) low.push_back(i);
        if (h >= floor + kMiddle * span && h <= ceiling - kMiddle * span) middle.push_back(i);
    }
    if (low.size() < 16 || middle.size() < 16) return false;
    std::vector<double> us, vs;
    for (const size_t i : low) us.push_back(upright.u[i]), vs.push_back(upright.v[i]);
    const double u0 = quantile(us, 0.5), v0 = quantile(vs, 0.5);
    const auto reaches = [&](const std::vector<size_t>& indices) {
        std::vector<double> out;
        for (const size_t i : indices) out.push_back(std::hypot(upright.u[i] - u0, upright.v[i] - v0));
        return out;
    };
    std::vector<double> lowReaches = reaches(low), middleReaches = reaches(middle);
    const double lowReach = quantile(lowReaches, 0.9);
    const double middleReach = quantile(middleReaches, 0.9);
    std::vector<bool> sectors(size_t(kSectors), false);
    for (const size_t i : middle) {
        const double du = upright.u[i] - u0, dv = upright.v[i] - v0;
        if (std::hypot(du, dv) < 0.5 * middleReach) continue;
        const double turn = (std::atan2(dv, du) + M_PI) / (2 * M_PI);
        sectors[size_t(std::clamp(int(turn * kSectors), 0, kSectors - 1))] = true;
    }
    const auto around = std::count(sectors.begin(), sectors.end(), true);
    return middleReach >= kWallReach * lowReach && around >= kWallSectors;
}

// The floor, ceiling, horizontal reach and whether the content is a room,
// from the splats within kNear radii of the centre: a room's walls and floor
// whole, a yard's ground going on beyond its objects.
void measureLayers(const std::vector<Point>& points, const Point& centre, ContentSphere& sphere) {
    const Point up{sphere.up[0], sphere.up[1], sphere.up[2]};
    const std::vector<double> distances = distancesFrom(centre, points);
    std::vector<Point> near;
    for (size_t i = 0; i < points.size(); ++i)
        if (distances[i] <= kNear * sphere.radius) near.push_back(points[i]);
    Upright upright = uprightOf(near, centre, up);
    if (upright.heights.empty()) return;
    std::vector<double> heights = upright.heights;
    const double floor = quantile(heights, kLow), ceiling = quantile(heights, kHigh);
    std::vector<double> reach(upright.u.size());
    for (size_t i = 0; i < reach.size(); ++i) reach[i] = std::hypot(upright.u[i], upright.v[i]);
    sphere.floor = float(floor);
    sphere.ceiling = float(ceiling);
    sphere.across = float(quantile(reach, 0.9));
    sphere.enclosed =
        ceiling > floor && (topCoversGround(upright, floor, ceiling) || wallsAround(upright, floor, ceiling));
}

}  // namespace

std::optional<ContentSphere> contentSphere(const float* positions, size_t count, const float* logScales) {
    const Sample sample = finitePoints(positions, logScales, count);
    if (sample.points.empty()) return std::nullopt;
    const auto [order, taken] = contentAround(densestPlace(sample.points), sample.points);
    std::vector<Point> content, left;
    std::vector<double> sizes;
    for (size_t i = 0; i < order.size(); ++i) {
        (i < taken ? content : left).push_back(sample.points[order[i]]);
        if (i < taken && !sample.sizes.empty()) sizes.push_back(sample.sizes[order[i]]);
    }
    const Point centre = medianPoint(content);
    std::vector<double> distances = distancesFrom(centre, content);
    ContentSphere sphere;
    std::copy(centre.begin(), centre.end(), sphere.centre);
    double radius = std::max(quantile(distances, kFramed), kSizes * median(sizes));
    // A point without a size: a small sphere at its scale.
    if (!(radius > 0))
        radius = 1e-3 * std::max(1.0, std::sqrt(double(centre[0]) * centre[0] + double(centre[1]) * centre[1] +
                                                double(centre[2]) * centre[2]));
    sphere.radius = static_cast<float>(radius);
    if (double(left.size()) >= kFarShare * double(sample.points.size()))
        sphere.clear = static_cast<float>(farStart(left, centre, radius));
    const Up up = upOf(sample.points, centre, radius);
    std::copy(up.direction.begin(), up.direction.end(), sphere.up);
    measureLayers(sample.points, centre, sphere);
    sphere.enclosed = sphere.enclosed && up.skyShare < kSkyShare;
    return sphere;
}

}  // namespace vexa

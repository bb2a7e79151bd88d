#include "pipeline/content_sphere.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace vexa {

namespace {

using Point = std::array<float, 3>;

constexpr size_t kSampled = 65536;  // splats looked at, evenly spread over the scene's
constexpr size_t kSeeds = 32;       // splats tried as the densest place, besides the median point
constexpr double kSeedShare = 0.1;  // the share of the splats whose spread measures a seed
constexpr double kReach = 3.0;      // from a radius r, the splats up to kReach × r are looked at
constexpr double kFurther = 0.01;   // content goes on while that adds this share of the splats within r
constexpr double kFramed = 0.98;    // of the content, the share the sphere holds

std::vector<Point> finitePoints(const float* positions, size_t count) {
    const size_t stride = std::max<size_t>(1, count / kSampled);
    std::vector<Point> points;
    points.reserve(count / stride + 1);
    for (size_t i = 0; i < count; i += stride) {
        const Point p{positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]};
        if (std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) points.push_back(p);
    }
    return points;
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

// The splats around `seed` out to where the scene stops going on.
std::vector<Point> contentAround(const Point& seed, const std::vector<Point>& points) {
    std::vector<size_t> order(points.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    const std::vector<double> distances = distancesFrom(seed, points);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return distances[a] < distances[b]; });
    std::vector<double> sorted(order.size());
    for (size_t i = 0; i < order.size(); ++i) sorted[i] = distances[order[i]];

    size_t taken = order.size();
    for (size_t i = size_t(kSeedShare * double(order.size() - 1)); i + 1 < order.size(); ++i) {
        const auto reach = std::upper_bound(sorted.begin(), sorted.end(), kReach * sorted[i]);
        const double further = double(reach - sorted.begin()) - double(i + 1);
        if (further < kFurther * double(i + 1)) {
            taken = i + 1;
            break;
        }
    }
    std::vector<Point> content(taken);
    for (size_t i = 0; i < taken; ++i) content[i] = points[order[i]];
    return content;
}

}  // namespace

std::optional<ContentSphere> contentSphere(const float* positions, size_t count) {
    const std::vector<Point> points = finitePoints(positions, count);
    if (points.empty()) return std::nullopt;
    const std::vector<Point> content = contentAround(densestPlace(points), points);
    const Point centre = medianPoint(content);
    std::vector<double> distances = distancesFrom(centre, content);
    ContentSphere sphere;
    for (int a = 0; a < 3; ++a) sphere.centre[a] = centre[size_t(a)];
    sphere.radius = static_cast<float>(quantile(distances, kFramed));
    return sphere;
}

}  // namespace vexa

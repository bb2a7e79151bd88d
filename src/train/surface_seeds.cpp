#include "train/surface_seeds.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "gs/projection.h"

namespace vexa::gs {

namespace {

constexpr int kPatch = 3;  // patch half-width: 7x7 pixels
constexpr int kPatchPixels = (2 * kPatch + 1) * (2 * kPatch + 1);
// A patch is textured when its grey levels (of 255) spread this much.
constexpr float kTexture = 4.0f;
// A view beside tells depth where the patch changes along the line on which
// its match moves with depth (the epipolar line): the root mean square of
// the grey-level slope along it, per pixel. A patch that changes only across
// that line (the horizon, a mortar line along the camera's motion) matches
// at every depth.
constexpr float kSlopeAlong = 2.0f;
// The best depth's mean correlation, and how far it must stay above every
// depth more than kPeak bins from it.
constexpr float kCorrelation = 0.8f;
constexpr float kMargin = 0.1f;
constexpr int kPeak = 3;
// Two views found the same surface when their inverse depths there differ by
// at most this many sweep steps.
constexpr float kAgreeSteps = 3.0f;

struct Vec3 {
    float x, y, z;
};

// World direction into the camera's frame (R d).
Vec3 intoCamera(const Camera& c, const Vec3& d) {
    const float* R = c.R;
    return {R[0] * d.x + R[1] * d.y + R[2] * d.z, R[3] * d.x + R[4] * d.y + R[5] * d.z,
            R[6] * d.x + R[7] * d.y + R[8] * d.z};
}

Vec3 worldToCamera(const Camera& c, const Vec3& p) {
    const Vec3 r = intoCamera(c, p);
    return {r.x + c.t[0], r.y + c.t[1], r.z + c.t[2]};
}

// Camera-frame direction to world (R^T d).
Vec3 toWorld(const Camera& c, const Vec3& d) {
    const float* R = c.R;
    return {R[0] * d.x + R[3] * d.y + R[6] * d.z, R[1] * d.x + R[4] * d.y + R[7] * d.z,
            R[2] * d.x + R[5] * d.y + R[8] * d.z};
}

Vec3 centreOf(const Camera& c) {
    float p[3];
    cameraCentre(c, p);
    return {p[0], p[1], p[2]};
}

// A view at its sweep level: camera and grey levels.
struct SweepView {
    Camera camera;
    const ImageRGB* image = nullptr;
    std::vector<float> grey;
    Vec3 centre{};

    float at(int x, int y) const { return grey[static_cast<size_t>(y) * camera.width + x]; }
    // Bilinear grey at pixel-centre coordinates (u, v); false outside.
    bool sample(float u, float v, float& out) const {
        const float x = u - 0.5f, y = v - 0.5f;
        if (!(x >= 0 && y >= 0 && x < camera.width - 1 && y < camera.height - 1)) return false;
        const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
        const float fx = x - x0, fy = y - y0;
        out = (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
              (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
        return true;
    }
};

SweepView sweepView(const TrainingView& view, int widest) {
    int level = 0;
    while ((view.camera.width >> level) > widest && (view.camera.width >> (level + 1)) > 0) ++level;
    const TrainingView::LevelRef ref = view.atLevel(level);
    SweepView s;
    s.camera = ref.camera;
    s.image = ref.image;
    const size_t n = static_cast<size_t>(ref.image->width) * static_cast<size_t>(ref.image->height);
    s.grey.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = &ref.image->pixels[3 * i];
        s.grey[i] = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
    }
    s.centre = centreOf(s.camera);
    return s;
}

// The views beside view k: nearest centres first, axes apart by less than
// half its width.
std::vector<size_t> neighboursOf(const std::vector<SweepView>& views, size_t k, size_t most) {
    const SweepView& a = views[k];
    std::vector<std::pair<float, size_t>> near;
    for (size_t j = 0; j < views.size(); ++j) {
        if (j == k || !lookAlike(a.camera, views[j].camera)) continue;
        const Vec3& c = views[j].centre;
        const float dx = c.x - a.centre.x, dy = c.y - a.centre.y, dz = c.z - a.centre.z;
        near.push_back({dx * dx + dy * dy + dz * dz, j});
    }
    std::sort(near.begin(), near.end());
    std::vector<size_t> out;
    for (size_t i = 0; i < near.size() && i < most; ++i) out.push_back(near[i].second);
    return out;
}

// The pixel (u, v) at which `p` lies on the image of `c`, and its depth z;
// false off the image or behind the camera.
bool onImage(const Camera& c, const Vec3& p, float& u, float& v, float& z) {
    const float world[3] = {p.x, p.y, p.z};
    return projectPoint(c, world, u, v, z) && u >= 0 && v >= 0 && u < static_cast<float>(c.width) &&
           v < static_cast<float>(c.height);
}

// Cells of `spacing` pixels holding a sparse point the view sees.
std::vector<bool> pointCells(const Camera& c, const colmap::Points& points, int spacing, int cols, int rows) {
    std::vector<bool> held(static_cast<size_t>(cols) * static_cast<size_t>(rows), false);
    for (size_t i = 0; i + 3 <= points.positions.size(); i += 3) {
        float u = 0, v = 0, z = 0;
        if (!onImage(c, {points.positions[i], points.positions[i + 1], points.positions[i + 2]}, u, v, z)) continue;
        const int col = std::min(cols - 1, static_cast<int>(u) / spacing);
        const int row = std::min(rows - 1, static_cast<int>(v) / spacing);
        held[static_cast<size_t>(row) * static_cast<size_t>(cols) + static_cast<size_t>(col)] = true;
    }
    return held;
}

// Normalised cross-correlation of a zero-mean patch `a` (norm `an`) with `b`.
float correlation(const float* a, float an, const float* b) {
    float mean = 0;
    for (int i = 0; i < kPatchPixels; ++i) mean += b[i];
    mean /= kPatchPixels;
    float dot = 0, bn = 0;
    for (int i = 0; i < kPatchPixels; ++i) {
        const float d = b[i] - mean;
        dot += a[i] * d;
        bn += d * d;
    }
    return dot / (std::sqrt(bn) * an + 1e-6f);
}

class Sweep {
public:
    Sweep(const std::vector<SweepView>& views, size_t k, const std::vector<size_t>& beside, const SurfaceSeedOptions& o)
        : views(views), view(views[k]), beside(beside), o(o) {
        for (int i = 0; i < o.depths; ++i) {
            const float s = o.depths > 1 ? static_cast<float>(i) / static_cast<float>(o.depths - 1) : 0.0f;
            depth.push_back(1.0f / (1.0f / o.nearDepth + s * (1.0f / o.farDepth - 1.0f / o.nearDepth)));
        }
        for (size_t j : beside) {
            const Camera& c = views[j].camera;
            origin.push_back(worldToCamera(c, view.centre));
            epipole.push_back(worldToCamera(view.camera, views[j].centre));
        }
    }

    // The depth of the sample at pixel (x, y), or 0.
    float seed(int x, int y) const {
        float ref[kPatchPixels];
        Vec3 ray[kPatchPixels];
        if (!referencePatch(x, y, ref, ray)) return 0.0f;
        std::vector<bool> tells(beside.size());
        size_t telling = 0;
        for (size_t n = 0; n < beside.size(); ++n) telling += tells[n] = tellsDepth(ref, x, y, epipole[n]);
        if (telling < 2) return 0.0f;
        // The patch's rays in each view beside's frame, once for all depths.
        std::vector<Vec3> turned(beside.size() * kPatchPixels);
        for (size_t n = 0; n < beside.size(); ++n)
            for (int i = 0; i < kPatchPixels; ++i)
                turned[n * kPatchPixels + i] = intoCamera(views[beside[n]].camera, ray[i]);
        float an = 0;
        for (float r : ref) an += r * r;
        an = std::sqrt(an);
        std::vector<float> score(static_cast<size_t>(o.depths), -1.0f);
        for (int d = 0; d < o.depths; ++d)
            score[static_cast<size_t>(d)] = meanCorrelation(ref, an, turned, depth[d], tells);
        const int best = static_cast<int>(std::max_element(score.begin(), score.end()) - score.begin());
        // A peak has tried depths on both sides, and a quarter of the sweep
        // tried away from it.
        const auto tried = [&](int d) { return d >= 0 && d < o.depths && score[static_cast<size_t>(d)] > -1.0f; };
        if (!tried(best - 1) || !tried(best + 1) || score[static_cast<size_t>(best)] < kCorrelation) return 0.0f;
        int away = 0;
        for (int d = 0; d < o.depths; ++d) {
            if (std::abs(d - best) <= kPeak || !tried(d)) continue;
            if (score[static_cast<size_t>(d)] > score[static_cast<size_t>(best)] - kMargin) return 0.0f;
            ++away;
        }
        return 4 * away >= o.depths ? depth[best] : 0.0f;
    }

private:
    // Zero-mean grey levels and world rays (at depth 1) of the 7x7 patch;
    // false for a patch off the image or without texture.
    bool referencePatch(int x, int y, float* ref, Vec3* ray) const {
        const Camera& c = view.camera;
        if (x < kPatch || y < kPatch || x + kPatch >= c.width || y + kPatch >= c.height) return false;
        float mean = 0;
        int i = 0;
        for (int dy = -kPatch; dy <= kPatch; ++dy)
            for (int dx = -kPatch; dx <= kPatch; ++dx, ++i) {
                ref[i] = view.at(x + dx, y + dy);
                mean += ref[i];
                const float u = static_cast<float>(x + dx) + 0.5f, v = static_cast<float>(y + dy) + 0.5f;
                ray[i] = toWorld(c, {(u - c.cx) / c.fx, (v - c.cy) / c.fy, 1.0f});
            }
        mean /= kPatchPixels;
        float spread = 0;
        for (int k = 0; k < kPatchPixels; ++k) {
            ref[k] -= mean;
            spread += ref[k] * ref[k];
        }
        return std::sqrt(spread / kPatchPixels) > kTexture;
    }

    // Whether the patch about pixel (x, y) changes along the epipolar line
    // of the view beside whose centre lies at `e` in this view's frame.
    bool tellsDepth(const float* ref, int x, int y, const Vec3& e) const {
        const Camera& c = view.camera;
        const float u = static_cast<float>(x) + 0.5f, v = static_cast<float>(y) + 0.5f;
        float ax = c.fx * e.x - (u - c.cx) * e.z, ay = c.fy * e.y - (v - c.cy) * e.z;
        const float length = std::sqrt(ax * ax + ay * ay);
        if (!(length > 0)) return false;
        ax /= length;
        ay /= length;
        constexpr int side = 2 * kPatch + 1;
        float sum = 0;
        int count = 0;
        for (int py = 1; py + 1 < side; ++py)
            for (int px = 1; px + 1 < side; ++px, ++count) {
                const float gx = 0.5f * (ref[py * side + px + 1] - ref[py * side + px - 1]);
                const float gy = 0.5f * (ref[(py + 1) * side + px] - ref[(py - 1) * side + px]);
                const float along = gx * ax + gy * ay;
                sum += along * along;
            }
        return std::sqrt(sum / static_cast<float>(count)) > kSlopeAlong;
    }

    // Mean correlation over the views beside that tell depth and hold the
    // whole patch at depth z (its rays `turned` into each of their frames);
    // -1 when fewer than two do.
    float meanCorrelation(const float* ref, float an, const std::vector<Vec3>& turned, float z,
                          const std::vector<bool>& tells) const {
        float sum = 0;
        int held = 0;
        for (size_t n = 0; n < beside.size(); ++n) {
            if (!tells[n]) continue;
            const SweepView& other = views[beside[n]];
            const Camera& c = other.camera;
            float patch[kPatchPixels];
            bool inside = true;
            for (int i = 0; i < kPatchPixels && inside; ++i) {
                const Vec3& d = turned[n * kPatchPixels + static_cast<size_t>(i)];
                const Vec3 p = {origin[n].x + z * d.x, origin[n].y + z * d.y, origin[n].z + z * d.z};
                inside = p.z > 0 && other.sample(c.fx * p.x / p.z + c.cx, c.fy * p.y / p.z + c.cy, patch[i]);
            }
            if (!inside) continue;
            sum += correlation(ref, an, patch);
            ++held;
        }
        return held >= 2 ? sum / static_cast<float>(held) : -1.0f;
    }

    const std::vector<SweepView>& views;
    const SweepView& view;
    const std::vector<size_t>& beside;
    const SurfaceSeedOptions& o;
    std::vector<float> depth;
    std::vector<Vec3> origin;   // the view's centre in each view beside
    std::vector<Vec3> epipole;  // each view beside's centre in the view
};

// A view's seeds: a depth (along its axis) per cell of its sample grid, 0
// where it has none.
struct SeedMap {
    int spacing = 1, cols = 0, rows = 0;
    std::vector<size_t> beside;
    std::vector<float> depth;

    float at(int col, int row) const {
        if (col < 0 || row < 0 || col >= cols || row >= rows) return 0.0f;
        return depth[static_cast<size_t>(row) * static_cast<size_t>(cols) + static_cast<size_t>(col)];
    }
    // The pixel a cell's sample sits on.
    int pixel(int cell) const { return cell * spacing + spacing / 2; }
};

SeedMap viewSeeds(const std::vector<SweepView>& views, size_t k, const colmap::Points& points,
                  const SurfaceSeedOptions& o) {
    SeedMap map;
    const SweepView& view = views[k];
    map.spacing = std::max({1, o.spacing, (view.camera.width + o.samplesAcross - 1) / std::max(1, o.samplesAcross)});
    map.cols = (view.camera.width + map.spacing - 1) / map.spacing;
    map.rows = (view.camera.height + map.spacing - 1) / map.spacing;
    map.depth.assign(static_cast<size_t>(map.cols) * static_cast<size_t>(map.rows), 0.0f);
    map.beside = neighboursOf(views, k, o.neighbours);
    if (map.beside.size() < 2) return map;
    const std::vector<bool> held = pointCells(view.camera, points, map.spacing, map.cols, map.rows);
    const Sweep sweep(views, k, map.beside, o);
    for (size_t i = 0; i < map.depth.size(); ++i)
        if (!held[i])
            map.depth[i] =
                sweep.seed(map.pixel(static_cast<int>(i % map.cols)), map.pixel(static_cast<int>(i / map.cols)));
    return map;
}

Vec3 cellPoint(const SweepView& view, const SeedMap& map, int col, int row) {
    const Camera& c = view.camera;
    const float u = static_cast<float>(map.pixel(col)) + 0.5f, v = static_cast<float>(map.pixel(row)) + 0.5f;
    const float z = map.at(col, row);
    const Vec3 r = toWorld(c, {(u - c.cx) / c.fx, (v - c.cy) / c.fy, 1.0f});
    return {view.centre.x + z * r.x, view.centre.y + z * r.y, view.centre.z + z * r.z};
}

// Whether a view beside found the point too: a seed in the cells about
// its projection, within `tolerance` of its inverse depth there.
bool foundBeside(const std::vector<SweepView>& views, const std::vector<SeedMap>& maps, const SeedMap& map,
                 const Vec3& p, float tolerance) {
    for (size_t j : map.beside) {
        float u = 0, v = 0, z = 0;
        if (!onImage(views[j].camera, p, u, v, z)) continue;
        const SeedMap& other = maps[j];
        const int col = static_cast<int>(u) / other.spacing, row = static_cast<int>(v) / other.spacing;
        for (int r = row - 1; r <= row + 1; ++r)
            for (int q = col - 1; q <= col + 1; ++q) {
                const float d = other.at(q, r);
                if (d > 0 && std::fabs(1.0f / d - 1.0f / z) <= tolerance) return true;
            }
    }
    return false;
}

}  // namespace

colmap::Points surfaceSeeds(const std::vector<std::unique_ptr<TrainingView>>& trainViews, const colmap::Points& points,
                            const SurfaceSeedOptions& options) {
    std::vector<SweepView> views;
    for (const auto& v : trainViews) views.push_back(sweepView(*v, std::max(16, options.widest)));
    std::vector<SeedMap> maps(views.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t k = next++; k < views.size(); k = next++) maps[k] = viewSeeds(views, k, points, options);
    };
    const unsigned threads = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 16));
    std::vector<std::thread> pool;
    try {
        for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    } catch (...) {
        // The running workers take the rest.
    }
    work();
    for (std::thread& t : pool) t.join();

    // A seed stays when a view beside found the same surface on its own.
    const float step =
        (1.0f / options.nearDepth - 1.0f / options.farDepth) / static_cast<float>(std::max(1, options.depths - 1));
    colmap::Points seeds;
    for (size_t k = 0; k < views.size(); ++k) {
        const SeedMap& map = maps[k];
        for (int row = 0; row < map.rows; ++row)
            for (int col = 0; col < map.cols; ++col) {
                if (!(map.at(col, row) > 0)) continue;
                const Vec3 p = cellPoint(views[k], map, col, row);
                if (!foundBeside(views, maps, map, p, kAgreeSteps * step)) continue;
                const float position[3] = {p.x, p.y, p.z};
                const ImageRGB& image = *views[k].image;
                const uint8_t* rgb =
                    &image.pixels[3 * (static_cast<size_t>(map.pixel(row)) * image.width + map.pixel(col))];
                colmap::addPoint(seeds, position, rgb);
            }
    }
    return seeds;
}

}  // namespace vexa::gs

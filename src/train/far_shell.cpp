#include "train/far_shell.h"

#include <algorithm>
#include <cmath>

#include "gs/spherical_harmonics.h"
#include "train/splat_edit.h"

namespace vexa::gs {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kGoldenAngle = 2.39996322972865332;  // pi (3 - sqrt 5)
// Views agree on a far point's colour when each channel, exposure evened out,
// lies within this of their median (of 255).
constexpr float kColorTolerance = 20.0f;
// A view's exposure is measured over at least this many lattice points.
constexpr size_t kGainSamples = 8;
// Added to brightness before it is divided: black pixels have no ratio.
constexpr float kDarkest = 4.0f;

// A world point in a view's pixels; false when it is behind the camera or
// outside the image.
bool projectPoint(const Camera& c, const float p[3], float& u, float& v, float& depth) {
    float x[3];
    for (int a = 0; a < 3; ++a) x[a] = c.R[3 * a] * p[0] + c.R[3 * a + 1] * p[1] + c.R[3 * a + 2] * p[2] + c.t[a];
    if (!(x[2] > 0)) return false;
    u = c.fx * x[0] / x[2] + c.cx;
    v = c.fy * x[1] / x[2] + c.cy;
    depth = x[2];
    return u >= 0 && v >= 0 && u < static_cast<float>(c.width) && v < static_cast<float>(c.height);
}

// The sparse points one view sees, bucketed by pixel cell for lookups
// around a shell point's projection.
class SeenPoints {
public:
    SeenPoints(const Camera& camera, const colmap::Points& points, float reach)
        : cell(std::max(1.0f, reach)),
          cols(static_cast<int>(static_cast<float>(camera.width) / cell) + 1),
          rows(static_cast<int>(static_cast<float>(camera.height) / cell) + 1),
          cells(static_cast<size_t>(cols) * static_cast<size_t>(rows)) {
        for (size_t i = 0; i + 3 <= points.positions.size(); i += 3) {
            float u = 0, v = 0, depth = 0;
            if (!projectPoint(camera, &points.positions[i], u, v, depth)) continue;
            cells[cellOf(u, v)].push_back({u, v, depth});
        }
    }

    // Whether a point nearer than `depth` lies within the reach of (u, v).
    bool inFront(float u, float v, float depth) const {
        const int c0 = static_cast<int>((u - cell) / cell), r0 = static_cast<int>((v - cell) / cell);
        for (int r = std::max(0, r0); r <= std::min(rows - 1, r0 + 2); ++r)
            for (int c = std::max(0, c0); c <= std::min(cols - 1, c0 + 2); ++c)
                for (const Seen& s : cells[static_cast<size_t>(r) * static_cast<size_t>(cols) + static_cast<size_t>(c)])
                    if ((s.u - u) * (s.u - u) + (s.v - v) * (s.v - v) < cell * cell && s.depth < depth) return true;
        return false;
    }

private:
    struct Seen {
        float u, v, depth;
    };
    size_t cellOf(float u, float v) const {
        return static_cast<size_t>(v / cell) * static_cast<size_t>(cols) + static_cast<size_t>(u / cell);
    }
    float cell;
    int cols, rows;
    std::vector<std::vector<Seen>> cells;
};

// Adds the pixels within `reach` of (u, v) to sum; returns how many.
int addPixels(const ImageRGB& image, float u, float v, int reach, double sum[3]) {
    const int x0 = static_cast<int>(u), y0 = static_cast<int>(v);
    int n = 0;
    for (int y = std::max(0, y0 - reach); y <= std::min(image.height - 1, y0 + reach); ++y)
        for (int x = std::max(0, x0 - reach); x <= std::min(image.width - 1, x0 + reach); ++x) {
            const uint8_t* p = &image.pixels[3 * (static_cast<size_t>(y) * static_cast<size_t>(image.width) + x)];
            for (int c = 0; c < 3; ++c) sum[c] += p[c];
            ++n;
        }
    return n;
}

}  // namespace

namespace {

// One training view's look at a lattice point it sees with nothing in front:
// the pixel there.
struct Sight {
    size_t view;
    float rgb[3];
};

// A lattice point open in at least half of the views that see it.
struct Candidate {
    float position[3];
    float color[3];  // mean of the pixels around it in the open views, 0..1
    std::vector<Sight> sights;
};

// Point i of an even lattice of n over the sphere of `o`.
void latticePoint(size_t i, size_t n, const FarShellOptions& o, float p[3]) {
    const double y = 1.0 - 2.0 * (static_cast<double>(i) + 0.5) / static_cast<double>(n);
    const double r = std::sqrt(std::max(0.0, 1.0 - y * y));
    const double phi = kGoldenAngle * static_cast<double>(i);
    p[0] = static_cast<float>(o.center[0] + o.radius * r * std::cos(phi));
    p[1] = static_cast<float>(o.center[1] + o.radius * y);
    p[2] = static_cast<float>(o.center[2] + o.radius * r * std::sin(phi));
}

float luminance(const float rgb[3]) { return 0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2]; }

float median(std::vector<float> values) {
    const size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
    return values[mid];
}

// The per-channel median colour of the sights, each divided by its view's gain.
void medianColor(const Candidate& c, const std::vector<float>& gains, float out[3]) {
    std::vector<float> channel(c.sights.size());
    for (int ch = 0; ch < 3; ++ch) {
        for (size_t k = 0; k < c.sights.size(); ++k) channel[k] = c.sights[k].rgb[ch] / gains[c.sights[k].view];
        out[ch] = median(channel);
    }
}

// Each view's exposure against the others: the median ratio of its pixels'
// brightness to the lattice points' median brightness over what it sees.
std::vector<float> viewGains(const std::vector<Candidate>& candidates, size_t views) {
    const std::vector<float> none(views, 1.0f);
    std::vector<std::vector<float>> ratios(views);
    for (const Candidate& c : candidates) {
        float mid[3];
        medianColor(c, none, mid);
        const float reference = luminance(mid) + kDarkest;
        for (const Sight& s : c.sights) ratios[s.view].push_back((luminance(s.rgb) + kDarkest) / reference);
    }
    std::vector<float> gains(views, 1.0f);
    for (size_t v = 0; v < views; ++v)
        if (ratios[v].size() >= kGainSamples) gains[v] = std::clamp(median(ratios[v]), 0.25f, 4.0f);
    return gains;
}

// Whether most of the views, their exposure evened out, show the point in one
// colour: far content does; a point behind a wall lands on other parts of the
// wall in each.
bool photoConsistent(const Candidate& c, const std::vector<float>& gains) {
    if (c.sights.size() < 2) return false;
    float mid[3];
    medianColor(c, gains, mid);
    size_t agree = 0;
    for (const Sight& s : c.sights) {
        float worst = 0;
        for (int ch = 0; ch < 3; ++ch) worst = std::max(worst, std::fabs(s.rgb[ch] / gains[s.view] - mid[ch]));
        agree += worst <= kColorTolerance;
    }
    return 2 * agree >= c.sights.size();
}

}  // namespace

FarShell farShellSplats(const std::vector<std::unique_ptr<TrainingView>>& views, const colmap::Points& points,
                        const FarShellOptions& o) {
    const size_t n = static_cast<size_t>(std::max<uint64_t>(1, o.points));
    const double angle = std::sqrt(4.0 * kPi / static_cast<double>(n));  // lattice spacing, in radians
    std::vector<TrainingView::LevelRef> levels;
    std::vector<SeenPoints> seenPoints;
    for (const auto& view : views) {
        levels.push_back(view->atLevel(o.level));
        const Camera& c = levels.back().camera;
        seenPoints.emplace_back(c, points, static_cast<float>(c.fx * angle));
    }

    FarShell shell;
    std::vector<Candidate> candidates;
    for (size_t i = 0; i < n; ++i) {
        Candidate c;
        latticePoint(i, n, o, c.position);
        double sum[3] = {0, 0, 0};
        int pixels = 0, seen = 0;
        for (size_t k = 0; k < levels.size(); ++k) {
            const Camera& camera = levels[k].camera;
            float u = 0, v = 0, depth = 0;
            if (!projectPoint(camera, c.position, u, v, depth)) continue;
            ++seen;
            if (seenPoints[k].inFront(u, v, depth)) continue;
            const int reach = std::clamp(static_cast<int>(camera.fx * angle / 2), 0, 8);
            pixels += addPixels(*levels[k].image, u, v, reach, sum);
            double one[3] = {0, 0, 0};
            addPixels(*levels[k].image, u, v, 0, one);
            c.sights.push_back({k, {float(one[0]), float(one[1]), float(one[2])}});
        }
        if (seen > 0) ++shell.seen;
        if (pixels == 0 || 2 * c.sights.size() < static_cast<size_t>(seen)) continue;
        for (int ch = 0; ch < 3; ++ch) c.color[ch] = static_cast<float>(sum[ch] / pixels / 255.0);
        candidates.push_back(std::move(c));
    }
    const std::vector<float> gains = viewGains(candidates, levels.size());

    HostSplats& out = shell.splats;
    out.shDegree = 3;
    const float logScale = static_cast<float>(std::log(o.radius * angle));
    const float logit = clampedLogit(o.initialOpacity);
    for (const Candidate& c : candidates) {
        if (!photoConsistent(c, gains)) continue;
        const size_t k = static_cast<size_t>(out.count);
        resizeSplats(out, k + 1);
        std::copy_n(c.position, 3, &out.means[3 * k]);
        std::fill_n(&out.scales[3 * k], 3, logScale);
        out.quats[4 * k] = 1.0f;
        out.opacity[k] = logit;
        for (int ch = 0; ch < 3; ++ch) out.shDc[3 * k + ch] = static_cast<float>((c.color[ch] - 0.5) / kShC0);
    }
    return shell;
}

namespace {

// The log of `largest` times splat k's distance from `center`.
float logSizeLimit(const HostSplats& splats, size_t k, const float center[3], float largest, float& distance) {
    const float* m = &splats.means[3 * k];
    const float dx = m[0] - center[0], dy = m[1] - center[1], dz = m[2] - center[2];
    distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    return std::log(largest * distance);
}

}  // namespace

uint64_t limitFarSizes(HostSplats& splats, const float center[3], float from, float largest) {
    uint64_t shrunk = 0;
    for (size_t k = 0; k < splats.count; ++k) {
        float distance = 0;
        const float limit = logSizeLimit(splats, k, center, largest, distance);
        if (distance > from && limitScales(splats, k, limit)) ++shrunk;
    }
    return shrunk;
}

void thinFarShell(HostSplats& far, size_t keep, const float center[3], float largest) {
    const size_t n = static_cast<size_t>(far.count);
    if (keep >= n) return;
    const auto grow =
        static_cast<float>(0.5 * std::log(static_cast<double>(n) / static_cast<double>(std::max<size_t>(1, keep))));
    for (size_t k = 0; k < keep; ++k) {
        copySplat(far, k * n / keep, far, k);
        for (int a = 0; a < 3; ++a) far.scales[3 * k + a] += grow;
    }
    resizeSplats(far, keep);
    limitFarSizes(far, center, 0.0f, largest);
}

uint64_t leaveOutUnseenFar(HostSplats& splats, const std::vector<float>& weights, const float center[3], float scale,
                           float minWeight) {
    return keepSplats(splats, nullptr, [&](size_t i) {
        const float* m = &splats.means[3 * i];
        const float dx = m[0] - center[0], dy = m[1] - center[1], dz = m[2] - center[2];
        const bool far = dx * dx + dy * dy + dz * dz > scale * scale;
        return !far || (i < weights.size() && weights[i] >= minWeight);
    });
}

}  // namespace vexa::gs

/*
 * Turns a coloured point cloud into the splats a training run starts from. Sparse clouds may be
 * filled with random grey points and large ones thinned at random, then each remaining point's
 * size is taken from the distance to its neighbours, found with a KD-tree on several threads.
 * These steps run in that order so that sizes fit the points actually used. When an exact count is
 * asked for, jittered copies of points make up the difference. Random numbers are drawn on the
 * calling thread only, so the thread count does not affect the result.
 */
#include "train/init_splats.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "gs/spherical_harmonics.h"
#include "train/random.h"

namespace vexa::gs {

namespace {

constexpr size_t kChunk = 4096;

// Implicit balanced KD-tree: the node of [lo, hi) is index[(lo + hi) / 2].
struct KdTree {
    // Held by reference: the positions must outlive the tree and stay unchanged while it is used.
    const std::vector<float>& points;
    std::vector<int32_t> index;

    // Indices are 32-bit, so the number of points must fit in an int32_t.
    explicit KdTree(const std::vector<float>& positions) : points(positions) {
        const size_t n = positions.size() / 3;
        index.resize(n);
        for (size_t i = 0; i < n; ++i) index[i] = static_cast<int32_t>(i);
        build(0, n, 0);
    }

    float coord(int32_t i, int axis) const { return points[3 * static_cast<size_t>(i) + axis]; }

    void build(size_t lo, size_t hi, int axis) {
        if (hi - lo < 2) return;
        // With 5 points the root is index[2], its children cover [0, 2) and [3, 5). nearest
        // recomputes the same midpoints and axis cycle instead of storing them, so the two methods
        // must change together.
        const size_t mid = (lo + hi) / 2;
        std::nth_element(index.begin() + lo, index.begin() + mid, index.begin() + hi,
                         [&](int32_t a, int32_t b) { return coord(a, axis) < coord(b, axis); });
        const int next = (axis + 1) % 3;
        build(lo, mid, next);
        build(mid + 1, hi, next);
    }

    // best: the four smallest squared distances so far, ascending.
    void nearest(size_t lo, size_t hi, int axis, const float query[3], float best[4]) const {
        if (lo >= hi) return;
        const size_t mid = (lo + hi) / 2;
        const int32_t o = index[mid];
        const float dx = coord(o, 0) - query[0], dy = coord(o, 1) - query[1], dz = coord(o, 2) - query[2];
        const float d = dx * dx + dy * dy + dz * dz;
        // Inserts d in ascending order and drops the largest: {0, 1, 4, 9} with d = 2 becomes {0,
        // 1, 2, 4}.
        if (d < best[3]) {
            int k = 3;
            while (k > 0 && best[k - 1] > d) {
                best[k] = best[k - 1];
                --k;
            }
            best[k] = d;
        }
        // The query's own side is searched first to shrink best[3] early. The other side is at
        // least |diff| away, so it is visited only if that could still beat the fourth best; until
        // four points are found best[3] is infinite and both sides are searched.
        const float diff = query[axis] - coord(o, axis);
        const int next = (axis + 1) % 3;
        if (diff < 0) {
            nearest(lo, mid, next, query, best);
            if (diff * diff < best[3]) nearest(mid + 1, hi, next, query, best);
        } else {
            nearest(mid + 1, hi, next, query, best);
            if (diff * diff < best[3]) nearest(lo, mid, next, query, best);
        }
    }
};

// Mean distance of every point to its three nearest neighbours, at least 1e-4.
std::vector<float> neighbourDistances(const std::vector<float>& positions) {
    const size_t count = positions.size() / 3;
    std::vector<float> distances(count);
    const KdTree tree(positions);
    std::atomic<uint64_t> counter{0};
    auto work = [&tree, &distances, &counter, count] {
        while (true) {
            // Each worker claims its own range, so every distance is written by one thread and
            // needs no lock. For 10000 points the starts are 0, 4096 and 8192; later claims lie
            // past the end and stop the worker.
            const uint64_t start = counter.fetch_add(kChunk);
            if (start >= count) return;
            const size_t end = std::min<size_t>(start + kChunk, count);
            for (size_t i = start; i < end; ++i) {
                constexpr float inf = std::numeric_limits<float>::infinity();
                float best[4] = {inf, inf, inf, inf};
                tree.nearest(0, count, 0, &tree.points[3 * i], best);
                float sum = 0;
                bool any = false;
                // best[0] is skipped because the query is itself in the tree at distance 0.
                // Entries still infinite mean the cloud has too few points.
                for (int k = 1; k < 4; ++k)
                    if (std::isfinite(best[k])) {
                        sum += std::sqrt(best[k]);
                        any = true;
                    }
                // The floor keeps the later logarithm finite when points coincide or there is only
                // one.
                distances[i] = any ? std::max(sum / 3.0f, 1e-4f) : 1e-4f;
            }
        }
    };
    unsigned threads = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the number is unknown.
    if (threads == 0) threads = 1;
    std::vector<std::thread> pool;
    // Starting a thread can throw, and destroying a std::thread that was not joined would end the
    // program.
    try {
        for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
    } catch (...) {
        // The running workers finish the whole range; wait for them first.
        for (std::thread& t : pool) t.join();
        throw;
    }
    for (std::thread& t : pool) t.join();
    return distances;
}

float opacityLogit(float x) {
    // Keeps x off 0 and 1, where the logit is infinite. An opacity of 0.1 gives about -2.197.
    x = std::clamp(x, 1e-6f, 0.999999f);
    return std::log(x / (1.0f - x));
}

}  // namespace

// Predicts how many splats initializeFromPoints returns when its count option is `cap`,
// randomIfSparse is on and exactCount is off. The two must keep the same filler rule.
uint64_t vanillaStartCount(uint64_t points, uint64_t cap) {
    const uint64_t fillers = points < kSparseCloud ? kMaxFillerPoints : 0;
    return std::max<uint64_t>(1, std::min(points + fillers, cap));
}

HostSplats initializeFromPoints(const colmap::Points& points, const InitOptions& options) {
    // One stream serves the fillers, the thinning and the extra copies in turn, so an added draw
    // shifts everything after it.
    uint64_t rng = options.seed ^ 0xA5A55A5Aull;
    std::vector<float> positions = points.positions;
    std::vector<uint8_t> colors = points.colors;
    size_t count = positions.size() / 3;
    // Drops an incomplete last triple and pads missing colours with mid grey, so both arrays
    // describe the same points.
    positions.resize(count * 3);
    colors.resize(count * 3, 128);
    const uint64_t wanted = std::max<uint64_t>(1, options.count);

    HostSplats out;
    out.shDegree = 3;
    if (count < kSparseCloud) {
        if (options.randomIfSparse) {
            // The comparison guards the unsigned subtraction, which would wrap when there are
            // already more points than wanted.
            const uint64_t fillers = std::min<uint64_t>(wanted > count ? wanted - count : 0, kMaxFillerPoints);
            const float r = std::max(0.001f, options.radius);
            for (uint64_t k = 0; k < fillers; ++k) {
                for (int c = 0; c < 3; ++c) {
                    const double u = uniform01(rng);
                    // Fillers are spread over a cube of half-side r around the centre.
                    positions.push_back(options.center[c] + static_cast<float>(2.0 * u - 1.0) * r);
                }
                colors.insert(colors.end(), {128, 128, 128});
            }
            count += fillers;
        } else if (count == 0) {
            // The steps below need at least one point, as they use count - 1 and take remainders
            // by count.
            return out;
        }
    }

    if (wanted < count) {
        std::vector<size_t> idx(count);
        for (size_t i = 0; i < count; ++i) idx[i] = i;
        // A partial Fisher-Yates shuffle: the first `wanted` entries become a random choice
        // without repeats. With 5 points and 2 wanted, step 0 picks from places 0 to 4 and step 1
        // from 1 to 4.
        for (size_t j = 0; j < wanted; ++j) {
            const size_t k = j + static_cast<size_t>(splitMix64(rng) % (count - j));
            std::swap(idx[j], idx[k]);
        }
        std::vector<float> keptPositions(wanted * 3);
        std::vector<uint8_t> keptColors(wanted * 3);
        for (size_t j = 0; j < wanted; ++j)
            for (int c = 0; c < 3; ++c) {
                keptPositions[3 * j + c] = positions[3 * idx[j] + c];
                keptColors[3 * j + c] = colors[3 * idx[j] + c];
            }
        positions = std::move(keptPositions);
        colors = std::move(keptColors);
        count = wanted;
    }

    std::vector<float> dist = neighbourDistances(positions);
    {
        std::vector<float> sorted = dist;
        std::sort(sorted.begin(), sorted.end());
        // Caps distances at their 90th percentile, interpolated between ranks, so isolated points
        // do not start as huge splats. For 5 points t = 3.6, which lies 0.6 of the way from
        // sorted[3] to sorted[4].
        const double t = static_cast<double>(count - 1) * 0.9;
        const size_t h = static_cast<size_t>(std::floor(t));
        const float frac = static_cast<float>(t - static_cast<double>(h));
        const float limit = sorted[h] + (sorted[std::min(h + 1, count - 1)] - sorted[h]) * frac;
        for (float& d : dist) d = std::min(d, limit);
    }

    const size_t total = options.exactCount ? static_cast<size_t>(wanted) : count;
    out.count = total;
    // The zeros stay for the higher SH terms and the last three quaternion components; place fills
    // in the rest.
    for (size_t g = 0; g < 6; ++g) out.group(g).assign(total * kGroupFloats[g], 0.0f);
    const float logit = opacityLogit(options.initialOpacity);
    auto place = [&](size_t i, size_t src, const float mean[3]) {
        const float logScale = std::log(dist[src] * options.scaleFactor);
        for (int c = 0; c < 3; ++c) {
            out.means[3 * i + c] = mean[c];
            out.scales[3 * i + c] = logScale;
            // Inverts the SH constant term, where colour = 0.5 + kShC0 * shDc, so mid grey comes
            // out near zero.
            out.shDc[3 * i + c] = (static_cast<float>(colors[3 * src + c]) / 255.0f - 0.5f) / float(kShC0);
        }
        out.quats[4 * i] = 1.0f;
        out.opacity[i] = logit;
    };
    const size_t direct = std::min(count, total);
    for (size_t i = 0; i < direct; ++i) place(i, i, &positions[3 * i]);
    // Runs only with exactCount and too few points. Each extra takes the colour and size of a
    // random source point and is moved from it by a normal offset whose deviation per axis is the
    // source's capped neighbour distance.
    for (size_t i = count; i < total; ++i) {
        const size_t j = static_cast<size_t>(splitMix64(rng) % count);
        float mean[3];
        for (int a = 0; a < 3; ++a) {
            const float g = static_cast<float>(normalRandom(rng));
            mean[a] = positions[3 * j + a] + g * dist[j];
        }
        place(i, j, mean);
    }
    return out;
}

}  // namespace vexa::gs

/*
 * Grows and thins a set of Gaussian splats together with their Adam moments. A refinement flags
 * its parents, expand builds a new set in a fixed order with the child writer it is given, and the
 * result replaces the caller's arrays. Scales are held as logs and opacities as logits, so limits
 * are converted before they are compared or stored. World-size limits are multiplied by
 * distanceFactor, which keeps cloning, pruning and shrinking consistent for far content. Random
 * numbers are drawn only in splitInto, in parent order, so equal flags and rng state give equal
 * children.
 */
#include "train/densify.h"

#include <algorithm>
#include <cmath>

#include "gs/quaternion.h"
#include "train/random.h"
#include "train/splat_edit.h"

namespace vexa::gs {

namespace {

// Below one hit the sum is returned undivided, which keeps a zero count out of the division. A sum
// of 0.006 over 3 hits gives 0.002.
float meanGradient(float sum, float hits) { return hits >= 1.0f ? sum / hits : sum; }

// Largest standard deviation of splat i.
float splatSize(const HostSplats& splats, size_t i) {
    const float* s = &splats.scales[3 * i];
    return std::exp(std::max({s[0], s[1], s[2]}));
}

// Writes the two children of a split parent into dst at j and j + 1.
void splitInto(const HostSplats& src, size_t parent, HostSplats& dst, size_t j, uint64_t& rng) {
    double rotation[9];
    unitQuaternionRotation(&src.quats[4 * parent], rotation);
    float R[9];
    for (int k = 0; k < 9; ++k) R[k] = static_cast<float>(rotation[k]);
    const float* s = &src.scales[3 * parent];
    const float sigma[3] = {std::exp(s[0]), std::exp(s[1]), std::exp(s[2])};
    const float* mu = &src.means[3 * parent];
    for (size_t child = j; child < j + 2; ++child) {
        copySplat(src, parent, dst, child);
        // Each child is a random sample of the parent's own Gaussian. The first normal drawn goes
        // to the third axis and the last to the first; changing that order changes the children a
        // given seed produces.
        const float g1 = static_cast<float>(normalRandom(rng));
        const float g2 = static_cast<float>(normalRandom(rng));
        const float g3 = static_cast<float>(normalRandom(rng));
        const float d[3] = {sigma[0] * g3, sigma[1] * g2, sigma[2] * g1};
        for (int r = 0; r < 3; ++r) {
            // The offset d is in the parent's axes; the row-major R turns it into world space
            // before it is added to the centre.
            dst.means[3 * child + r] = mu[r] + (R[3 * r] * d[0] + R[3 * r + 1] * d[1] + R[3 * r + 2] * d[2]);
            dst.scales[3 * child + r] = std::log(sigma[r] / 1.6f);
        }
    }
}

// Writes the two children of parent i of src into dst at j and j + 1.
using ChildWriter = void (*)(const HostSplats& src, size_t parent, HostSplats& dst, size_t j, uint64_t& rng);

// Writes the two halves of a parent into dst at j and j + 1: its longest
// axis shortened by 1.6, one child each side of its centre where the two
// keep the parent's spread along that axis; the other axes as they were.
void halveAlongLongestAxis(const HostSplats& src, size_t parent, HostSplats& dst, size_t j, uint64_t&) {
    const float* s = &src.scales[3 * parent];
    // Ties go to the lower axis, so a round splat is halved along axis 0.
    const int longest = s[0] >= s[1] && s[0] >= s[2] ? 0 : (s[1] >= s[2] ? 1 : 2);
    double rotation[9];
    unitQuaternionRotation(&src.quats[4 * parent], rotation);
    // Two children at ±a with deviation sigma / 1.6 keep the variance sigma²: a² = (1 - 1 / 1.6²) sigma².
    const float offset = std::sqrt(1.0f - 1.0f / (1.6f * 1.6f)) * std::exp(s[longest]);
    // For sigma = 1 the offset is about 0.781: each child's variance 0.391 plus the squared offset
    // 0.609 gives back 1.
    for (size_t child = j; child < j + 2; ++child) {
        copySplat(src, parent, dst, child);
        const float side = child == j ? offset : -offset;
        // Column `longest` of the row-major rotation is that axis's direction in world space. The
        // += relies on copySplat having put the parent's centre there first.
        for (int r = 0; r < 3; ++r) dst.means[3 * child + r] += side * static_cast<float>(rotation[3 * r + longest]);
        dst.scales[3 * child + longest] = s[longest] - std::log(1.6f);
    }
}

// Writes into grown the splats kept unsplit (in their order, with their
// moments), then the clones, then each split parent's two children; returns
// the new count.
size_t expand(const HostSplats& splats, const AdamMoments& moments, const std::vector<uint8_t>& clone,
              const std::vector<uint8_t>& split, ChildWriter children, HostSplats& grown, AdamMoments& grownMoments,
              uint64_t& rng) {
    const size_t n = static_cast<size_t>(splats.count);
    size_t added = 0;
    // A clone adds one splat, and a split also adds one net, since two children replace the
    // parent. Five splats with one clone and one split become 4 unsplit + 1 clone + 2 children =
    // 7.
    for (size_t i = 0; i < n; ++i) added += clone[i] + split[i];
    const size_t expanded = n + added;
    grown.shDegree = splats.shDegree;
    resizeSplats(grown, expanded);
    resizeMoments(grownMoments, expanded);
    size_t j = 0;
    for (size_t i = 0; i < n; ++i)
        if (!split[i]) {
            copySplat(splats, i, grown, j);
            copyMoments(moments, i, grownMoments, j);
            ++j;
        }
    // A clone starts exactly on its original, which stays in the first block. Only the original
    // carries its moments over.
    for (size_t i = 0; i < n; ++i)
        if (clone[i]) copySplat(splats, i, grown, j++);
    for (size_t i = 0; i < n; ++i)
        if (split[i]) {
            children(splats, i, grown, j, rng);
            j += 2;
        }
    return expanded;
}

// d / sceneScale for a splat d beyond the centre, at least 1 (1 when the
// rules do not go by distance).
float distanceFactor(const HostSplats& splats, size_t i, const DensifyParams& p) {
    if (!p.byDistance) return 1.0f;
    const float* m = &splats.means[3 * i];
    const float dx = m[0] - p.center[0], dy = m[1] - p.center[1], dz = m[2] - p.center[2];
    // With sceneScale 2, a splat 10 from the centre gets 5, and one at distance 1 gets 1.
    // sceneScale must not be zero.
    return std::max(1.0f, std::sqrt(dx * dx + dy * dy + dz * dz) / p.sceneScale);
}

}  // namespace

bool oversizedSplat(const HostSplats& splats, size_t i, const DensifyParams& params) {
    return splatSize(splats, i) > params.largeSplatFraction * params.sceneScale * distanceFactor(splats, i, params);
}

uint64_t shrinkOversized(HostSplats& splats, const DensifyParams& params, float share) {
    uint64_t shrunk = 0;
    for (size_t i = 0; i < static_cast<size_t>(splats.count); ++i) {
        // With share 0.95, largeSplatFraction 0.1, sceneScale 2 and factor 1 the limit is 0.19,
        // just under the 0.2 oversizedSplat tests against. It must be positive, because its log is
        // taken.
        const float limit = share * params.largeSplatFraction * params.sceneScale * distanceFactor(splats, i, params);
        if (limitScales(splats, i, std::log(limit))) ++shrunk;
    }
    return shrunk;
}

DensifyResult densifyVanilla(HostSplats& splats, AdamMoments& moments, const std::vector<float>& gradSum,
                             const std::vector<float>& gradHits, const std::vector<float>& maxScreen,
                             const DensifyParams& params, uint64_t& rng) {
    const size_t n = static_cast<size_t>(splats.count);
    // An index past the end of maxScreen reads as 0, so an empty vector turns the on-screen rules
    // off.
    auto screen = [&](size_t i) { return i < maxScreen.size() ? maxScreen[i] : 0.0f; };
    std::vector<float> meanGrad(n);
    std::vector<size_t> candidates;
    for (size_t i = 0; i < n; ++i) {
        meanGrad[i] = meanGradient(gradSum[i], gradHits[i]);
        if (meanGrad[i] > params.gradThreshold) candidates.push_back(i);
    }
    if (params.cap != 0) {
        // Each candidate adds exactly one splat whether cloned or split, so room counts
        // candidates: 90 splats under a cap of 100 leave 10. At or above the cap nothing grows,
        // but pruning below still runs. Splats about to be pruned free no room in this pass.
        const uint64_t room = n < params.cap ? params.cap - n : 0;
        if (room < candidates.size()) {
            // Only the `room` steepest gradients need to be in front. Their order does not matter
            // afterwards, because they become flags and expand walks those by index.
            std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(room),
                              candidates.end(), [&](size_t a, size_t b) { return meanGrad[a] > meanGrad[b]; });
            candidates.resize(room);
        }
    }

    DensifyResult result;
    std::vector<uint8_t> clone(n, 0), split(n, 0);
    const float cloneLimit = params.percentDense * params.sceneScale;
    for (size_t i : candidates) {
        const bool wideOnScreen = params.splitScreenFraction > 0 && screen(i) > params.splitScreenFraction;
        // Small splats are cloned to fill a gap, large ones are split. A splat that covers too
        // much of the image is split even when its world size is under the limit.
        if (splatSize(splats, i) <= cloneLimit * distanceFactor(splats, i, params) && !wideOnScreen) {
            clone[i] = 1;
            ++result.cloned;
        } else {
            split[i] = 1;
            ++result.split;
        }
    }

    HostSplats grown;
    AdamMoments grownMoments;
    const size_t expanded = expand(splats, moments, clone, split, splitInto, grown, grownMoments, rng);

    const float largeLimit = params.largeSplatFraction * params.sceneScale;
    // The splats kept unsplit come first in grown, in their order; clones and
    // children were not seen on screen yet.
    std::vector<float> grownScreen(expanded, 0.0f);
    // This walk must match the first loop of expand, or screen radii would be attached to the
    // wrong splats.
    for (size_t i = 0, at = 0; i < n; ++i)
        if (!split[i]) grownScreen[at++] = screen(i);
    std::vector<uint8_t> keep(expanded, 1);
    for (size_t k = 0; k < expanded; ++k) {
        const bool transparent = params.minOpacity > sigmoid(grown.opacity[k]);
        const bool largeOnScreen = params.largeScreenFraction > 0 && grownScreen[k] > params.largeScreenFraction;
        // The on-screen limit prunes only with pruneLarge set, while the opacity test applies
        // regardless. Fresh clones and children are tested too, by opacity and world size.
        const bool large =
            params.pruneLarge && (splatSize(grown, k) > largeLimit * distanceFactor(grown, k, params) || largeOnScreen);
        if (transparent || large) {
            keep[k] = 0;
            ++result.pruned;
        }
    }

    // Each dropped splat was counted once even if both tests hit, so the difference is the exact
    // number kept. The survivors are copied back from grown, which is a separate set, so resizing
    // the destination first loses nothing.
    const size_t kept = expanded - static_cast<size_t>(result.pruned);
    resizeSplats(splats, kept);
    resizeMoments(moments, kept);
    size_t out = 0;
    for (size_t k = 0; k < expanded; ++k)
        if (keep[k]) {
            copySplat(grown, k, splats, out);
            copyMoments(grownMoments, k, moments, out);
            ++out;
        }
    return result;
}

// Takes the same route as densifyVanilla but without clones or pruning. The halves are placed by
// calculation, so rng is passed through expand without being advanced.
uint64_t splitInHalves(HostSplats& splats, AdamMoments& moments, const std::vector<float>& score, float above,
                       uint64_t cap, uint64_t& rng) {
    const size_t n = static_cast<size_t>(splats.count);
    std::vector<size_t> chosen;
    // Splats without a score are never split.
    for (size_t i = 0; i < n && i < score.size(); ++i)
        if (score[i] > above) chosen.push_back(i);
    if (cap != 0) {
        const size_t room = n < cap ? static_cast<size_t>(cap - n) : 0;
        if (room < chosen.size()) {
            std::partial_sort(chosen.begin(), chosen.begin() + static_cast<std::ptrdiff_t>(room), chosen.end(),
                              [&](size_t a, size_t b) { return score[a] > score[b]; });
            chosen.resize(room);
        }
    }
    // Leaves before any copying, so splats and moments stay untouched when nothing qualifies or
    // the cap leaves no room.
    if (chosen.empty()) return 0;
    std::vector<uint8_t> none(n, 0), split(n, 0);
    for (size_t i : chosen) split[i] = 1;
    HostSplats grown;
    AdamMoments grownMoments;
    expand(splats, moments, none, split, halveAlongLongestAxis, grown, grownMoments, rng);
    splats = std::move(grown);
    moments = std::move(grownMoments);
    return chosen.size();
}

void resetOpacity(HostSplats& splats, AdamMoments& moments, float x) {
    const float a = clampedLogit(x);
    // Taking the minimum in logit space only ever lowers an opacity; splats already fainter keep
    // theirs.
    for (float& o : splats.opacity) o = std::min(a, o);
    // Group 3 is the opacity. Leftover moments would keep pushing the values along their direction
    // from before the reset.
    std::fill(moments.m[3].begin(), moments.m[3].end(), 0.0f);
    std::fill(moments.v[3].begin(), moments.v[3].end(), 0.0f);
}

}  // namespace vexa::gs

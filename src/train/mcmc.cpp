/*
 * Keeps an MCMC run's splats useful by rewriting the host arrays and their Adam moments together.
 * The retire functions only write an opacity of kRetiredLogit; mcmcRelocate then finds every splat
 * under kDeadOpacity and overwrites it with a copy of a live one, while mcmcAdd appends copies at
 * the end. Both draw sources through listWeights and sampleByWeight and take the new opacity and
 * size from splitRule. Opacities are read before anything is written, so each rule rests on the
 * source's earlier state.
 */
#include "train/mcmc.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "train/random.h"
#include "train/splat_edit.h"

namespace vexa::gs {

namespace {

constexpr float kDeadOpacity = 0.005f;
// An opacity logit far below the dead threshold.
constexpr float kRetiredLogit = -20.0f;
constexpr float kMaxLogit = 13.802318f;

// Weights of the candidates `list` (splat indices): the given weights' positive
// part, or the opacities when those are unusable.
std::vector<float> listWeights(const std::vector<size_t>& list, const std::vector<float>& sigma,
                               const std::vector<float>* weights) {
    // std::max returns 0 for a NaN weight, so that splat just gets no share; an infinite weight or
    // a total of zero switches the whole list to opacities.
    std::vector<float> w(list.size());
    bool finite = true;
    double sum = 0;
    for (size_t j = 0; j < list.size(); ++j) {
        w[j] = weights ? std::max(0.0f, (*weights)[list[j]]) : sigma[list[j]];
        if (!std::isfinite(w[j])) finite = false;
        sum += w[j];
    }
    if (!finite || !(sum > 0))
        for (size_t j = 0; j < list.size(); ++j) w[j] = sigma[list[j]];
    return w;
}

std::vector<float> opacities(const HostSplats& splats) {
    std::vector<float> sigma(static_cast<size_t>(splats.count));
    for (size_t i = 0; i < sigma.size(); ++i) sigma[i] = sigmoid(splats.opacity[i]);
    return sigma;
}

// Copies position, rotation and colour of s to d and gives d the shared
// opacity and the shrunk scales.
void placeCopy(HostSplats& splats, size_t s, size_t d, const SplitRule& rule) {
    for (size_t g : {size_t(0), size_t(2), size_t(4), size_t(5)}) {
        const size_t k = kGroupFloats[g];
        std::copy_n(splats.group(g).begin() + s * k, k, splats.group(g).begin() + d * k);
    }
    // Scales are logarithms, so adding the shift multiplies the size.
    for (int c = 0; c < 3; ++c) splats.scales[3 * d + c] = splats.scales[3 * s + c] + rule.logScaleShift;
    splats.opacity[d] = rule.logit;
}

void applyToSource(HostSplats& splats, size_t s, const SplitRule& rule) {
    splats.opacity[s] = rule.logit;
    for (int c = 0; c < 3; ++c) splats.scales[3 * s + c] += rule.logScaleShift;
}

}  // namespace

// Solves 1 - (1 - p)^copies = sigma, so that the stacked copies together cover as much as one
// splat of opacity sigma. For sigma 0.75 and 2 copies, p is 0.5 and the logit 0; x is 0.5, giving
// a scale ratio of 0.707 and a shift of about -0.347.
SplitRule splitRule(float sigma, int copies) {
    const float c = static_cast<float>(copies);
    const float p = 1.0f - std::pow(std::max(1e-6f, 1.0f - sigma), 1.0f / c);
    const float q = std::max(p, 1e-6f);
    SplitRule rule;
    rule.logit = q > 0.999999f ? kMaxLogit : std::log(q / (1.0f - q));
    const float x = p / std::max(1e-6f, c * q);
    // While p is at least 1e-6, x is 1 / copies, so the floor of sqrt(0.05) takes over beyond 20
    // copies and stops a heavily drawn source from shrinking further.
    const float ratio = x < 0.05f ? 0.2236068f : (x > 1.0f ? 1.0f : std::sqrt(x));
    rule.logScaleShift = std::log(ratio);
    return rule;
}

std::vector<float> samplingWeights(const HostSplats& splats, const std::vector<float>& gradSum,
                                   const std::vector<float>& gradHits) {
    const size_t n = static_cast<size_t>(splats.count);
    std::vector<float> mean(n);
    float maxMean = 0;
    for (size_t i = 0; i < n; ++i) {
        mean[i] = gradHits[i] >= 1.0f ? gradSum[i] / gradHits[i] : gradSum[i];
        if (mean[i] > maxMean) maxMean = mean[i];
    }
    std::vector<float> weights(n);
    for (size_t i = 0; i < n; ++i) weights[i] = sigmoid(splats.opacity[i]) * mean[i] / std::max(1e-12f, maxMean);
    return weights;
}

std::vector<uint64_t> sampleByWeight(const std::vector<float>& weights, size_t k, uint64_t& rng) {
    const size_t n = weights.size();
    if (n == 0) return {};
    std::vector<double> prefix(n);
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        sum += weights[i] >= 0 ? weights[i] : 0.0;
        prefix[i] = sum;
    }
    if (!(sum > 0)) return {};
    std::vector<uint64_t> drawn;
    drawn.reserve(k);
    for (size_t d = 0; d < k; ++d) {
        const double t = uniform01(rng) * sum;
        // The first running total above t wins, which passes over entries of zero weight: weights
        // 1, 0, 3 give totals 1, 1, 4, and t = 1 selects index 2. The end case covers t rounding
        // up to the full sum.
        const auto it = std::upper_bound(prefix.begin(), prefix.end(), t);
        drawn.push_back(it == prefix.end() ? n - 1 : static_cast<uint64_t>(it - prefix.begin()));
    }
    return drawn;
}

uint64_t mcmcRelocate(HostSplats& splats, AdamMoments& moments, const std::vector<float>* weights, uint64_t& rng) {
    const std::vector<float> sigma = opacities(splats);
    std::vector<size_t> dead, alive;
    for (size_t i = 0; i < sigma.size(); ++i) (sigma[i] < kDeadOpacity ? dead : alive).push_back(i);
    if (dead.empty() || alive.empty()) return 0;

    const std::vector<float> w = listWeights(alive, sigma, weights);
    const std::vector<uint64_t> drawn = sampleByWeight(w, dead.size(), rng);
    if (drawn.size() != dead.size()) return 0;

    std::map<size_t, int> copies;
    for (uint64_t j : drawn) ++copies[alive[j]];
    for (auto& [s, c] : copies) c = std::clamp(c, 1, 51);

    // Copies go first because placeCopy reads the source's scales; shrinking the source earlier
    // would apply the shift twice to its copies. Dead and alive are disjoint, so no copy
    // overwrites a source.
    for (size_t k = 0; k < dead.size(); ++k) {
        const size_t s = alive[drawn[k]];
        placeCopy(splats, s, dead[k], splitRule(sigma[s], copies[s]));
    }
    for (const auto& [s, c] : copies) applyToSource(splats, s, splitRule(sigma[s], c));
    // The old moments describe parameters that have just been replaced or rescaled, and would push
    // them in a stale direction.
    for (size_t d : dead) clearMoments(moments, d);
    for (const auto& [s, c] : copies) clearMoments(moments, s);
    return dead.size();
}

uint64_t retireOversized(HostSplats& splats, const DensifyParams& params) {
    uint64_t retired = 0;
    for (size_t i = 0; i < splats.count; ++i)
        if (oversizedSplat(splats, i, params)) {
            retireSplat(splats, i);
            ++retired;
        }
    return retired;
}

uint64_t retireUnseen(HostSplats& splats, const std::vector<float>& weights, float minWeight) {
    uint64_t retired = 0;
    // Splats already retired are skipped, so the result counts only new ones; indices past the end
    // of weights are left alone.
    for (size_t i = 0; i < splats.count && i < weights.size(); ++i)
        if (weights[i] < minWeight && splats.opacity[i] > kRetiredLogit) {
            retireSplat(splats, i);
            ++retired;
        }
    return retired;
}

bool retiredSplat(const HostSplats& splats, size_t i) { return splats.opacity[i] <= kRetiredLogit; }

void retireSplat(HostSplats& splats, size_t i) { splats.opacity[i] = kRetiredLogit; }

// A halved splat takes one extra place. With 10 splats, 5 of them to halve and a budget of 12,
// room is 2 and 3 of the kept ones must go, leaving 7 + 5 = 12. Splats due for halving are never
// removed here. weights needs an entry for every splat.
size_t makeRoomForHalves(HostSplats& splats, AdamMoments& moments, std::vector<float>& score, float above,
                         const std::vector<float>& weights, uint64_t budget) {
    const size_t n = static_cast<size_t>(splats.count);
    std::vector<size_t> kept;
    for (size_t i = 0; i < n; ++i)
        if (!(i < score.size() && score[i] > above)) kept.push_back(i);
    const size_t halved = n - kept.size();
    const size_t room = budget > n ? static_cast<size_t>(budget - n) : 0;
    const size_t freed = std::min(halved > room ? halved - room : 0, kept.size());
    if (freed == 0) return 0;
    const auto least = [&](size_t a, size_t b) { return weights[a] < weights[b]; };
    // A partial ordering is enough: the freed smallest weights land in front. The early return
    // above keeps freed - 1 from wrapping.
    std::nth_element(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(freed - 1), kept.end(), least);
    std::vector<uint8_t> gone(n, 0);
    for (size_t k = 0; k < freed; ++k) gone[kept[k]] = 1;
    keepSplats(splats, &moments, [&](size_t i) { return !gone[i]; });
    // Compacts score in place to match the surviving splats, which relies on keepSplats preserving
    // their order.
    size_t j = 0;
    for (size_t i = 0; i < score.size() && i < n; ++i)
        if (!gone[i]) score[j++] = score[i];
    score.resize(j);
    return freed;
}

uint64_t mcmcAdd(HostSplats& splats, AdamMoments& moments, uint64_t target, const std::vector<float>* weights,
                 uint64_t& rng) {
    const uint64_t n = splats.count;
    if (n >= target) return n;
    const size_t need = static_cast<size_t>(target - n);
    const std::vector<float> sigma = opacities(splats);
    std::vector<size_t> all(static_cast<size_t>(n));
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    std::vector<float> w = listWeights(all, sigma, weights);
    for (float& x : w) x = std::max(x, 1e-8f);
    const std::vector<uint64_t> drawn = sampleByWeight(w, need, rng);
    if (drawn.size() != need) return n;

    resizeSplats(splats, static_cast<size_t>(target));
    resizeMoments(moments, static_cast<size_t>(target));
    std::map<size_t, int> copies;
    for (uint64_t s : drawn) ++copies[s];
    std::map<size_t, SplitRule> rules;
    // The extra one counts the source itself, which stays beside its copies: one draw means two
    // splats sharing the opacity.
    for (const auto& [s, c] : copies) rules[s] = splitRule(sigma[s], std::clamp(c, 1, 51) + 1);
    for (size_t k = 0; k < need; ++k) placeCopy(splats, drawn[k], static_cast<size_t>(n) + k, rules[drawn[k]]);
    for (const auto& [s, rule] : rules) {
        applyToSource(splats, s, rule);
        clearMoments(moments, s);
    }
    return target;
}

}  // namespace vexa::gs

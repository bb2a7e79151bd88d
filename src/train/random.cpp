/*
 * Supplies repeatable random numbers: every draw advances the caller's state, so the same seed and
 * call order give the same values.
 */
#include "train/random.h"

#include <algorithm>
#include <cmath>

namespace vexa::gs {

uint64_t splitMix64(uint64_t& state) {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double uniform01(uint64_t& state) { return static_cast<double>(splitMix64(state) >> 11) * 0x1.0p-53; }

double normalRandom(uint64_t& state) {
    const double u1 = uniform01(state);
    const double u2 = uniform01(state);
    constexpr double kTwoPi = 6.283185307179586476925;
    // The floor keeps the logarithm finite when u1 is exactly 0.
    return std::sqrt(-2.0 * std::log(std::max(1e-300, u1))) * std::cos(kTwoPi * u2);
}

}  // namespace vexa::gs

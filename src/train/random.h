// The random streams of the training code (SplitMix64).
#pragma once

#include <cstdint>

namespace vexa::gs {

// Advances `state` by one SplitMix64 step and returns the mixed value.
uint64_t splitMix64(uint64_t& state);
// A double in [0, 1) from the top 53 bits of one step.
double uniform01(uint64_t& state);
// A standard normal number by Box–Muller (two steps; the second value of the
// pair is not produced).
double normalRandom(uint64_t& state);

}  // namespace vexa::gs

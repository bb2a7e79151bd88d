// The lane layout of the radix kernels: each lane counts its run's digits into
// its own column of laneCounts. Needs keysIn and the RadixPush block declared
// first.
#include "block_lanes.glsl"

shared uint laneCounts[256 * LANES];  // [digit * LANES + lane]

uint digitOf(uint key) { return (key >> pc.shift) & ((1u << pc.bits) - 1u); }

uint digitCount() { return 1u << pc.bits; }

void countRun(uvec2 run, uint t) {
    for (uint d = 0u; d < digitCount(); ++d) laneCounts[d * LANES + t] = 0u;
    for (uint i = run.x; i < run.y; ++i) laneCounts[digitOf(keysIn[i]) * LANES + t] += 1u;
}

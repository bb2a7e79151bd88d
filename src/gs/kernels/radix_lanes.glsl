// The lane layout of the radix kernels, for CPU devices: one group of LANES
// invocations takes a 1024-key block, each lane a contiguous run of it, and
// counts the run's digits into its own column of laneCounts. Needs keysIn and
// the RadixPush block declared first.
const uint kRun = 1024u / LANES;

shared uint laneCounts[256 * LANES];  // [digit * LANES + lane]

uint digitOf(uint key) { return (key >> pc.shift) & ((1u << pc.bits) - 1u); }

uint digitCount() { return 1u << pc.bits; }

// [first, end) of lane t's run of block g.
uvec2 laneRun(uint g, uint t) {
    uint first = g * 1024u + t * kRun;
    return uvec2(first, clamp(pc.n, first, first + kRun));
}

void countRun(uvec2 run, uint t) {
    for (uint d = 0u; d < digitCount(); ++d) laneCounts[d * LANES + t] = 0u;
    for (uint i = run.x; i < run.y; ++i) laneCounts[digitOf(keysIn[i]) * LANES + t] += 1u;
}

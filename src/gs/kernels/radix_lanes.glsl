// The lane layout of the radix kernels: the n keys split into pc.blocks groups
// of LANES equal contiguous runs, one a lane; each lane counts its run's digits
// into its own column of laneCounts, and the histogram holds a column a run.
// Needs keysIn and the RadixPush block declared first.

shared uint laneCounts[256 * LANES];  // [digit * LANES + lane]

uint digitOf(uint key) { return (key >> pc.shift) & ((1u << pc.bits) - 1u); }

uint digitCount() { return 1u << pc.bits; }

void countRun(uvec2 run, uint t) {
    for (uint d = 0u; d < digitCount(); ++d) laneCounts[d * LANES + t] = 0u;
    for (uint i = run.x; i < run.y; ++i) laneCounts[digitOf(keysIn[i]) * LANES + t] += 1u;
}

uint runCount() { return pc.blocks * LANES; }

// [first, end) of lane t's run in group g.
uvec2 groupRun(uint g, uint t) {
    uint runs = runCount();
    uint len = (pc.n + runs - 1u) / runs;
    uint first = min((g * LANES + t) * len, pc.n);
    return uvec2(first, min(first + len, pc.n));
}

// The lane layout of the radix kernels: the n keys split into pc.blocks groups
// of LANES equal contiguous runs, one a lane; each lane counts its run's digits
// into its own column of laneCounts, and the histogram holds a column a run.
// Runs start at multiples of four and are read four keys at a time (one access
// where four cost four lane loops on CPU drivers), so keys and values are
// declared as uvec4 arrays: the last quad may reach past n, never past the
// buffer (buffers come in whole 16-byte units).
// Needs keysIn4 and the RadixPush block declared first.

shared uint laneCounts[256 * LANES];  // [digit * LANES + lane]

uint digitOf(uint key) { return (key >> pc.shift) & ((1u << pc.bits) - 1u); }

uint digitCount() { return 1u << pc.bits; }

void countRun(uvec2 run, uint t) {
    for (uint d = 0u; d < digitCount(); ++d) laneCounts[d * LANES + t] = 0u;
    for (uint i = run.x; i < run.y; i += 4u) {
        uvec4 k = keysIn4[i >> 2u];
        for (uint c = 0u; c < 4u; ++c)
            if (i + c < run.y) laneCounts[digitOf(k[c]) * LANES + t] += 1u;
    }
}

uint runCount() { return pc.blocks * LANES; }

// [first, end) of lane t's run in group g.
uvec2 groupRun(uint g, uint t) {
    uint runs = runCount();
    uint len = ((pc.n + runs - 1u) / runs + 3u) & ~3u;
    uint first = min((g * LANES + t) * len, pc.n);
    return uvec2(first, min(first + len, pc.n));
}

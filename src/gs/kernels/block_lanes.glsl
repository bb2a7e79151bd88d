// The lane layout of the kernels that work in 1024-element blocks, for CPU
// devices: one group of LANES invocations takes a block, each lane a
// contiguous run of it.
const uint kRun = 1024u / LANES;

// [first, end) of lane t's run of block g, of n elements in all.
uvec2 laneRun(uint g, uint t, uint n) {
    uint first = g * 1024u + t * kRun;
    return uvec2(first, clamp(n, first, first + kRun));
}

// [first, end) of lane t's run when one group takes all n elements.
uvec2 wholeRun(uint t, uint n) {
    uint len = (n + LANES - 1u) / LANES;
    uint first = min(t * len, n);
    return uvec2(first, min(first + len, n));
}

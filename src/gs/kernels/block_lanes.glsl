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

// Exclusive scan in place of buf over the runs of one group's lanes (lane t's
// is RUN; the runs follow each other in lane order); TOTAL gets the sum of
// all of them. Needs shared uint runSums[LANES].
#define SCAN_RUNS(buf, RUN, t, TOTAL)                                    \
    {                                                                    \
        uvec2 run_ = (RUN);                                              \
        uint sum_ = 0u;                                                  \
        for (uint i_ = run_.x; i_ < run_.y; ++i_) sum_ += buf[i_];       \
        runSums[t] = sum_;                                               \
        barrier();                                                       \
        uint running_ = 0u;                                              \
        TOTAL = 0u;                                                      \
        for (uint l_ = 0u; l_ < LANES; ++l_) {                           \
            if (l_ < t) running_ += runSums[l_];                         \
            TOTAL += runSums[l_];                                        \
        }                                                                \
        for (uint i_ = run_.x; i_ < run_.y; ++i_) {                      \
            uint v_ = buf[i_];                                           \
            buf[i_] = running_;                                          \
            running_ += v_;                                              \
        }                                                                \
    }

// The lane layout of the kernels that work in 1024-element blocks, for CPU
// devices: one group of LANES invocations takes a block, each lane a
// contiguous run of it.
const uint kRun = 1024u / LANES;

// [first, end) of lane t's run of block g, of n elements in all.
uvec2 laneRun(uint g, uint t, uint n) {
    uint first = g * 1024u + t * kRun;
    return uvec2(first, clamp(n, first, first + kRun));
}

// [first, end) of lane t's run when one group takes all n elements; runs
// start at multiples of four.
uvec2 wholeRun(uint t, uint n) {
    uint len = ((n + LANES - 1u) / LANES + 3u) & ~3u;
    uint first = min(t * len, n);
    return uvec2(first, min(first + len, n));
}

// Which of the four values from i on lie before end, as 0 or 1.
uvec4 quadInside(uint i, uint end) { return uvec4(lessThan(uvec4(i) + uvec4(0u, 1u, 2u, 3u), uvec4(end))); }

// Exclusive scan in place of the values buf4 (a uvec4 array) holds, over the
// runs of one group's lanes (lane t's is RUN, from a multiple of four; the
// runs follow each other in lane order), read and written four at a time
// (one access where four cost four lane loops on CPU drivers; values past
// the last run in its last quad are written back unchanged). TOTAL gets the
// sum of all runs. Needs shared uint runSums[LANES].
#define SCAN_RUNS(buf4, RUN, t, TOTAL)                                   \
    {                                                                    \
        uvec2 run_ = (RUN);                                              \
        uint sum_ = 0u;                                                  \
        for (uint i_ = run_.x; i_ < run_.y; i_ += 4u) {                  \
            uvec4 v_ = buf4[i_ >> 2u] * quadInside(i_, run_.y);          \
            sum_ += v_.x + v_.y + v_.z + v_.w;                           \
        }                                                                \
        runSums[t] = sum_;                                               \
        barrier();                                                       \
        uint running_ = 0u;                                              \
        TOTAL = 0u;                                                      \
        for (uint l_ = 0u; l_ < LANES; ++l_) {                           \
            if (l_ < t) running_ += runSums[l_];                         \
            TOTAL += runSums[l_];                                        \
        }                                                                \
        for (uint i_ = run_.x; i_ < run_.y; i_ += 4u) {                  \
            uvec4 v_ = buf4[i_ >> 2u];                                   \
            uvec4 in_ = quadInside(i_, run_.y);                          \
            uvec4 out_;                                                  \
            out_.x = running_;                                           \
            out_.y = out_.x + v_.x * in_.x;                              \
            out_.z = out_.y + v_.y * in_.y;                              \
            out_.w = out_.z + v_.z * in_.z;                              \
            running_ = out_.w + v_.w * in_.w;                            \
            buf4[i_ >> 2u] = mix(v_, out_, bvec4(in_));                  \
        }                                                                \
    }

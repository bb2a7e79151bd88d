#version 450
// Stable radix sort of all n pairs by one group of LANES invocations, every
// pass in one dispatch (for small inputs on CPU devices, where a dispatch costs
// more than sorting a few thousand pairs). Passes go from (keys, values) to
// (keysTmp, valuesTmp) and back; in each, every lane counts the digits of its
// contiguous run, the counts become write cursors in (digit, lane) order, and
// every lane writes its run in order.
#include "common.glsl"
#include "push_blocks.h"
layout(local_size_x = LANES, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) coherent buffer Keys { uint keys[]; };
layout(std430, binding = 1) coherent buffer Values { uint values[]; };
layout(std430, binding = 2) coherent buffer KeysTmp { uint keysTmp[]; };
layout(std430, binding = 3) coherent buffer ValuesTmp { uint valuesTmp[]; };
PUSH_BLOCK(WholeSortPush);

#include "block_lanes.glsl"

shared uint laneCounts[512 * LANES];  // digits of up to 9 bits  // [digit * LANES + lane]
shared uint chunkSums[LANES];

// Turns the counts into exclusive cursors: lane t takes a chunk of digits,
// starting from the totals of the chunks before it.
void countsToCursors(uint t, uint digits) {
    uint per = (digits + LANES - 1u) / LANES;
    uint first = min(t * per, digits), end = min(first + per, digits);
    uint s = 0u;
    for (uint d = first; d < end; ++d)
        for (uint l = 0u; l < LANES; ++l) s += laneCounts[d * LANES + l];
    chunkSums[t] = s;
    barrier();
    uint cursor = 0u;
    for (uint l = 0u; l < t; ++l) cursor += chunkSums[l];
    for (uint d = first; d < end; ++d)
        for (uint l = 0u; l < LANES; ++l) {
            uint c = laneCounts[d * LANES + l];
            laneCounts[d * LANES + l] = cursor;
            cursor += c;
        }
    barrier();
}

// One pass from (KIN, VIN) to (KOUT, VOUT) by the digit at `shift`. The run
// loops take four elements an iteration: lavapipe ends a shader after 65535
// loop iterations in all, and this keeps every pass of a large input within it.
#define COUNT_ONE(KIN, i) laneCounts[((KIN[i] >> shift) & mask) * LANES + t] += 1u;
#define SCATTER_ONE(KIN, VIN, KOUT, VOUT, i)                                     \
    {                                                                            \
        uint key = KIN[i];                                                       \
        uint slot = ((key >> shift) & mask) * LANES + t;                         \
        uint dst = laneCounts[slot];                                             \
        laneCounts[slot] = dst + 1u;                                             \
        KOUT[dst] = key;                                                         \
        VOUT[dst] = VIN[i];                                                      \
    }
#define SORT_PASS(NAME, KIN, VIN, KOUT, VOUT)                                    \
    void NAME(uvec2 run, uint t, uint shift, uint mask) {                        \
        for (uint d = 0u; d <= mask; ++d) laneCounts[d * LANES + t] = 0u;        \
        uint i = run.x;                                                          \
        for (; i + 4u <= run.y; i += 4u) {                                       \
            COUNT_ONE(KIN, i) COUNT_ONE(KIN, i + 1u)                             \
            COUNT_ONE(KIN, i + 2u) COUNT_ONE(KIN, i + 3u)                        \
        }                                                                        \
        for (; i < run.y; ++i) COUNT_ONE(KIN, i)                                 \
        barrier();                                                               \
        countsToCursors(t, mask + 1u);                                           \
        i = run.x;                                                               \
        for (; i + 4u <= run.y; i += 4u) {                                       \
            SCATTER_ONE(KIN, VIN, KOUT, VOUT, i)                                 \
            SCATTER_ONE(KIN, VIN, KOUT, VOUT, i + 1u)                            \
            SCATTER_ONE(KIN, VIN, KOUT, VOUT, i + 2u)                            \
            SCATTER_ONE(KIN, VIN, KOUT, VOUT, i + 3u)                            \
        }                                                                        \
        for (; i < run.y; ++i) SCATTER_ONE(KIN, VIN, KOUT, VOUT, i)              \
        memoryBarrierBuffer();                                                   \
        barrier();                                                               \
    }

SORT_PASS(passForth, keys, values, keysTmp, valuesTmp)
SORT_PASS(passBack, keysTmp, valuesTmp, keys, values)

void main() {
    uint t = gl_LocalInvocationIndex;
    uvec2 run = wholeRun(t, pc.n);
    for (uint p = 0u; p < pc.passes; ++p) {
        uint shift = p * pc.width;
        uint mask = (1u << min(pc.width, pc.bits - shift)) - 1u;
        if ((p & 1u) == 0u) passForth(run, t, shift, mask);
        else passBack(run, t, shift, mask);
    }
}

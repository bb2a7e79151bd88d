#version 450
// Per-block counts of one digit of pc.bits bits (at most 8), stored
// digit-major: hist[d * blocks + block]. With LANES, one group of LANES
// invocations takes a block of about n / blocks keys (radix_lanes.glsl) and
// every lane stores the counts of its own run: hist[d * blocks * LANES + run].
// With SCAN as well, the last group to finish scans the whole histogram (a
// scan dispatch fewer; groupsDone starts at zero and is left at zero).
#include "common.glsl"
#include "push_blocks.h"
#ifdef LANES
layout(local_size_x = LANES, local_size_y = 1, local_size_z = 1) in;
#else
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
#endif

#ifdef LANES
layout(std430, binding = 0) readonly buffer KeysIn { uvec4 keysIn4[]; };
#else
layout(std430, binding = 0) readonly buffer KeysIn { uint keysIn[]; };
#endif
#if SCAN
layout(std430, binding = 1) coherent buffer Hist { uvec4 hist4[]; };  // whole 16-byte units
layout(std430, binding = 2) coherent buffer Done { uint groupsDone; };
#define HIST(i) hist4[(i) >> 2u][(i) & 3u]
#else
layout(std430, binding = 1) writeonly buffer Hist { uint hist[]; };
#define HIST(i) hist[i]
#endif
PUSH_BLOCK(RadixPush);

#ifdef LANES
#include "radix_lanes.glsl"
#if SCAN
#include "block_lanes.glsl"
shared uint runSums[LANES];
shared bool lastGroup;
#endif

void main() {
    uint g = groupIndex();
    uint t = gl_LocalInvocationIndex;
    if (g >= pc.blocks) return;  // the whole group
    countRun(groupRun(g, t), t);
    uint r = g * LANES + t;
    for (uint d = 0u; d < digitCount(); ++d) HIST(d * runCount() + r) = laneCounts[d * LANES + t];
#if SCAN
    memoryBarrierBuffer();
    barrier();
    if (t == 0u) lastGroup = atomicAdd(groupsDone, 1u) == pc.blocks - 1u;
    barrier();
    if (!lastGroup) return;
    memoryBarrierBuffer();
    uint total;
    SCAN_RUNS(hist4, wholeRun(t, digitCount() * runCount()), t, total)
    if (t == 0u) groupsDone = 0u;
#endif
}
#else
shared uint counters[256];

void main() {
    uint g = groupIndex();
    uint t = gl_LocalInvocationIndex;
    uint mask = (1u << pc.bits) - 1u;
    counters[t] = 0u;
    barrier();
    for (uint j = 0u; j < 4u; ++j) {
        uint i = g * 1024u + j * 256u + t;
        if (i < pc.n) atomicAdd(counters[(keysIn[i] >> pc.shift) & mask], 1u);
    }
    barrier();
    if (t <= mask && g < pc.blocks) hist[t * pc.blocks + g] = counters[t];
}
#endif

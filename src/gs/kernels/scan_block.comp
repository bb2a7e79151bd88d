#version 450
// Exclusive scan of one 1024-element block in place; the block total goes to sums.
// With LANES, one group of LANES invocations scans a block, each lane a
// contiguous run, from the sum of the runs before it. With WHOLE as well, the
// one group scans all n values (one dispatch for small inputs).
#include "common.glsl"
#include "push_blocks.h"
#ifdef LANES
layout(local_size_x = LANES, local_size_y = 1, local_size_z = 1) in;
#else
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
#endif

#ifdef LANES
layout(std430, binding = 0) buffer Data { uvec4 data4[]; };  // whole 16-byte units
#else
layout(std430, binding = 0) buffer Data { uint data[]; };
#endif
layout(std430, binding = 1) writeonly buffer Sums { uint sums[]; };
PUSH_BLOCK(CountPush);

#ifdef LANES
#include "block_lanes.glsl"

shared uint runSums[LANES];

void main() {
    uint t = gl_LocalInvocationIndex;
#ifdef WHOLE
    uint g = 0u;
    uvec2 run = wholeRun(t, pc.n);
#else
    uint g = groupIndex();
    if (g * 1024u >= pc.n) return;  // the whole group
    uvec2 run = laneRun(g, t, pc.n);
#endif
    uint total;
    SCAN_RUNS(data4, run, t, total)
    if (t == LANES - 1u) sums[g] = total;
}
#else
shared uint partial[256];

void main() {
    uint g = groupIndex();
    uint t = gl_LocalInvocationIndex;
    uint base = g * 1024u + 4u * t;
    uint v[4];
    uint s = 0u;
    for (uint j = 0u; j < 4u; ++j) {
        v[j] = (base + j < pc.n) ? data[base + j] : 0u;
        s += v[j];
    }
    partial[t] = s;
    barrier();
    for (uint offset = 1u; offset < 256u; offset <<= 1u) {
        uint x = partial[t];
        if (t >= offset) x += partial[t - offset];
        barrier();
        partial[t] = x;
        barrier();
    }
    uint inclusive = partial[t];
    uint total = partial[255];
    barrier();
    uint running = inclusive - s;
    for (uint j = 0u; j < 4u; ++j) {
        if (base + j < pc.n) data[base + j] = running;
        running += v[j];
    }
    if (t == 0u && g * 1024u < pc.n) sums[g] = total;
}
#endif

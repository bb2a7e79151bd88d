#version 450
// Stable scatter of one 1024-element block by a digit of pc.bits bits (at
// most 8): the block is sorted locally by splits of two bits at a time (four
// buckets, their counts packed as 16-bit halves, scanned together), then each
// element goes to its digit's scanned start plus its rank within the digit.
// With LANES, one group of LANES invocations takes a block of about
// n / blocks elements instead (radix_lanes.glsl): every lane starts from its
// run's scanned offsets, one a digit, and writes its run in order.
#include "common.glsl"
#include "push_blocks.h"
#ifdef LANES
layout(local_size_x = LANES, local_size_y = 1, local_size_z = 1) in;
#else
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
#endif

#ifdef LANES
layout(std430, binding = 0) readonly buffer KeysIn { uvec4 keysIn4[]; };
layout(std430, binding = 1) readonly buffer ValuesIn { uvec4 valuesIn4[]; };
#else
layout(std430, binding = 0) readonly buffer KeysIn { uint keysIn[]; };
layout(std430, binding = 1) readonly buffer ValuesIn { uint valuesIn[]; };
#endif
layout(std430, binding = 2) writeonly buffer KeysOut { uint keysOut[]; };
layout(std430, binding = 3) writeonly buffer ValuesOut { uint valuesOut[]; };
layout(std430, binding = 4) readonly buffer Hist { uint hist[]; };
PUSH_BLOCK(RadixPush);

#ifdef LANES
#include "radix_lanes.glsl"

void main() {
    uint g = groupIndex();
    uint t = gl_LocalInvocationIndex;
    if (g >= pc.blocks) return;  // the whole group
    uvec2 run = groupRun(g, t);
    uint r = g * LANES + t;
    for (uint d = 0u; d < digitCount(); ++d) laneCounts[d * LANES + t] = hist[d * runCount() + r];
    for (uint i = run.x; i < run.y; i += 4u) {
        uvec4 k = keysIn4[i >> 2u];
        uvec4 v = valuesIn4[i >> 2u];
        for (uint c = 0u; c < 4u; ++c) {
            if (i + c < run.y) {
                uint slot = digitOf(k[c]) * LANES + t;
                uint dst = laneCounts[slot];
                laneCounts[slot] = dst + 1u;
                keysOut[dst] = k[c];
                valuesOut[dst] = v[c];
            }
        }
    }
}
#else
shared uvec2 partial[256];
shared uint sharedKeys[1024];
shared uint sharedValues[1024];
shared uint digitStart[256];

uint digitOf(uint key) { return (key >> pc.shift) & ((1u << pc.bits) - 1u); }

// Bucket counts (b0 | b1 << 16, b2 | b3 << 16) of one element of bucket d.
uvec2 countOf(uint d) { return uvec2(d == 0u ? 1u : d == 1u ? 0x10000u : 0u, d == 2u ? 1u : d == 3u ? 0x10000u : 0u); }

uint bucketOf(uvec2 packed, uint d) {
    uint half_ = d < 2u ? packed.x : packed.y;
    return (d & 1u) == 0u ? half_ & 0xFFFFu : half_ >> 16u;
}

void main() {
    uint g = groupIndex();
    uint t = gl_LocalInvocationIndex;
    uint base = g * 1024u;
    uint count = pc.n > base ? min(1024u, pc.n - base) : 0u;

    uint key[4];
    uint val[4];
    for (uint j = 0u; j < 4u; ++j) {
        uint i = base + 4u * t + j;
        bool real = 4u * t + j < count;
        key[j] = real ? keysIn[i] : 0xFFFFFFFFu;
        val[j] = real ? valuesIn[i] : 0u;
    }

    for (uint b = 0u; b < pc.bits; b += 2u) {
        uint roundShift = pc.shift + b;
        uint roundMask = pc.bits - b >= 2u ? 3u : 1u;
        uint f[4];
        uvec2 own = uvec2(0u);
        for (uint j = 0u; j < 4u; ++j) {
            f[j] = (key[j] >> roundShift) & roundMask;
            own += countOf(f[j]);
        }
        partial[t] = own;
        barrier();
        for (uint offset = 1u; offset < 256u; offset <<= 1u) {
            uvec2 x = partial[t];
            if (t >= offset) x += partial[t - offset];
            barrier();
            partial[t] = x;
            barrier();
        }
        uvec2 before = partial[t] - own;
        uvec2 totals = partial[255];
        barrier();
        uint t0 = totals.x & 0xFFFFu, t1 = totals.x >> 16u, t2 = totals.y & 0xFFFFu;
        uvec4 start = uvec4(0u, t0, t0 + t1, t0 + t1 + t2);
        for (uint j = 0u; j < 4u; ++j) {
            uint d = f[j];
            uint dst = start[d] + bucketOf(before, d);
            before += countOf(d);
            sharedKeys[dst] = key[j];
            sharedValues[dst] = val[j];
        }
        barrier();
        for (uint j = 0u; j < 4u; ++j) {
            key[j] = sharedKeys[4u * t + j];
            val[j] = sharedValues[4u * t + j];
        }
        barrier();
    }

    for (uint j = 0u; j < 4u; ++j) {
        uint p = 4u * t + j;
        uint d = digitOf(key[j]);
        if (p == 0u || digitOf(sharedKeys[p - 1u]) != d) digitStart[d] = p;
    }
    barrier();

    for (uint j = 0u; j < 4u; ++j) {
        uint p = 4u * t + j;
        if (p < count) {
            uint d = digitOf(key[j]);
            uint dst = hist[d * pc.blocks + g] + (p - digitStart[d]);
            keysOut[dst] = key[j];
            valuesOut[dst] = val[j];
        }
    }
}
#endif

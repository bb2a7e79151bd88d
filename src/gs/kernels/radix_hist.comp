#version 450
// Per-block counts of one digit of pc.bits bits (at most 8), stored
// digit-major: hist[d * blocks + block].
#include "common.glsl"
#include "push_blocks.h"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer Keys { uint keys[]; };
layout(std430, binding = 1) writeonly buffer Hist { uint hist[]; };
PUSH_BLOCK(RadixPush);

shared uint counters[256];

void main() {
    uint g = groupIndex();
    uint t = gl_LocalInvocationIndex;
    uint mask = (1u << pc.bits) - 1u;
    counters[t] = 0u;
    barrier();
    for (uint j = 0u; j < 4u; ++j) {
        uint i = g * 1024u + j * 256u + t;
        if (i < pc.n) atomicAdd(counters[(keys[i] >> pc.shift) & mask], 1u);
    }
    barrier();
    if (t <= mask && g < pc.blocks) hist[t * pc.blocks + g] = counters[t];
}

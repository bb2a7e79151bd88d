#version 450
// Depth sort keys: the bit pattern of a visible splat's (positive) depth, all
// bits set for culled splats so they sort last.
#include "common.glsl"
#include "push_blocks.h"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer Depth { float depth[]; };
layout(std430, binding = 1) readonly buffer Valid { int valid[]; };
layout(std430, binding = 2) writeonly buffer Keys { uint keys[]; };
layout(std430, binding = 3) writeonly buffer Values { uint values[]; };
PUSH_BLOCK(CountPush);

void main() {
    uint i = globalIndex();
    if (i >= pc.n) return;
    keys[i] = valid[i] != 0 ? floatBitsToUint(depth[i]) : 0xFFFFFFFFu;
    values[i] = i;
}

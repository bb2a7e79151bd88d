#version 450
// Adds each block's prefix (from the scanned block sums) to its elements.
#include "common.glsl"
#include "push_blocks.h"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) buffer Data { uint data[]; };
layout(std430, binding = 1) readonly buffer Sums { uint sums[]; };
PUSH_BLOCK(CountPush);

void main() {
    uint i = globalIndex();
    if (i < pc.n) data[i] += sums[i / 1024u];
}

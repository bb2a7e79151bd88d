#version 450
// Ground-truth bytes (packed four to a word) to floats in [0, 1].
#include "common.glsl"
#include "push_blocks.h"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer Words { uint words[]; };
layout(std430, binding = 1) writeonly buffer Out { float outValues[]; };
PUSH_BLOCK(CountPush);

void main() {
    uint i = globalIndex();
    if (i >= pc.n) return;
    uint b = (words[i >> 2] >> (8u * (i & 3u))) & 255u;
    outValues[i] = float(b) * 0.003921569;
}

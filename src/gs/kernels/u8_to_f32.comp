#version 450
// Ground-truth bytes (packed four to a word) to floats in [0, 1], a word an
// invocation: one vec4 store for four floats. Buffers are whole multiples of
// 16 bytes, so the last word's four floats fit even where n is not a multiple
// of 4.
#include "common.glsl"
#include "push_blocks.h"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer Words { uint words[]; };
layout(std430, binding = 1) writeonly buffer Out { vec4 outQuads[]; };
PUSH_BLOCK(CountPush);

void main() {
    uint i = globalIndex();
    if (i >= (pc.n + 3u) / 4u) return;
    uint word = words[i];
    outQuads[i] = vec4(uvec4(word, word >> 8, word >> 16, word >> 24) & 255u) * 0.003921569;
}

#version 450
// SSIM of every value from its blurred statistics.
#include "common.glsl"
#include "push_blocks.h"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer Stack { float stack[]; };
layout(std430, binding = 1) writeonly buffer Map { float ssimMap[]; };
PUSH_BLOCK(CountPush);

const float C1 = 0.0001;
const float C2 = 0.0009;

void main() {
    uint i = globalIndex();
    if (i >= 3u * pc.n) return;
    uint c = i / pc.n, j = i - c * pc.n;
    float mx = stack[c * pc.n + j];
    float my = stack[(3u + c) * pc.n + j];
    float exx = stack[(6u + c) * pc.n + j];
    float eyy = stack[(9u + c) * pc.n + j];
    float exy = stack[(12u + c) * pc.n + j];
    float sxy = exy - mx * my;
    float sxx = exx - mx * mx;
    float syy = eyy - my * my;
    float ssim = ((2.0 * mx * my + C1) * (2.0 * sxy + C2)) / ((mx * mx + my * my + C1) * (sxx + syy + C2));
    ssimMap[3u * j + c] = ssim;
}

#version 450
// SSIM of every value from its blurred statistics.
#include "common.glsl"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer Stack { float stack[]; };
layout(std430, binding = 1) writeonly buffer Map { float ssimMap[]; };
layout(push_constant) uniform Push { uint p; } pc;

const float C1 = 0.0001;
const float C2 = 0.0009;

void main() {
    uint i = globalIndex();
    if (i >= 3u * pc.p) return;
    uint c = i / pc.p, j = i - c * pc.p;
    float mx = stack[c * pc.p + j];
    float my = stack[(3u + c) * pc.p + j];
    float exx = stack[(6u + c) * pc.p + j];
    float eyy = stack[(9u + c) * pc.p + j];
    float exy = stack[(12u + c) * pc.p + j];
    float sxy = exy - mx * my;
    float sxx = exx - mx * mx;
    float syy = eyy - my * my;
    float ssim = ((2.0 * mx * my + C1) * (2.0 * sxy + C2)) / ((mx * mx + my * my + C1) * (sxx + syy + C2));
    ssimMap[3u * j + c] = ssim;
}

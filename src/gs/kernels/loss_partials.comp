#version 450
// Per-workgroup sums of |x - y|, (clamp(x, 0, 1) - y)^2 and SSIM.
#include "common.glsl"
#include "push_blocks.h"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer Rendered { float rendered[]; };
layout(std430, binding = 1) readonly buffer Truth { float truth[]; };
layout(std430, binding = 2) readonly buffer Map { float ssimMap[]; };
layout(std430, binding = 3) writeonly buffer Partials { float partials[]; };
PUSH_BLOCK(CountPush);

shared vec3 sums[256];

void main() {
    uint G = groupIndex();
    uint l = gl_LocalInvocationIndex;
    uint i = G * 256u + l;
    vec3 v = vec3(0.0);
    if (i < pc.n) {
        float x = rendered[i], y = truth[i];
        float e = clamp(x, 0.0, 1.0) - y;
        v = vec3(abs(x - y), e * e, ssimMap[i]);
    }
    sums[l] = v;
    barrier();
    for (uint s = 128u; s > 0u; s >>= 1) {
        if (l < s) sums[l] += sums[l + s];
        barrier();
    }
    if (l == 0u && G < (pc.n + 255u) / 256u) {
        partials[3u * G] = sums[0].x;
        partials[3u * G + 1u] = sums[0].y;
        partials[3u * G + 2u] = sums[0].z;
    }
}

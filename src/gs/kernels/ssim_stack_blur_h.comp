#version 450
// The five SSIM statistics (x, y, x^2, y^2, x*y) of one channel, blurred along x.
// Taps outside the image count as zero.
#include "ssim_window.glsl"
#include "push_blocks.h"
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer Rendered { float rendered[]; };
layout(std430, binding = 1) readonly buffer Truth { float truth[]; };
layout(std430, binding = 2) writeonly buffer Stack { float stack[]; };
PUSH_BLOCK(SizePush);

void main() {
    uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y, c = gl_GlobalInvocationID.z;
    if (x >= pc.w || y >= pc.h || c >= 3u) return;
    float S0 = 0.0, S1 = 0.0, S2 = 0.0, S3 = 0.0, S4 = 0.0;
    for (int k = -5; k <= 5; ++k) {
        int xx = int(x) + k;
        if (xx < 0 || xx >= int(pc.w)) continue;
        uint idx = (y * pc.w + uint(xx)) * 3u + c;
        float a = rendered[idx], b = truth[idx], g = kSsimWeights[k + 5];
        float ga = g * a, gb = g * b;
        S0 = fma(g, a, S0);
        S1 = fma(g, b, S1);
        S2 = fma(ga, a, S2);
        S3 = fma(gb, b, S3);
        S4 = fma(ga, b, S4);
    }
    uint p = pc.w * pc.h, j = y * pc.w + x;
    stack[(0u + c) * p + j] = S0;
    stack[(3u + c) * p + j] = S1;
    stack[(6u + c) * p + j] = S2;
    stack[(9u + c) * p + j] = S3;
    stack[(12u + c) * p + j] = S4;
}

#version 450
// The five SSIM statistics (x, y, x², y², x·y) of one channel, blurred along
// x: plane s of channel c is plane 3s + c of the stack.
#include "ssim_window.glsl"
#include "push_blocks.h"
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer Rendered { float rendered[]; };
layout(std430, binding = 1) readonly buffer Truth { float truth[]; };
layout(std430, binding = 2) writeonly buffer Stack { float stack[]; };
PUSH_BLOCK(SizePush);

void main() {
    uint y = gl_GlobalInvocationID.x;
    int x0 = int(gl_GlobalInvocationID.y) * kSsimRun;
    uint c = gl_GlobalInvocationID.z;
    int w = int(pc.w);
    if (y >= pc.h || x0 >= w) return;
    uint row = y * pc.w, p = pc.w * pc.h;
    float a[11], b[11];
    for (int k = 0; k < 11; ++k) a[k] = b[k] = 0.0;
    for (int i = 0; i < kSsimRun + 2 * kSsimRadius; ++i) {
        int xi = x0 - kSsimRadius + i;  // enters the window's right end
        bool inside = xi >= 0 && xi < w;
        uint at = (row + uint(inside ? xi : 0)) * 3u + c;
        SLIDE(a, inside ? rendered[at] : 0.0)
        SLIDE(b, inside ? truth[at] : 0.0)
        int x = xi - kSsimRadius;  // the window's centre
        if (x < x0) continue;
        if (x >= w) break;
        float s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0;
        for (int k = 0; k < 11; ++k) {
            float g = kSsimWeights[k], ga = g * a[k], gb = g * b[k];
            s0 += ga;
            s1 += gb;
            s2 = fma(ga, a[k], s2);
            s3 = fma(gb, b[k], s3);
            s4 = fma(ga, b[k], s4);
        }
        uint j = row + uint(x);
        stack[c * p + j] = s0;
        stack[(3u + c) * p + j] = s1;
        stack[(6u + c) * p + j] = s2;
        stack[(9u + c) * p + j] = s3;
        stack[(12u + c) * p + j] = s4;
    }
}

#version 450
// Blurs the x-blurred statistics along y and turns them into each value's
// SSIM (when asked, into the map) and the derivatives of SSIM with respect
// to the blurred mean, x² and x·y statistics of the rendered image: planes
// c, 3 + c and 6 + c of `deriv`.
#include "ssim_window.glsl"
#include "push_blocks.h"
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer Stack { float stack[]; };
layout(std430, binding = 1) writeonly buffer Deriv { float deriv[]; };
layout(std430, binding = 2) writeonly buffer Map { float ssimMap[]; };
PUSH_BLOCK(SsimStatsPush);

void main() {
    uint x = gl_GlobalInvocationID.x, c = gl_GlobalInvocationID.z;
    int y0 = int(gl_GlobalInvocationID.y) * kSsimRun;
    int h = int(pc.h);
    if (x >= pc.w || y0 >= h) return;
    uint p = pc.w * pc.h;
    float s0[11], s1[11], s2[11], s3[11], s4[11];
    for (int k = 0; k < 11; ++k) s0[k] = s1[k] = s2[k] = s3[k] = s4[k] = 0.0;
    for (int i = 0; i < kSsimRun + 2 * kSsimRadius; ++i) {
        int yi = y0 - kSsimRadius + i;
        bool inside = yi >= 0 && yi < h;
        uint at = uint(inside ? yi : 0) * pc.w + x;
        SLIDE(s0, inside ? stack[c * p + at] : 0.0)
        SLIDE(s1, inside ? stack[(3u + c) * p + at] : 0.0)
        SLIDE(s2, inside ? stack[(6u + c) * p + at] : 0.0)
        SLIDE(s3, inside ? stack[(9u + c) * p + at] : 0.0)
        SLIDE(s4, inside ? stack[(12u + c) * p + at] : 0.0)
        int y = yi - kSsimRadius;
        if (y < y0) continue;
        if (y >= h) break;
        float mx = blurred(s0), my = blurred(s1), exx = blurred(s2), eyy = blurred(s3), exy = blurred(s4);
        float numA = 2.0 * mx * my + C1;
        float numB = 2.0 * (exy - mx * my) + C2;
        float denA = mx * mx + my * my + C1;
        float denB = (exx - mx * mx) + (eyy - my * my) + C2;
        float inv = 1.0 / (denA * denB);
        float r = numA * inv;
        float negS = -(numA * numB * inv);
        float t = negS / denB;
        float dd = numB * inv - r;
        float e = negS / denA - t;
        uint j = uint(y) * pc.w + x;
        deriv[c * p + j] = 2.0 * my * dd + 2.0 * mx * e;
        deriv[(3u + c) * p + j] = t;
        deriv[(6u + c) * p + j] = 2.0 * r;
        if (pc.writeMap != 0u) ssimMap[3u * j + c] = -negS;
    }
}

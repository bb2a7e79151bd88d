#version 450
#extension GL_EXT_control_flow_attributes : require
// The four SSIM statistics (x, y, x² + y², x·y) of one channel (or pixel),
// blurred along x into the stack. x² and y² only enter SSIM as their sum.
#include "ssim_window.glsl"
#include "push_blocks.h"
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(SSIM_LAYOUT, binding = 0) readonly buffer Rendered { SSIM_VALUE rendered[]; };
layout(SSIM_LAYOUT, binding = 1) readonly buffer Truth { SSIM_VALUE truth[]; };
#if SSIM_PIXELS
layout(scalar, binding = 2) writeonly buffer Stack { StatsRecord stack[]; };
#else
layout(std430, binding = 2) writeonly buffer Stack { float stack[]; };
#endif
PUSH_BLOCK(SizePush);

void main() {
    uint y = gl_GlobalInvocationID.x;
    int x0 = int(gl_GlobalInvocationID.y) * kSsimRun;
    uint c = gl_GlobalInvocationID.z;
    int w = int(pc.w);
    if (y >= pc.h || x0 >= w) return;
    uint row = y * pc.w, p = pc.w * pc.h;
    SSIM_VALUE a[11], b[11];
    for (int k = 0; k < 11; ++k) a[k] = b[k] = SSIM_VALUE(0.0);
    [[unroll]] for (int i = 0; i < kSsimRun + 2 * kSsimRadius; ++i) {
        int xi = x0 - kSsimRadius + i;  // enters the window's right end
        bool inside = xi >= 0 && xi < w;
        uint at = imageAt(row + uint(inside ? xi : 0), c);
        SLIDE(a, inside ? rendered[at] : SSIM_VALUE(0.0))
        SLIDE(b, inside ? truth[at] : SSIM_VALUE(0.0))
        int x = xi - kSsimRadius;  // the window's centre
        if (x < x0) continue;
        if (x >= w) break;
        SSIM_VALUE s0 = SSIM_VALUE(0.0), s1 = s0, s2 = s0, s3 = s0;
        for (int k = 0; k < 11; ++k) {
            SSIM_VALUE g = SSIM_VALUE(kSsimWeights[k]), ga = g * a[k], gb = g * b[k];
            s0 += ga;
            s1 += gb;
            s2 = fma(ga, a[k], fma(gb, b[k], s2));
            s3 = fma(ga, b[k], s3);
        }
        uint j = row + uint(x);
#if SSIM_PIXELS
        stack[j] = packStats(s0, s1, s2, s3);
#else
        stack[planeAt(0u, j, c, p)] = s0;
        stack[planeAt(1u, j, c, p)] = s1;
        stack[planeAt(2u, j, c, p)] = s2;
        stack[planeAt(3u, j, c, p)] = s3;
#endif
    }
}

#version 450
#extension GL_EXT_control_flow_attributes : require
// Blurs `planes` image planes (of floats, or of pixels) along y with the SSIM
// window.
#include "ssim_window.glsl"
#include "push_blocks.h"
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(SSIM_LAYOUT, binding = 0) readonly buffer In { SSIM_VALUE inPlanes[]; };
layout(SSIM_LAYOUT, binding = 1) writeonly buffer Out { SSIM_VALUE outPlanes[]; };
PUSH_BLOCK(BlurPush);

void main() {
    uint x = gl_GlobalInvocationID.x, z = gl_GlobalInvocationID.z;
    int y0 = int(gl_GlobalInvocationID.y) * kSsimRun;
    int h = int(pc.h);
    if (x >= pc.w || y0 >= h || z >= pc.planes) return;
    uint base = z * pc.w * pc.h + x;
    SSIM_VALUE v[11];
    for (int k = 0; k < 11; ++k) v[k] = SSIM_VALUE(0.0);
    [[unroll]] for (int i = 0; i < kSsimRun + 2 * kSsimRadius; ++i) {
        int yi = y0 - kSsimRadius + i;
        bool inside = yi >= 0 && yi < h;
        SLIDE(v, inside ? inPlanes[base + uint(yi) * pc.w] : SSIM_VALUE(0.0))
        int y = yi - kSsimRadius;
        if (y < y0) continue;
        if (y >= h) break;
        outPlanes[base + uint(y) * pc.w] = blurred(v);
    }
}

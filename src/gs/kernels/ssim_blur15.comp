#version 450
// 11-tap Gaussian blur of statistic planes along x (direction 0) or y; taps
// outside the image count as zero, so the filter is its own transpose.
#include "ssim_window.glsl"
#include "push_blocks.h"
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer In { float inPlanes[]; };
layout(std430, binding = 1) writeonly buffer Out { float outPlanes[]; };
PUSH_BLOCK(BlurPush);

void main() {
    uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y, z = gl_GlobalInvocationID.z;
    if (x >= pc.w || y >= pc.h || z >= pc.planes) return;
    uint p = pc.w * pc.h;
    float sum = 0.0;
    for (int k = -5; k <= 5; ++k) {
        int tx = int(x), ty = int(y);
        if (pc.direction == 0u) tx += k;
        else ty += k;
        if (tx < 0 || tx >= int(pc.w) || ty < 0 || ty >= int(pc.h)) continue;
        sum += kSsimWeights[k + 5] * inPlanes[z * p + uint(ty) * pc.w + uint(tx)];
    }
    outPlanes[z * p + y * pc.w + x] = sum;
}

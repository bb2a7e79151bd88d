#version 450
// Chains the raw-statistic derivatives (x, x², x·y planes) to each rendered value.
#include "push_blocks.h"
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer Rendered { float rendered[]; };
layout(std430, binding = 1) readonly buffer Truth { float truth[]; };
layout(std430, binding = 2) readonly buffer Deriv { float deriv[]; };
layout(std430, binding = 3) writeonly buffer Out { float outGrad[]; };
PUSH_BLOCK(SizePush);

void main() {
    uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y, c = gl_GlobalInvocationID.z;
    if (x >= pc.w || y >= pc.h || c >= 3u) return;
    uint p = pc.w * pc.h;
    uint j = y * pc.w + x;
    uint k = j * 3u + c;
    float g0 = deriv[c * p + j];
    float g2 = deriv[(6u + c) * p + j];
    float g4 = deriv[(12u + c) * p + j];
    outGrad[k] = g0 + 2.0 * rendered[k] * g2 + truth[k] * g4;
}

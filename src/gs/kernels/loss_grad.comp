#version 450
// Loss gradient per rendered value (L1 sign plus the SSIM part) and, with a
// coloured background, per accumulated opacity.
#include "common.glsl"
#include "push_blocks.h"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer Rendered { float rendered[]; };
layout(std430, binding = 1) readonly buffer Truth { float truth[]; };
layout(std430, binding = 2) readonly buffer DSsim { float dSsim[]; };
layout(std430, binding = 3) readonly buffer Alpha { float alpha[]; };
layout(std430, binding = 4) writeonly buffer DRgb { float dRgb[]; };
layout(std430, binding = 5) writeonly buffer DAlpha { float dAlpha[]; };
PUSH_BLOCK(LossGradPush);

void main() {
    uint j = globalIndex();
    if (j >= pc.p) return;
    vec3 g;
    for (uint c = 0u; c < 3u; ++c) {
        float d = rendered[3u * j + c] - truth[3u * j + c];
        float s = d > 0.0 ? 1.0 : (d < 0.0 ? -1.0 : 0.0);
        g[c] = pc.l1Scale * s + dSsim[3u * j + c];
        dRgb[3u * j + c] = g[c];
    }
    float ga = 0.0;
    if (pc.hasBackground != 0u && 1.0 - alpha[j] >= 0.0) ga = -(g.x * pc.bgR + g.y * pc.bgG + g.z * pc.bgB);
    dAlpha[j] = ga;
}

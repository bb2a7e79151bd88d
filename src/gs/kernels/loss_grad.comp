#version 450
// Loss gradient per rendered value: the L1 sign plus, with an SSIM weight,
// the y-blurred SSIM derivatives blurred along x and chained to the value;
// with a coloured background, also per accumulated opacity.
#include "ssim_window.glsl"
#include "push_blocks.h"
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer Rendered { float rendered[]; };
layout(std430, binding = 1) readonly buffer Truth { float truth[]; };
layout(std430, binding = 2) readonly buffer Deriv { float deriv[]; };
layout(std430, binding = 3) readonly buffer Alpha { float alpha[]; };
layout(std430, binding = 4) writeonly buffer DRgb { float dRgb[]; };
layout(std430, binding = 5) writeonly buffer DAlpha { float dAlpha[]; };
PUSH_BLOCK(LossGradPush);

void main() {
    uint y = gl_GlobalInvocationID.x;
    int x0 = int(gl_GlobalInvocationID.y) * kSsimRun;
    int w = int(pc.w);
    if (y >= pc.h || x0 >= w) return;
    uint row = y * pc.w, p = pc.w * pc.h;
    bool ssim = pc.ssimScale != 0.0;
    // Per channel: derivative windows of the mean, x² and x·y statistics.
    float m0[11], m1[11], m2[11], q0[11], q1[11], q2[11], c0[11], c1[11], c2[11];
    for (int k = 0; k < 11; ++k) m0[k] = m1[k] = m2[k] = q0[k] = q1[k] = q2[k] = c0[k] = c1[k] = c2[k] = 0.0;
    for (int i = 0; i < kSsimRun + 2 * kSsimRadius; ++i) {
        int xi = x0 - kSsimRadius + i;
        if (ssim) {
            bool inside = xi >= 0 && xi < w;
            uint at = row + uint(inside ? xi : 0);
            SLIDE(m0, inside ? deriv[at] : 0.0)
            SLIDE(m1, inside ? deriv[p + at] : 0.0)
            SLIDE(m2, inside ? deriv[2u * p + at] : 0.0)
            SLIDE(q0, inside ? deriv[3u * p + at] : 0.0)
            SLIDE(q1, inside ? deriv[4u * p + at] : 0.0)
            SLIDE(q2, inside ? deriv[5u * p + at] : 0.0)
            SLIDE(c0, inside ? deriv[6u * p + at] : 0.0)
            SLIDE(c1, inside ? deriv[7u * p + at] : 0.0)
            SLIDE(c2, inside ? deriv[8u * p + at] : 0.0)
        }
        int x = xi - kSsimRadius;
        if (x < x0) continue;
        if (x >= w) break;
        uint j = row + uint(x);
        vec3 r = vec3(rendered[3u * j], rendered[3u * j + 1u], rendered[3u * j + 2u]);
        vec3 t = vec3(truth[3u * j], truth[3u * j + 1u], truth[3u * j + 2u]);
        vec3 g = pc.l1Scale * sign(r - t);
        if (ssim) {
            vec3 dm = vec3(blurred(m0), blurred(m1), blurred(m2));
            vec3 dq = vec3(blurred(q0), blurred(q1), blurred(q2));
            vec3 dc = vec3(blurred(c0), blurred(c1), blurred(c2));
            g += pc.ssimScale * (dm + 2.0 * r * dq + t * dc);
        }
        dRgb[3u * j] = g.x;
        dRgb[3u * j + 1u] = g.y;
        dRgb[3u * j + 2u] = g.z;
        float ga = 0.0;
        if (pc.hasBackground != 0u && 1.0 - alpha[j] >= 0.0) ga = -dot(g, vec3(pc.bgR, pc.bgG, pc.bgB));
        dAlpha[j] = ga;
    }
}

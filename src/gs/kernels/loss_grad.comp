#version 450
#extension GL_EXT_control_flow_attributes : require
// Loss gradient per rendered value: the L1 sign plus, with an SSIM weight,
// the y-blurred SSIM derivatives blurred along x and chained to the value;
// with a coloured background, also per accumulated opacity.
#include "ssim_window.glsl"
#include "push_blocks.h"
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(SSIM_LAYOUT, binding = 0) readonly buffer Rendered { SSIM_VALUE rendered[]; };
layout(SSIM_LAYOUT, binding = 1) readonly buffer Truth { SSIM_VALUE truth[]; };
#if SSIM_PIXELS
layout(scalar, binding = 2) readonly buffer DerivHeads { u64vec4 derivHeads[]; };
layout(scalar, binding = 2) readonly buffer DerivFloats { float derivFloats[]; };
#else
layout(std430, binding = 2) readonly buffer Deriv { float deriv[]; };
#endif
layout(std430, binding = 3) readonly buffer Alpha { float alpha[]; };
layout(SSIM_LAYOUT, binding = 4) writeonly buffer DRgb { SSIM_VALUE dRgb[]; };
layout(std430, binding = 5) writeonly buffer DAlpha { float dAlpha[]; };
PUSH_BLOCK(LossGradPush);

void main() {
    uint y = gl_GlobalInvocationID.x;
    int x0 = int(gl_GlobalInvocationID.y) * kSsimRun;
    int w = int(pc.w);
    if (y >= pc.h || x0 >= w) return;
    uint row = y * pc.w, p = pc.w * pc.h;
    bool ssim = pc.ssimScale != 0.0;
    // Derivative windows of the mean, x² and x·y statistics, per channel.
    vec3 m[11], q[11], cx[11];
    for (int k = 0; k < 11; ++k) m[k] = q[k] = cx[k] = vec3(0.0);
    [[unroll]] for (int i = 0; i < kSsimRun + 2 * kSsimRadius; ++i) {
        int xi = x0 - kSsimRadius + i;
        if (ssim) {
            bool inside = xi >= 0 && xi < w;
            uint at = row + uint(inside ? xi : 0);
#if SSIM_PIXELS
            vec3 d0, d1, d2;
            unpackDeriv(derivHeads[at], derivFloats[8u * p + at], d0, d1, d2);
#else
            vec3 d0 = PLANE_PIXEL_AT(deriv, 0u, at, p), d1 = PLANE_PIXEL_AT(deriv, 1u, at, p),
                 d2 = PLANE_PIXEL_AT(deriv, 2u, at, p);
#endif
            SLIDE(m, inside ? d0 : vec3(0.0))
            SLIDE(q, inside ? d1 : vec3(0.0))
            SLIDE(cx, inside ? d2 : vec3(0.0))
        }
        int x = xi - kSsimRadius;
        if (x < x0) continue;
        if (x >= w) break;
        uint j = row + uint(x);
        vec3 r = PIXEL_AT(rendered, j), t = PIXEL_AT(truth, j);
        vec3 g = pc.l1Scale * sign(r - t);
        if (ssim) g += pc.ssimScale * (blurred3(m) + 2.0 * r * blurred3(q) + t * blurred3(cx));
#if SSIM_PIXELS
        dRgb[j] = g;
#else
        dRgb[3u * j] = g.x;
        dRgb[3u * j + 1u] = g.y;
        dRgb[3u * j + 2u] = g.z;
#endif
        float ga = 0.0;
        if (pc.hasBackground != 0u && 1.0 - alpha[j] >= 0.0) ga = -dot(g, vec3(pc.bgR, pc.bgG, pc.bgB));
        dAlpha[j] = ga;
    }
}

#version 450
#extension GL_EXT_control_flow_attributes : require
// Blurs the x-blurred statistics along y and turns them into each value's
// SSIM (when asked, into the map) and the derivatives of SSIM with respect
// to the blurred mean, x² and x·y statistics of the rendered image, and
// blurs those along y in turn: planes 0, 1 and 2 of `deriv`. An invocation
// walks its run's rows with 2 x kSsimRadius more rows of derivatives and
// 4 x kSsimRadius more of statistics.
#include "ssim_window.glsl"
#include "push_blocks.h"
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

#if SSIM_PIXELS
layout(scalar, binding = 0) readonly buffer Stack { StatsRecord stack[]; };
layout(scalar, binding = 1) writeonly buffer DerivHeads { u64vec4 derivHeads[]; };
layout(scalar, binding = 1) writeonly buffer DerivFloats { float derivFloats[]; };
#else
layout(std430, binding = 0) readonly buffer Stack { float stack[]; };
layout(std430, binding = 1) writeonly buffer Deriv { float deriv[]; };
#endif
layout(SSIM_LAYOUT, binding = 2) writeonly buffer Map { SSIM_VALUE ssimMap[]; };
PUSH_BLOCK(SsimStatsPush);

// The blurred derivatives of pixel j (pixel layout) or of its channel c.
void storeDeriv(uint j, uint c, uint p, SSIM_VALUE d0, SSIM_VALUE d1, SSIM_VALUE d2) {
#if SSIM_PIXELS
    derivHeads[j] = derivHead(d0, d1, d2);
    derivFloats[8u * p + j] = d2.z;
#else
    deriv[planeAt(0u, j, c, p)] = d0;
    deriv[planeAt(1u, j, c, p)] = d1;
    deriv[planeAt(2u, j, c, p)] = d2;
#endif
}

void main() {
    uint x = gl_GlobalInvocationID.x, c = gl_GlobalInvocationID.z;
    int y0 = int(gl_GlobalInvocationID.y) * kSsimRun;
    int h = int(pc.h);
    if (x >= pc.w || y0 >= h) return;
    uint p = pc.w * pc.h;
    SSIM_VALUE s0[11], s1[11], s2[11], s3[11];
    SSIM_VALUE m[11], q[11], cx[11];  // derivative windows
    for (int k = 0; k < 11; ++k) s0[k] = s1[k] = s2[k] = s3[k] = m[k] = q[k] = cx[k] = SSIM_VALUE(0.0);
    [[unroll]] for (int i = 0; i < kSsimRun + 4 * kSsimRadius; ++i) {
        int yi = y0 - 2 * kSsimRadius + i;  // enters the statistics' window
        bool inside = yi >= 0 && yi < h;
        uint at = uint(inside ? yi : 0) * pc.w + x;
#if SSIM_PIXELS
        vec3 n0, n1, n2, n3;
        unpackStats(stack[at], n0, n1, n2, n3);
        SLIDE(s0, inside ? n0 : vec3(0.0))
        SLIDE(s1, inside ? n1 : vec3(0.0))
        SLIDE(s2, inside ? n2 : vec3(0.0))
        SLIDE(s3, inside ? n3 : vec3(0.0))
#else
        SLIDE(s0, inside ? stack[planeAt(0u, at, c, p)] : 0.0)
        SLIDE(s1, inside ? stack[planeAt(1u, at, c, p)] : 0.0)
        SLIDE(s2, inside ? stack[planeAt(2u, at, c, p)] : 0.0)
        SLIDE(s3, inside ? stack[planeAt(3u, at, c, p)] : 0.0)
#endif
        int yc = yi - kSsimRadius;  // the statistics' centre, entering the derivatives' window
        if (yc < y0 - kSsimRadius) continue;
        SSIM_VALUE mx = blurred(s0), my = blurred(s1), esq = blurred(s2), exy = blurred(s3);
        SSIM_VALUE numA = 2.0 * mx * my + C1;
        SSIM_VALUE numB = 2.0 * (exy - mx * my) + C2;
        SSIM_VALUE denA = mx * mx + my * my + C1;
        SSIM_VALUE denB = (esq - mx * mx - my * my) + C2;
        SSIM_VALUE inv = 1.0 / (denA * denB);
        SSIM_VALUE r = numA * inv;
        SSIM_VALUE negS = -(numA * numB * inv);
        SSIM_VALUE t = negS / denB;
        SSIM_VALUE dd = numB * inv - r;
        SSIM_VALUE e = negS / denA - t;
        // Rows outside the image add nothing to the blur of the derivatives.
        bool within = yc >= 0 && yc < h;
        SLIDE(m, within ? 2.0 * my * dd + 2.0 * mx * e : SSIM_VALUE(0.0))
        SLIDE(q, within ? t : SSIM_VALUE(0.0))
        SLIDE(cx, within ? 2.0 * r : SSIM_VALUE(0.0))
        if (pc.writeMap != 0u && within && yc >= y0 && yc < y0 + kSsimRun)
            ssimMap[imageAt(uint(yc) * pc.w + x, c)] = -negS;
        int y = yc - kSsimRadius;  // the derivatives' centre
        if (y < y0) continue;
        if (y >= h) break;
        storeDeriv(uint(y) * pc.w + x, c, p, blurred(m), blurred(q), blurred(cx));
    }
}

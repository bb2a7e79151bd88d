#version 450
#extension GL_EXT_control_flow_attributes : require
// Blurs `planes` image planes of floats, or (SSIM_PIXELS=1) the planes of
// pixel derivatives, along y with the SSIM window.
#include "ssim_window.glsl"
#include "push_blocks.h"
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

#if SSIM_PIXELS
layout(scalar, binding = 0) readonly buffer InHeads { u64vec4 inHeads[]; };
layout(scalar, binding = 0) readonly buffer InFloats { float inFloats[]; };
layout(scalar, binding = 1) writeonly buffer OutHeads { u64vec4 outHeads[]; };
layout(scalar, binding = 1) writeonly buffer OutFloats { float outFloats[]; };
#else
layout(std430, binding = 0) readonly buffer In { float inPlanes[]; };
layout(std430, binding = 1) writeonly buffer Out { float outPlanes[]; };
#endif
PUSH_BLOCK(BlurPush);

#if SSIM_PIXELS
// Pixel j's derivatives as two vec4s and a float, the order they are stored.
void loadDeriv(uint j, uint p, out vec4 a, out vec4 b, out float c) {
    u64vec4 h = inHeads[j];
    a = vec4(halves(h.x), halves(h.y));
    b = vec4(halves(h.z), halves(h.w));
    c = inFloats[8u * p + j];
}

void main() {
    uint x = gl_GlobalInvocationID.x;
    int y0 = int(gl_GlobalInvocationID.y) * kSsimRun;
    int h = int(pc.h);
    if (x >= pc.w || y0 >= h) return;
    uint p = pc.w * pc.h;
    vec4 u[11], v[11];
    float z[11];
    for (int k = 0; k < 11; ++k) {
        u[k] = v[k] = vec4(0.0);
        z[k] = 0.0;
    }
    [[unroll]] for (int i = 0; i < kSsimRun + 2 * kSsimRadius; ++i) {
        int yi = y0 - kSsimRadius + i;
        bool inside = yi >= 0 && yi < h;
        vec4 a, b;
        float c;
        loadDeriv(uint(inside ? yi : 0) * pc.w + x, p, a, b, c);
        SLIDE(u, inside ? a : vec4(0.0))
        SLIDE(v, inside ? b : vec4(0.0))
        SLIDE(z, inside ? c : 0.0)
        int y = yi - kSsimRadius;
        if (y < y0) continue;
        if (y >= h) break;
        vec4 bu = vec4(0.0), bv = vec4(0.0);
        float bz = 0.0;
        for (int k = 0; k < 11; ++k) {
            bu = fma(vec4(kSsimWeights[k]), u[k], bu);
            bv = fma(vec4(kSsimWeights[k]), v[k], bv);
            bz = fma(kSsimWeights[k], z[k], bz);
        }
        uint j = uint(y) * pc.w + x;
        outHeads[j] = u64vec4(word(bu.x, bu.y), word(bu.z, bu.w), word(bv.x, bv.y), word(bv.z, bv.w));
        outFloats[8u * p + j] = bz;
    }
}
#else
void main() {
    uint x = gl_GlobalInvocationID.x, z = gl_GlobalInvocationID.z;
    int y0 = int(gl_GlobalInvocationID.y) * kSsimRun;
    int h = int(pc.h);
    if (x >= pc.w || y0 >= h || z >= pc.planes) return;
    uint base = z * pc.w * pc.h + x;
    float v[11];
    for (int k = 0; k < 11; ++k) v[k] = 0.0;
    [[unroll]] for (int i = 0; i < kSsimRun + 2 * kSsimRadius; ++i) {
        int yi = y0 - kSsimRadius + i;
        bool inside = yi >= 0 && yi < h;
        SLIDE(v, inside ? inPlanes[base + uint(yi) * pc.w] : 0.0)
        int y = yi - kSsimRadius;
        if (y < y0) continue;
        if (y >= h) break;
        outPlanes[base + uint(y) * pc.w] = blurred(v);
    }
}
#endif

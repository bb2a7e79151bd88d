#version 450
// Packs the float image into 8-bit RGBA (bytes R, G, B, 255), rounding half
// up. Without SCALE an invocation packs four pixels, read as three vec4 and
// written as one uvec4 (the buffers hold whole 16-byte units). SCALE=1
// samples an image of another size bilinearly, pixel centres aligned, one
// pixel an invocation.
#include "common.glsl"
#include "push_blocks.h"
#include "rgba8.glsl"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

PUSH_BLOCK(ResamplePush);

#if SCALE
layout(std430, binding = 0) readonly buffer Rgb { float rgb[]; };
layout(std430, binding = 1) writeonly buffer Rgba { uint rgba[]; };

vec3 texel(ivec2 p) {
    uint q = uint(p.y) * pc.srcW + uint(p.x);
    return vec3(rgb[3u * q], rgb[3u * q + 1u], rgb[3u * q + 2u]);
}

void main() {
    uint q = globalIndex();
    if (q >= pc.dstW * pc.dstH) return;
    uvec2 d = uvec2(q % pc.dstW, q / pc.dstW);
    vec2 src = vec2(pc.srcW, pc.srcH);
    vec2 s = clamp((vec2(d) + 0.5) * src / vec2(pc.dstW, pc.dstH) - 0.5, vec2(0.0), src - 1.0);
    ivec2 i0 = ivec2(s), i1 = min(i0 + 1, ivec2(src) - 1);
    vec2 f = s - vec2(i0);
    vec3 v = mix(mix(texel(i0), texel(ivec2(i1.x, i0.y)), f.x), mix(texel(ivec2(i0.x, i1.y)), texel(i1), f.x), f.y);
    rgba[q] = packRgba8(v);
}
#else
layout(std430, binding = 0) readonly buffer Rgb { vec4 rgb[]; };
layout(std430, binding = 1) writeonly buffer Rgba { uvec4 rgba[]; };

float channel(uint f) { return rgb[f >> 2u][f & 3u]; }

void main() {
    uint k = globalIndex();
    uint n = pc.dstW * pc.dstH;
    if (4u * k >= n) return;
    if (4u * k + 3u < n) {
        vec4 a = rgb[3u * k], b = rgb[3u * k + 1u], c = rgb[3u * k + 2u];
        rgba[k] = uvec4(packRgba8(a.xyz), packRgba8(vec3(a.w, b.xy)), packRgba8(vec3(b.zw, c.x)), packRgba8(c.yzw));
        return;
    }
    for (uint q = 4u * k; q < n; ++q)
        rgba[k][q & 3u] = packRgba8(vec3(channel(3u * q), channel(3u * q + 1u), channel(3u * q + 2u)));
}
#endif

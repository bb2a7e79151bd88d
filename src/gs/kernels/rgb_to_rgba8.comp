#version 450
// Packs the float image into 8-bit RGBA (bytes R, G, B, 255), rounding half
// up. SCALE=1 samples an image of another size bilinearly, pixel centres
// aligned.
#include "common.glsl"
#include "push_blocks.h"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer Rgb { float rgb[]; };
layout(std430, binding = 1) writeonly buffer Rgba { uint rgba[]; };
PUSH_BLOCK(ResamplePush);

vec3 texel(ivec2 p) {
    uint q = uint(p.y) * pc.srcW + uint(p.x);
    return vec3(rgb[3u * q], rgb[3u * q + 1u], rgb[3u * q + 2u]);
}

void main() {
    uint q = globalIndex();
    if (q >= pc.dstW * pc.dstH) return;
#if SCALE
    uvec2 d = uvec2(q % pc.dstW, q / pc.dstW);
    vec2 src = vec2(pc.srcW, pc.srcH);
    vec2 s = clamp((vec2(d) + 0.5) * src / vec2(pc.dstW, pc.dstH) - 0.5, vec2(0.0), src - 1.0);
    ivec2 i0 = ivec2(s), i1 = min(i0 + 1, ivec2(src) - 1);
    vec2 f = s - vec2(i0);
    vec3 v = mix(mix(texel(i0), texel(ivec2(i1.x, i0.y)), f.x), mix(texel(ivec2(i0.x, i1.y)), texel(i1), f.x), f.y);
#else
    vec3 v = vec3(rgb[3u * q], rgb[3u * q + 1u], rgb[3u * q + 2u]);
#endif
    v = clamp(v, 0.0, 1.0);
    uvec3 b = uvec3(v * 255.0 + 0.5);
    rgba[q] = b.x | (b.y << 8) | (b.z << 16) | 0xFF000000u;
}

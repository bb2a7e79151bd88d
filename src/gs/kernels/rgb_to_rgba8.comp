#version 450
// Packs the float image into 8-bit RGBA (bytes R, G, B, 255), rounding half up.
#include "common.glsl"
#include "push_blocks.h"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer Rgb { float rgb[]; };
layout(std430, binding = 1) writeonly buffer Rgba { uint rgba[]; };
PUSH_BLOCK(CountPush);

void main() {
    uint q = globalIndex();
    if (q >= pc.n) return;
    vec3 v = clamp(vec3(rgb[3u * q], rgb[3u * q + 1u], rgb[3u * q + 2u]), 0.0, 1.0);
    uvec3 b = uvec3(v * 255.0 + 0.5);
    rgba[q] = b.x | (b.y << 8) | (b.z << 16) | 0xFF000000u;
}

#version 450
// Adds the background behind the splats: rgb += max(1 - alpha, 0) * background.
#include "common.glsl"
#include "push_blocks.h"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) buffer Rgb { float rgb[]; };
layout(std430, binding = 1) readonly buffer Alpha { float alpha[]; };
PUSH_BLOCK(BackgroundPush);

void main() {
    uint q = globalIndex();
    if (q >= pc.n) return;
    float f = max(1.0 - alpha[q], 0.0);
    rgb[3u * q] = fma(f, pc.r, rgb[3u * q]);
    rgb[3u * q + 1u] = fma(f, pc.g, rgb[3u * q + 1u]);
    rgb[3u * q + 2u] = fma(f, pc.b, rgb[3u * q + 2u]);
}

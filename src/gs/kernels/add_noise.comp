#version 450
// MCMC position noise: a normal offset shaped by each splat's covariance,
// gated so that only nearly transparent splats move noticeably; beyond
// `near` of the centre it shrinks with the distance.
#include "common.glsl"
#include "push_blocks.h"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

#include "triples.glsl"

layout(TRIPLES, binding = 0) buffer Means { TRIPLE means[]; };
layout(TRIPLES, binding = 1) readonly buffer Scales { TRIPLE scales[]; };
layout(std430, binding = 2) readonly buffer Quats { vec4 quats[]; };
layout(std430, binding = 3) readonly buffer Opacity { float opacity[]; };
PUSH_BLOCK(NoisePush);

uvec4 pcg4d(uvec4 v) {
    v = v * 1664525u + 1013904223u;
    v.x += v.y * v.w;
    v.y += v.z * v.x;
    v.z += v.x * v.y;
    v.w += v.y * v.z;
    v = v ^ (v >> 16u);
    v.x += v.y * v.w;
    v.y += v.z * v.x;
    v.z += v.x * v.y;
    v.w += v.y * v.z;
    return v;
}

void main() {
    uint i = globalIndex();
    if (i >= pc.count) return;
    uvec4 r = pcg4d(uvec4(i, pc.step, pc.seedLow, pc.seedHigh ^ 0x9E3779B9u));
    const float twoPi = 6.28318530717958647692;
    const float inv32 = 2.3283064365386963e-10;  // 2^-32
    float u1 = (float(r.x) + 0.5) * inv32;
    float a1 = (float(r.y) + 0.5) * twoPi * inv32;
    float u2 = (float(r.z) + 0.5) * inv32;
    float a2 = (float(r.w) + 0.5) * twoPi * inv32;
    float r1 = sqrt(-2.0 * log(u1));
    float r2 = sqrt(-2.0 * log(u2));
    vec3 e = vec3(r1 * cos(a1), r1 * sin(a1), r2 * cos(a2));

    vec3 p = e * exp(GET3(scales, i));
    vec4 q = quats[i];
    q = q / max(length(q), 1e-12);
    vec3 u = q.yzw;
    vec3 t = 2.0 * cross(u, p);
    p = p + q.x * t + cross(u, t);

    float o = 1.0 / (1.0 + exp(-opacity[i]));
    float gate = 1.0 / (1.0 + exp(100.0 * (o - 0.005)));
    vec3 m = GET3(means, i);
    float d = length(m - vec3(pc.centerX, pc.centerY, pc.centerZ));
    float nearness = d > pc.near ? pc.near / d : 1.0;
    vec3 offset = p * (gate * pc.scale * nearness);
    PUT3(means, i, m + offset);
}

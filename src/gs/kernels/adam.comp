#version 450
// One Adam update of a parameter group; non-finite gradients count as zero.
// With ADAM_VEC4=1 an invocation updates four values through vec4 loads, with
// ADAM_VEC8=1 eight through 32-byte loads of four 64-bit words (CPU drivers
// load memory one SIMD lane at a time, each load in one pass whatever its
// width): the buffers then hold whole rows of that width, and values at or
// past the count keep their contents.
#if ADAM_VEC8
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
#endif
#include "common.glsl"
#include "push_blocks.h"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

#if ADAM_VEC8
#define ROW u64vec4
#elif ADAM_VEC4
#define ROW vec4
#else
#define ROW float
#endif
layout(std430, binding = 0) buffer Params { ROW params[]; };
layout(std430, binding = 1) readonly buffer Grads { ROW grads[]; };
layout(std430, binding = 2) buffer MomentM { ROW m[]; };
layout(std430, binding = 3) buffer MomentV { ROW v[]; };
PUSH_BLOCK(AdamPush);

#if ADAM_VEC4 || ADAM_VEC8
// Updates the four values from index `first` on; those at or past the count
// keep theirs.
void update(uint first, vec4 g, inout vec4 m0, inout vec4 v0, inout vec4 p0) {
    bvec4 live = lessThan(uvec4(first) + uvec4(0u, 1u, 2u, 3u), uvec4(pc.count));
    g = mix(g, vec4(0.0), bvec4(uvec4(isnan(g)) | uvec4(isinf(g))));
    vec4 mi = fma(vec4(pc.beta1), m0, (1.0 - pc.beta1) * g);
    vec4 vi = fma(vec4(pc.beta2), v0, ((1.0 - pc.beta2) * g) * g);
    vec4 pi = p0 - (pc.lr / pc.bc1) * mi / (sqrt(vi) / pc.bc2 + pc.epsilon);
    m0 = mix(m0, mi, live);
    v0 = mix(v0, vi, live);
    p0 = mix(p0, pi, live);
}
#endif

#if ADAM_VEC8
vec4 half0(u64vec4 r) { return vec4(uintBitsToFloat(unpackUint2x32(r.x)), uintBitsToFloat(unpackUint2x32(r.y))); }
vec4 half1(u64vec4 r) { return vec4(uintBitsToFloat(unpackUint2x32(r.z)), uintBitsToFloat(unpackUint2x32(r.w))); }
u64vec4 row(vec4 a, vec4 b) {
    return u64vec4(packUint2x32(floatBitsToUint(a.xy)), packUint2x32(floatBitsToUint(a.zw)),
                   packUint2x32(floatBitsToUint(b.xy)), packUint2x32(floatBitsToUint(b.zw)));
}

void main() {
    uint i = globalIndex();
    uint first = 8u * i;
    if (first >= pc.count) return;
    u64vec4 g = grads[i], mr = m[i], vr = v[i], pr = params[i];
    vec4 m0 = half0(mr), v0 = half0(vr), p0 = half0(pr);
    vec4 m1 = half1(mr), v1 = half1(vr), p1 = half1(pr);
    update(first, half0(g), m0, v0, p0);
    update(first + 4u, half1(g), m1, v1, p1);
    m[i] = row(m0, m1);
    v[i] = row(v0, v1);
    params[i] = row(p0, p1);
}
#elif ADAM_VEC4
void main() {
    uint i = globalIndex();
    if (4u * i >= pc.count) return;
    vec4 m0 = m[i], v0 = v[i], p0 = params[i];
    update(4u * i, grads[i], m0, v0, p0);
    m[i] = m0;
    v[i] = v0;
    params[i] = p0;
}
#else
void main() {
    uint i = globalIndex();
    if (i >= pc.count) return;
    float g = grads[i];
    if (isnan(g) || isinf(g)) g = 0.0;
    float mi = fma(pc.beta1, m[i], (1.0 - pc.beta1) * g);
    float vi = fma(pc.beta2, v[i], ((1.0 - pc.beta2) * g) * g);
    params[i] -= (pc.lr / pc.bc1) * mi / (sqrt(vi) / pc.bc2 + pc.epsilon);
    m[i] = mi;
    v[i] = vi;
}
#endif

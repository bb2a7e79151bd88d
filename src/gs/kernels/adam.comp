#version 450
// One Adam update of a parameter group; non-finite gradients count as zero.
// With ADAM_VEC4=1 an invocation updates four values through vec4 loads
// (CPU drivers load memory one SIMD lane at a time, a vec4 in one pass):
// the buffers then hold whole 16-byte rows, and values at or past the count
// keep their contents.
#include "common.glsl"
#include "push_blocks.h"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

#if ADAM_VEC4
#define VALUE vec4
#else
#define VALUE float
#endif
layout(std430, binding = 0) buffer Params { VALUE params[]; };
layout(std430, binding = 1) readonly buffer Grads { VALUE grads[]; };
layout(std430, binding = 2) buffer MomentM { VALUE m[]; };
layout(std430, binding = 3) buffer MomentV { VALUE v[]; };
PUSH_BLOCK(AdamPush);

void main() {
    uint i = globalIndex();
#if ADAM_VEC4
    uint first = 4u * i;
    if (first >= pc.count) return;
    bvec4 live = lessThan(uvec4(first) + uvec4(0u, 1u, 2u, 3u), uvec4(pc.count));
    vec4 g = grads[i];
    g = mix(g, vec4(0.0), bvec4(uvec4(isnan(g)) | uvec4(isinf(g))));
#else
    if (i >= pc.count) return;
    float g = grads[i];
    if (isnan(g) || isinf(g)) g = 0.0;
#endif
    VALUE m0 = m[i], v0 = v[i], p0 = params[i];
    VALUE mi = fma(VALUE(pc.beta1), m0, (1.0 - pc.beta1) * g);
    VALUE vi = fma(VALUE(pc.beta2), v0, ((1.0 - pc.beta2) * g) * g);
    VALUE pi = p0 - (pc.lr / pc.bc1) * mi / (sqrt(vi) / pc.bc2 + pc.epsilon);
#if ADAM_VEC4
    mi = mix(m0, mi, live);
    vi = mix(v0, vi, live);
    pi = mix(p0, pi, live);
#endif
    m[i] = mi;
    v[i] = vi;
    params[i] = pi;
}

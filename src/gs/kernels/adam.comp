#version 450
// One Adam update of a parameter group; non-finite gradients count as zero.
#include "common.glsl"
#include "push_blocks.h"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) buffer Params { float params[]; };
layout(std430, binding = 1) readonly buffer Grads { float grads[]; };
layout(std430, binding = 2) buffer MomentM { float m[]; };
layout(std430, binding = 3) buffer MomentV { float v[]; };
PUSH_BLOCK(AdamPush);

void main() {
    uint i = globalIndex();
    if (i >= pc.count) return;
    float g = grads[i];
    if (isnan(g) || isinf(g)) g = 0.0;
    float mi = fma(pc.beta1, m[i], (1.0 - pc.beta1) * g);
    float vi = fma(pc.beta2, v[i], ((1.0 - pc.beta2) * g) * g);
    m[i] = mi;
    v[i] = vi;
    params[i] = params[i] - (pc.lr / pc.bc1) * mi / (sqrt(vi) / pc.bc2 + pc.epsilon);
}

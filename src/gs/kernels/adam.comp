#version 450
// One Adam update of up to three parameter groups in one dispatch: group a
// takes the first workgroups, b those from pc.firstB on, c those from
// pc.firstC on. Non-finite gradients count as zero.
#include "common.glsl"
#include "push_blocks.h"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

#define GROUP(k, at)                                                                 \
    layout(std430, binding = at) buffer Params##k { float params##k[]; };            \
    layout(std430, binding = at + 1) readonly buffer Grads##k { float grads##k[]; }; \
    layout(std430, binding = at + 2) buffer MomentM##k { float m##k[]; };            \
    layout(std430, binding = at + 3) buffer MomentV##k { float v##k[]; };
GROUP(A, 0)
GROUP(B, 4)
GROUP(C, 8)
PUSH_BLOCK(AdamPush);

#define UPDATE(k, lr)                                                                \
    {                                                                                \
        float g = grads##k[i];                                                       \
        if (isnan(g) || isinf(g)) g = 0.0;                                           \
        float mi = fma(pc.beta1, m##k[i], (1.0 - pc.beta1) * g);                     \
        float vi = fma(pc.beta2, v##k[i], ((1.0 - pc.beta2) * g) * g);               \
        m##k[i] = mi;                                                                \
        v##k[i] = vi;                                                                \
        params##k[i] = params##k[i] - (lr / pc.bc1) * mi / (sqrt(vi) / pc.bc2 + pc.epsilon); \
    }

void main() {
    uint w = groupIndex();
    uint group = w >= pc.firstC ? 2u : w >= pc.firstB ? 1u : 0u;
    uint first = group == 2u ? pc.firstC : group == 1u ? pc.firstB : 0u;
    uint count = group == 2u ? pc.countC : group == 1u ? pc.countB : pc.countA;
    uint i = (w - first) * 256u + gl_LocalInvocationID.x;
    if (i >= count) return;
    if (group == 0u) UPDATE(A, pc.lrA)
    else if (group == 1u) UPDATE(B, pc.lrB)
    else UPDATE(C, pc.lrC)
}

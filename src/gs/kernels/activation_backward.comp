#version 450
// Gradients of the raw log-scales and opacity logits from those of the
// activated values, with the regulariser constants added first.
#include "common.glsl"
#include "push_blocks.h"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer Scales { float scales[]; };
layout(std430, binding = 1) readonly buffer Opacity { float opacity[]; };
layout(std430, binding = 2) readonly buffer DScales { float dScales[]; };
layout(std430, binding = 3) readonly buffer DOpacity { float dOpacity[]; };
layout(std430, binding = 4) writeonly buffer DLogScales { float dLogScales[]; };
layout(std430, binding = 5) writeonly buffer DLogits { float dLogits[]; };
PUSH_BLOCK(ActivationPush);

void main() {
    uint i = globalIndex();
    if (i >= pc.n) return;
    for (uint j = 0u; j < 3u; ++j)
        dLogScales[3u * i + j] = scales[3u * i + j] * (dScales[3u * i + j] + pc.scaleRegGrad);
    float o = opacity[i];
    dLogits[i] = o * (1.0 - o) * (dOpacity[i] + pc.opacityRegGrad);
}

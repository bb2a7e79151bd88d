#version 450
// Gradients of the raw log-scales and opacity logits from those of the
// activated values, with the regulariser constants added first.
#include "common.glsl"
#include "push_blocks.h"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

#include "triples.glsl"

layout(TRIPLES, binding = 0) readonly buffer Scales { TRIPLE scales[]; };
layout(std430, binding = 1) readonly buffer Opacity { float opacity[]; };
layout(TRIPLES, binding = 2) readonly buffer DScales { TRIPLE dScales[]; };
layout(std430, binding = 3) readonly buffer DOpacity { float dOpacity[]; };
layout(TRIPLES, binding = 4) writeonly buffer DLogScales { TRIPLE dLogScales[]; };
layout(std430, binding = 5) writeonly buffer DLogits { float dLogits[]; };
PUSH_BLOCK(ActivationPush);

void main() {
    uint i = globalIndex();
    if (i >= pc.n) return;
    PUT3(dLogScales, i, GET3(scales, i) * (GET3(dScales, i) + pc.scaleRegGrad));
    float o = opacity[i];
    dLogits[i] = o * (1.0 - o) * (dOpacity[i] + pc.opacityRegGrad);
}

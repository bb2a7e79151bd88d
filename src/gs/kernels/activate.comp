#version 450
// Activated scales (exp of the log-scales) and opacities (sigmoid of the logits).
#include "common.glsl"
#include "push_blocks.h"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer LogScales { float logScales[]; };
layout(std430, binding = 1) readonly buffer Logits { float logits[]; };
layout(std430, binding = 2) writeonly buffer Scales { float scales[]; };
layout(std430, binding = 3) writeonly buffer Opacity { float opacity[]; };
PUSH_BLOCK(CountPush);

void main() {
    uint i = globalIndex();
    if (i >= pc.n) return;
    for (uint k = 0u; k < 3u; ++k) scales[3u * i + k] = exp(logScales[3u * i + k]);
    opacity[i] = 1.0 / (1.0 + exp(-logits[i]));
}

#version 450
// Accumulates each splat's screen-space position gradient for refinement.
// Mode 0 visits every splat; otherwise only visible splats, in pixels of the
// half image size, and also keeps each splat's largest on-screen radius as a
// fraction of the image's longer side.
#include "common.glsl"
#include "push_blocks.h"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer DUv { vec2 dUv[]; };
layout(std430, binding = 1) readonly buffer Valid { int valid[]; };
layout(std430, binding = 2) buffer GradSum { float gradSum[]; };
layout(std430, binding = 3) buffer GradHits { float gradHits[]; };
layout(std430, binding = 4) readonly buffer Rxy { vec2 rxy[]; };
layout(std430, binding = 5) buffer MaxScreen { float maxScreen[]; };
PUSH_BLOCK(GradStatsPush);

void main() {
    uint i = globalIndex();
    if (i >= pc.count) return;
    vec2 g = dUv[i];
    bool visible = valid[i] != 0;
    if (pc.mode == 0u) {
        gradSum[i] += length(g);
        gradHits[i] += visible ? 1.0 : 0.0;
    } else if (visible) {
        gradSum[i] += length(vec2(g.x * pc.halfWidth, g.y * pc.halfHeight));
        gradHits[i] += 1.0;
        vec2 r = rxy[i];
        maxScreen[i] = max(maxScreen[i], max(r.x, r.y) / (2.0 * max(pc.halfWidth, pc.halfHeight)));
    }
}

#version 450
// Number of tiles each depth-ordered splat reaches with at least 1/255 opacity.
#include "common.glsl"
#include "tile_bins.glsl"
#include "push_blocks.h"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer Ids { uint ids[]; };
layout(std430, binding = 1) readonly buffer Uv { float uv[]; };
layout(std430, binding = 2) readonly buffer Rxy { float rxy[]; };
layout(std430, binding = 3) readonly buffer Conic { float conic[]; };
layout(std430, binding = 4) readonly buffer Opacity { float opacity[]; };
layout(std430, binding = 5) readonly buffer Valid { int valid[]; };
layout(std430, binding = 6) writeonly buffer Counts { uint counts[]; };
PUSH_BLOCK(BinPush);

void main() {
    uint t = globalIndex();
    if (t >= pc.n) return;
    uint g = ids[t];
    float sigma = 255.0 * opacity[g];
    if (valid[g] == 0 || !(sigma > 1.0)) {
        counts[t] = 0u;
        return;
    }
    float Q = 2.0 * log(sigma);
    vec2 c = vec2(uv[2u * g], uv[2u * g + 1u]);
    vec2 r = vec2(rxy[2u * g], rxy[2u * g + 1u]);
    vec3 q = vec3(conic[3u * g], conic[3u * g + 1u], conic[3u * g + 2u]);
    float S = float(pc.tileSize);
    ivec4 range = tileRange(c, r, S, int(pc.tilesX), int(pc.tilesY));
    uint count = 0u;
    int tx = range.x, ty = range.y;
    for (int left = tileCount(range); left > 0; --left) {
        if (tileReached(tx, ty, c, q, Q, S, pc.width, pc.height)) ++count;
        nextTile(range, tx, ty);
    }
    counts[t] = count;
}

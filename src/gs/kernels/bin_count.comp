#version 450
// Number of tiles each depth-ordered splat reaches with at least 1/255 opacity.
#include "common.glsl"
#include "push_blocks.h"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
PUSH_BLOCK(BinPush);
#include "tile_bins.glsl"

layout(std430, binding = 2) writeonly buffer Counts { uint counts[]; };

// Runs pc.n + 1 invocations: the last one zeroes the slot past the counts, so
// their scan ends in the total.
void main() {
    uint t = globalIndex();
    if (t > pc.n) return;
    BinSplat s;
    uint count = 0u;
    if (t < pc.n && loadBinSplat(t, s)) {
        for (int ty = s.range.y; ty <= s.range.w; ++ty) {
            ivec2 span = rowTiles(s, ty);
            count += uint(max(span.y - span.x + 1, 0));
        }
    }
    counts[t] = count;
}

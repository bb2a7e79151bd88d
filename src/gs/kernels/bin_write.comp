#version 450
// Writes one (tile, splat) pair per tile a splat reaches, at the splat's
// scanned offset; pairs come out in depth order, then ascending tile.
#include "common.glsl"
#include "push_blocks.h"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
PUSH_BLOCK(BinPush);
#include "tile_bins.glsl"

layout(std430, binding = 2) readonly buffer Offsets { uint offsets[]; };
layout(std430, binding = 3) writeonly buffer Keys { uint keys[]; };
layout(std430, binding = 4) writeonly buffer Values { uint values[]; };

void main() {
    uint t = globalIndex();
    if (t >= pc.n) return;
    BinSplat s;
    if (!loadBinSplat(t, s)) return;
    uint o = offsets[t];
    for (int ty = s.range.y; ty <= s.range.w; ++ty) {
        ivec2 span = rowTiles(s, ty);
        for (int tx = span.x; tx <= span.y; ++tx) {
            keys[o] = uint(ty) * pc.tilesX + uint(tx);
            values[o] = s.g;
            ++o;
        }
    }
}

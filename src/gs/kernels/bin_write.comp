#version 450
// Writes one (tile, splat) pair per tile a splat reaches, at the splat's
// scanned offset; pairs come out in depth order, then ascending tile.
#include "common.glsl"
#include "push_blocks.h"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
PUSH_BLOCK(BinPush);
#include "tile_bins.glsl"

layout(std430, binding = 6) readonly buffer Offsets { uint offsets[]; };
layout(std430, binding = 7) writeonly buffer Keys { uint keys[]; };
layout(std430, binding = 8) writeonly buffer Values { uint values[]; };

void main() {
    uint t = globalIndex();
    if (t >= pc.n) return;
    BinSplat s;
    if (!loadBinSplat(t, s)) return;
    uint o = offsets[t];
    int tx = s.range.x, ty = s.range.y;
    for (int left = tileCount(s.range); left > 0; --left) {
        if (binReached(s, tx, ty)) {
            keys[o] = uint(ty) * pc.tilesX + uint(tx);
            values[o] = s.g;
            ++o;
        }
        nextTile(s.range, tx, ty);
    }
}

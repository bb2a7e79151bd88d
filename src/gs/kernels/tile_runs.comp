#version 450
// Per tile, where each run's splats start in the tile's pair list (the
// counts of the runs before it), and the tile's pair count into
// tileOffsets[tile]; tileOffsets[tiles] gets zero, so their scan gives each
// tile's first pair and the pair total.
#include "common.glsl"
#include "push_blocks.h"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
PUSH_BLOCK(TileRunsPush);

layout(std430, binding = 0) buffer RunTiles { uint runTiles[]; };  // [run * tiles + tile]
layout(std430, binding = 1) writeonly buffer Offsets { uint tileOffsets[]; };

void main() {
    uint tile = globalIndex();
    if (tile > pc.tiles) return;
    uint sum = 0u;
    if (tile < pc.tiles) {
        for (uint r = 0u; r < pc.runs; ++r) {
            uint i = r * pc.tiles + tile;
            uint c = runTiles[i];
            runTiles[i] = sum;
            sum += c;
        }
    }
    tileOffsets[tile] = sum;
}

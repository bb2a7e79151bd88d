#version 450
// Writes one (tile, splat) pair per tile a splat reaches, at the splat's
// scanned offset; pairs come out in depth order, then ascending tile.
#include "common.glsl"
#include "push_blocks.h"
#include "raster_constants.h"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
PUSH_BLOCK(BinPush);
#include "tile_bins.glsl"

layout(std430, binding = 0) readonly buffer Ids { uint ids[]; };
#define SPLAT_RECORDS_ACCESS readonly
#define SPLAT_RECORDS_BINDING 1
#include "splat_records.glsl"
layout(std430, binding = 2) readonly buffer Offsets { uint offsets[]; };
layout(std430, binding = 3) writeonly buffer Keys { uint keys[]; };
layout(std430, binding = 4) writeonly buffer Values { uint values[]; };

// The walk is the projection's count (tile_bins.glsl); the splat's slots end
// at the next splat's offset all the same.
void main() {
    uint t = globalIndex();
    if (t >= pc.n) return;
    // A splat that reaches no tile needs no look at its record.
    uint o = offsets[t], end = offsets[t + 1u];
    if (o == end) return;
    uint g = ids[t];
    TileGrid grid = tileGrid(pc.width, pc.height);
    BinSplat s;
    if (!binSplat(records[4u * g], records[4u * g + 1u], grid, s)) return;
    for (int ty = s.range.y; ty <= s.range.w; ++ty) {
        ivec2 span = rowTiles(s, ty, grid);
        for (int tx = span.x; tx <= span.y && o < end; ++tx) {
            keys[o] = uint(ty) * uint(grid.tilesX) + uint(tx);
            values[o] = g;
            ++o;
        }
    }
}

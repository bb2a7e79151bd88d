#version 450
// Number of tiles each depth-ordered splat reaches with at least 1/255
// opacity, as the projection counted them into its depth key and record.
#include "common.glsl"
#include "push_blocks.h"
#include "raster_constants.h"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
PUSH_BLOCK(BinPush);

layout(std430, binding = 0) readonly buffer Ids { uint ids[]; };
#define SPLAT_RECORDS_ACCESS readonly
#define SPLAT_RECORDS_BINDING 1
#include "splat_records.glsl"
layout(std430, binding = 2) writeonly buffer Counts { uint counts[]; };
layout(std430, binding = 3) readonly buffer Keys { uint keys[]; };  // the sorted depth keys

// Runs pc.n + 1 invocations: the last one zeroes the slot past the counts, so
// their scan ends in the total. With pc.keyTiles == 0 (an order kept from an
// earlier sort, whose keys are stale) the counts come from the records.
void main() {
    uint t = globalIndex();
    if (t > pc.n) return;
    if (t == pc.n) {
        counts[t] = 0u;
        return;
    }
    uint tiles = pc.keyTiles != 0u ? keys[t] >> kDepthKeyBits : kKeyTilesCap;
    counts[t] = tiles < kKeyTilesCap ? tiles : uint(records[4u * ids[t] + 3u].w);
}

#version 450
// Buckets the (tile, splat) pairs by tile, keeping each tile's pairs in the
// order they come (a stable counting sort by tile): the pairs split into
// pc.runs contiguous runs of pc.len pairs (a multiple of four), one a lane,
// read four at a time. Without WRITE, a lane counts its run's pairs per tile
// into its row of runTiles (zeroed before); with WRITE, its row holds where
// its pairs start within each tile's list (tile_runs.comp) and it writes
// their splats there, in order.
#include "common.glsl"
#include "push_blocks.h"
layout(local_size_x = 8, local_size_y = 1, local_size_z = 1) in;
PUSH_BLOCK(PairBucketPush);

layout(std430, binding = 0) readonly buffer Keys { uvec4 keys4[]; };  // whole 16-byte units
layout(std430, binding = 1) readonly buffer Values { uvec4 values4[]; };
layout(std430, binding = 2) buffer RunTiles { uint runTiles[]; };  // [run * tiles + tile]
layout(std430, binding = 3) readonly buffer Offsets { uint tileOffsets[]; };
layout(std430, binding = 4) writeonly buffer Ids { uint ids[]; };

void main() {
    uint r = groupIndex() * 8u + gl_LocalInvocationIndex;
    if (r >= pc.runs) return;
    uint first = min(r * pc.len, pc.pairs), end = min(first + pc.len, pc.pairs);
    uint row = r * pc.tiles;
    for (uint i = first; i < end; i += 4u) {
        uvec4 k = keys4[i >> 2u];
#if WRITE
        uvec4 v = values4[i >> 2u];
#endif
        for (uint c = 0u; c < 4u; ++c) {
            if (i + c >= end) break;
            uint at = row + k[c];
#if WRITE
            uint before = runTiles[at];
            runTiles[at] = before + 1u;
            ids[tileOffsets[k[c]] + before] = v[c];
#else
            runTiles[at] += 1u;
#endif
        }
    }
}

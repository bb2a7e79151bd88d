#version 450
// Number of tiles each depth-ordered splat reaches with at least 1/255
// opacity, as the projection counted them into its record.
#include "common.glsl"
#include "push_blocks.h"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
PUSH_BLOCK(BinPush);

layout(std430, binding = 0) readonly buffer Ids { uint ids[]; };
#define SPLAT_RECORDS_ACCESS readonly
#define SPLAT_RECORDS_BINDING 1
#include "splat_records.glsl"
layout(std430, binding = 2) writeonly buffer Counts { uint counts[]; };

// Runs pc.n + 1 invocations: the last one zeroes the slot past the counts, so
// their scan ends in the total.
void main() {
    uint t = globalIndex();
    if (t > pc.n) return;
    counts[t] = t < pc.n ? uint(records[4u * ids[t] + 3u].w) : 0u;
}

// Splat chunks held in registers for the subgroup rasterisers: each of the
// first kChunk lanes loads one splat of a chunk and the others read it by
// broadcast, so the inner loops touch no memory. Needs subgroups of at least
// kChunk invocations (SG=1), or a workgroup of kChunk invocations covering a
// whole tile that shares through workgroup memory (SG=0). On CPU drivers,
// where a memory read inside a loop costs one scalar load per lane and both
// sides of a branch run, an invocation covering many rows spreads each
// chunk's loads and sums over more pixels.
#if SG
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_vote : require
#extension GL_KHR_shader_subgroup_ballot : require
#endif

const int kChunk = 8;

// Pixels of the tile one invocation covers: kCols columns kColStride apart
// times kRows rows kRowStride apart. Slot p is column p / kRows, row p % kRows.
const uint kRows = RASTER_ROWS;
const uint kCols = RASTER_COLS;
const uint kPixels = kRows * kCols;
const uint kRowStride = kTileSize / kRows;
const uint kColStride = kTileSize / kCols;

// The tile part being composited (startPart): the tile's top-left pixel and
// this invocation's place in the workgroup's layout over a tile.
uvec2 tileOrigin, tilePlace;

// Part `part` of the tile at `origin`: the subgroup takes the places from
// part * gl_SubgroupSize on, whichever invocations of the workgroup it holds
// (SG=0: the workgroup takes the whole tile).
void startPart(uvec2 origin, uint part) {
    tileOrigin = origin;
#if SG
    uint i = part * gl_SubgroupSize + gl_SubgroupInvocationID;
#else
    uint i = gl_LocalInvocationIndex;
#endif
    const uint width = kTileSize / kCols;  // the workgroup's width
    tilePlace = uvec2(i % width, i / width);
}

uvec2 slotPixel(uint p) {
    return uvec2(tileOrigin.x + tilePlace.x + (p / kRows) * kColStride,
                 tileOrigin.y + tilePlace.y + (p % kRows) * kRowStride);
}

// Calls STEP(j) for j = 0..7 with constant j (broadcast needs a constant lane).
#define FOR_CHUNK_UP(STEP) STEP(0) STEP(1) STEP(2) STEP(3) STEP(4) STEP(5) STEP(6) STEP(7)
#define FOR_CHUNK_DOWN(STEP) STEP(7) STEP(6) STEP(5) STEP(4) STEP(3) STEP(2) STEP(1) STEP(0)

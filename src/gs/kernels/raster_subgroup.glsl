// Splat chunks held in registers for the subgroup rasterisers: each of the
// first kChunk lanes loads one splat of a chunk and the others read it by
// broadcast, so the inner loops touch no memory. Needs subgroups of at least
// kChunk invocations.
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_vote : require
#extension GL_KHR_shader_subgroup_ballot : require

const int kChunk = 8;

// Rows of the tile one invocation covers: rows y, y + kRowStride, ...
const uint kRows = RASTER_ROWS;
const uint kRowStride = kTileSize / kRows;

// Calls STEP(j) for j = 0..7 with constant j (broadcast needs a constant lane).
#define FOR_CHUNK_UP(STEP) STEP(0) STEP(1) STEP(2) STEP(3) STEP(4) STEP(5) STEP(6) STEP(7)
#define FOR_CHUNK_DOWN(STEP) STEP(7) STEP(6) STEP(5) STEP(4) STEP(3) STEP(2) STEP(1) STEP(0)

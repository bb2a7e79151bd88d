// Rasteriser workgroups take the next piece of work off a counter when done
// with the last: CPU drivers hand each thread one contiguous range of
// workgroups, and a tile's work follows the scene, so with one tile a
// workgroup the thread whose range is heavy finishes last. The counter starts
// at zero; a dispatch has Renderer::rasterGroups() workgroups. The subgroup
// rasterisers (SG) take parts of tiles, one a subgroup (a tile has
// gl_NumSubgroups parts), with no barrier; the others whole tiles.
// Define TILE_COUNTER_BINDING and include after raster_constants.h.
layout(std430, binding = TILE_COUNTER_BINDING) coherent buffer TileCounter { uint nextTile; };

#if SG
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#define kTileParts gl_NumSubgroups

// The subgroup's next tile part; past the last one when none is left.
uint pullPart() {
    uint part = 0u;
    if (gl_SubgroupInvocationID == 0u) part = atomicAdd(nextTile, 1u);
    return subgroupBroadcast(part, 0u);
}
#else
#define kTileParts 1u
shared uint pulledTile;

// The workgroup's next tile; past the last tile when none is left.
uint pullPart() {
    barrier();
    if (gl_LocalInvocationIndex == 0u) pulledTile = atomicAdd(nextTile, 1u);
    barrier();
    return pulledTile;
}
#endif

// The tile grid's position of the n-th tile taken: row by row, or with
// TILE_STRIPS defined, down strips of that many tile rows column by column,
// so a tile's neighbours above and below were drawn just before it and the
// splats they share are still in the CPU's caches.
uvec2 takenTile(uint n, uint tilesX, uint tilesY) {
#ifdef TILE_STRIPS
    uint strip = n / (tilesX * TILE_STRIPS), k = n - strip * tilesX * TILE_STRIPS;
    uint rows = min(TILE_STRIPS, tilesY - strip * TILE_STRIPS);
    return uvec2(k / rows, strip * TILE_STRIPS + k % rows);
#else
    return uvec2(n % tilesX, n / tilesX);
#endif
}

// Calls COMPOSITE(tile, its top-left pixel, part) for each tile part taken,
// until none is left or the tiles taken held kTileBudget pairs and tiles
// (lavapipe ends a shader after 65535 loop iterations in all). Needs
// pc.tilesX, pc.h and offsets[].
#define FOR_PULLED_TILES(COMPOSITE)                                                                \
    uint tilesY_ = (pc.h + kTileSize - 1u) / kTileSize;                                            \
    uint parts_ = pc.tilesX * tilesY_ * kTileParts, spent_ = 0u;                                   \
    for (uint part_ = pullPart(); part_ < parts_; part_ = pullPart()) {                            \
        uvec2 cell_ = takenTile(part_ / kTileParts, pc.tilesX, tilesY_);                           \
        uint tile_ = cell_.y * pc.tilesX + cell_.x;                                                \
        uvec2 origin_ = cell_ * kTileSize;                                                         \
        COMPOSITE(tile_, origin_, part_ % kTileParts);                                             \
        spent_ += uint(offsets[tile_ + 1u] - offsets[tile_]) + 1u;                                 \
        if (spent_ >= kTileBudget) break;                                                          \
    }

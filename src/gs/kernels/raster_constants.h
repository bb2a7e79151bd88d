// Constants of the tile rasteriser, shared by its forward and backward
// kernels and the C++ side.
#ifndef VEXA_GS_KERNELS_RASTER_CONSTANTS_H
#define VEXA_GS_KERNELS_RASTER_CONSTANTS_H

#ifdef __cplusplus
#include <cstdint>
namespace vexa::gs {
#define RASTER_CONST inline constexpr
#define uint uint32_t
#else
#define RASTER_CONST const
#endif

// Pixels along each side of a tile; one workgroup rasterises one tile.
RASTER_CONST uint kTileSize = 16u;
// Splats fetched into workgroup memory at a time: one per pixel of the tile.
RASTER_CONST uint kTileBatch = 256u;
// Largest opacity a splat reaches at a pixel.
RASTER_CONST float kAlphaCap = 0.999;
// Smallest opacity that is composited (1/255).
RASTER_CONST float kMinAlpha = 0.003921569;
// A pixel stops compositing once its transmittance falls below this.
RASTER_CONST float kMinTransmittance = 0.0001;
// Bits of the depth sort's keys: a visible splat's depth between the near and
// far planes, to about two parts in a million; culled splats take all bits.
RASTER_CONST uint kDepthKeyBits = 24u;
RASTER_CONST uint kCulledDepthKey = (1u << kDepthKeyBits) - 1u;
// The bits above a visible splat's depth in its key hold the number of
// tiles it reaches, up to kKeyTilesCap (at the cap, its record tells), so
// binning reads them in depth order.
RASTER_CONST uint kKeyTilesCap = (1u << (32u - kDepthKeyBits)) - 1u;
// Pairs and tiles a rasteriser workgroup takes before it leaves the rest to
// others (tile_queue.glsl).
RASTER_CONST uint kTileBudget = 16384u;

#ifdef __cplusplus
#undef uint
#undef RASTER_CONST
}  // namespace vexa::gs
#endif

#endif

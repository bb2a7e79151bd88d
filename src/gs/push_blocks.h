// Push-constant blocks shared by several of the renderer's kernel stages.
// Internal to src/gs.
#pragma once

#include <cstdint>

namespace vexa::gs::push {

struct Count {
    uint32_t n;
};
struct Size {
    uint32_t w, h;
};
struct Blur {
    uint32_t w, h, direction, planes;
};
struct Tile {
    uint32_t w, h, tileSize, tilesX;
};
struct Bin {
    uint32_t n, width, height, tileSize, tilesX, tilesY, pad0, pad1;
};

// A background colour takes part unless every component compares equal to
// 0 (a NaN component counts as non-zero).
inline bool hasBackground(const float bg[3]) { return !(bg[0] == 0.0f && bg[1] == 0.0f && bg[2] == 0.0f); }

}  // namespace vexa::gs::push

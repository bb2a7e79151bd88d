// Push-constant blocks of the kernels, read by both the GLSL and the C++
// side so the two layouts cannot drift apart. Every member is 4 bytes (vec4
// rows first), which gives the same offsets in C++ and in std430.
//   GLSL: PUSH_BLOCK(AdamPush);  then pc.lr, pc.count, ...
#ifndef VEXA_GS_KERNELS_PUSH_BLOCKS_H
#define VEXA_GS_KERNELS_PUSH_BLOCKS_H

#ifdef __cplusplus
#include <cstdint>
namespace vexa::gs {
#define uint uint32_t
using PushVec4 = float[4];
#define vec4 PushVec4
#define PUSH_SIZE(Type, bytes) static_assert(sizeof(Type) == (bytes), #Type " must match its kernels");
#else
#define PUSH_SIZE(Type, bytes)
#define PUSH_BLOCK(Type) \
    layout(push_constant) uniform Type##Block { Type pc; }
#endif

// One element count.
struct CountPush {
    uint n;
};
PUSH_SIZE(CountPush, 4)

// An image's width and height.
struct SizePush {
    uint w, h;
};
PUSH_SIZE(SizePush, 8)

// An image of srcW x srcH resampled to dstW x dstH.
struct ResamplePush {
    uint srcW, srcH, dstW, dstH;
};
PUSH_SIZE(ResamplePush, 16)

// The tile rasteriser, forward and backward.
struct TilePush {
    uint w, h, tileSize, tilesX;
};
PUSH_SIZE(TilePush, 16)

// The forward rasteriser that draws 8-bit RGBA over a background.
struct TileDrawPush {
    uint w, h, tileSize, tilesX;
    float r, g, b, pad;
};
PUSH_SIZE(TileDrawPush, 32)

// Counting and writing the (tile, splat) pairs.
struct BinPush {
    uint n, width, height, tileSize, tilesX, tilesY;
    uint keyTiles;  // the sorted depth keys hold the tile counts (bin_count)
    uint pad;
};
PUSH_SIZE(BinPush, 32)

// Bucketing the pairs by tile over `runs` runs of `len` pairs.
struct PairBucketPush {
    uint pairs, tiles, runs, len;
};
PUSH_SIZE(PairBucketPush, 16)

// Each run's start within each tile's pair list.
struct TileRunsPush {
    uint tiles, runs;
};
PUSH_SIZE(TileRunsPush, 8)

struct BackgroundPush {
    float r, g, b;
    uint n;
};
PUSH_SIZE(BackgroundPush, 16)

// One pass of the radix sort.
struct RadixPush {
    uint n, shift, blocks, bits;  // bits: digit width of this pass, 1 to 8
};
PUSH_SIZE(RadixPush, 16)

// The whole radix sort in one dispatch: `passes` digits of `width` bits, the
// last one cut to the key's `bits`.
struct WholeSortPush {
    uint n, passes, width, bits;
};
PUSH_SIZE(WholeSortPush, 16)

// Activation and projection of the splats, forward and backward.
struct ProjectPush {
    vec4 row0;    // R[0], R[1], R[2], t[0]
    vec4 row1;    // R[3], R[4], R[5], t[1]
    vec4 row2;    // R[6], R[7], R[8], t[2]
    vec4 intr;    // fx, fy, cx, cy
    vec4 clip;    // near, far, low-pass, centre cull share (0: none)
    vec4 centre;  // camera centre -Rᵀ·t, then 0
    uint count, width, height, shDegree;
};
PUSH_SIZE(ProjectPush, 112)

// SSIM from blurred statistics; writeMap != 0 also writes each value's SSIM.
struct SsimStatsPush {
    uint w, h, writeMap;
};
PUSH_SIZE(SsimStatsPush, 12)

// Loss gradient: ssimScale == 0 leaves the SSIM term out.
struct LossGradPush {
    uint w, h;
    float l1Scale, ssimScale, bgR, bgG, bgB;
    uint hasBackground;
};
PUSH_SIZE(LossGradPush, 32)

struct ActivationPush {
    uint n;
    float opacityRegGrad, scaleRegGrad;
};
PUSH_SIZE(ActivationPush, 12)

struct AdamPush {
    uint count;
    float lr, beta1, beta2, epsilon, bc1, bc2;
};
PUSH_SIZE(AdamPush, 28)

struct GradStatsPush {
    uint count, mode;
    float halfWidth, halfHeight;
};
PUSH_SIZE(GradStatsPush, 16)

struct NoisePush {
    uint count, step, seedLow, seedHigh;
    float scale;
    // Beyond `near` of the centre a splat's offset shrinks with its distance:
    // noise is measured, as far content's sizes are, by size on screen.
    float centerX, centerY, centerZ, near;
};
PUSH_SIZE(NoisePush, 36)

#ifdef __cplusplus
#undef uint
#undef vec4
#undef PUSH_SIZE

// A background colour takes part unless every component compares equal to
// 0 (a NaN component counts as non-zero).
inline bool hasBackground(const float bg[3]) { return !(bg[0] == 0.0f && bg[1] == 0.0f && bg[2] == 0.0f); }

}  // namespace vexa::gs
#endif

#endif

#version 450
// Front-to-back compositing of one tile per workgroup. SG=0: one pixel per
// invocation, splats fetched a batch at a time into shared memory. SG=1:
// splat chunks read by subgroup broadcast, RASTER_COLS x RASTER_ROWS pixels
// per invocation. A splat's alpha at a pixel is one exp2: the conic comes
// scaled by -log2(e)/2 and the opacity as its log2, added to the exponent.
// RGBA8=1 draws for display only: each pixel over the background, as 8-bit
// RGBA, with none of the float images training reads.
#extension GL_EXT_control_flow_attributes : require
#include "push_blocks.h"
#include "raster_constants.h"
#define TILE_STRIPS 4u
#if RGBA8
#define TILE_COUNTER_BINDING 4
#else
#define TILE_COUNTER_BINDING 7
#endif
#include "tile_queue.glsl"
#define SPLAT_RECORDS_ACCESS readonly
#define SPLAT_RECORDS_BINDING 0
#include "splat_records.glsl"

layout(std430, binding = 1) readonly buffer Ids { uint ids[]; };
layout(std430, binding = 2) readonly buffer Offsets { int offsets[]; };
#if RGBA8
#include "rgba8.glsl"
layout(std430, binding = 3) writeonly buffer Rgba { uint rgba[]; };
PUSH_BLOCK(TileDrawPush);

// Adds the background by what light is left, then packs.
void drawPixel(uint q, vec3 S, float T) {
    rgba[q] = packRgba8(vec3(fma(T, pc.r, S.x), fma(T, pc.g, S.y), fma(T, pc.b, S.z)));
}

void writePixel(uint q, vec3 S, float acc, float T, int stop) { drawPixel(q, S, T); }

// 2^x within about 1e-4 of the driver's exp2 for the alphas drawn: the
// integer part goes into the exponent bits, a cubic takes the fraction. An x
// below the least alpha gives a number that is never composited.
float drawExp2(float x) {
    float i = floor(x);
    float f = x - i;
    float p = fma(fma(fma(0.078023894, f, 0.226067937), f, 0.6958333), f, 0.999925234);
    return intBitsToFloat(floatBitsToInt(p) + (int(i) << 23));
}
// A tile's draw ends once every pixel has less light left than this: the
// splats behind could change a colour within [0, 1] by at most a quarter of
// an 8-bit level.
const float kDoneTransmittance = 0.25 / 255.0;
#else
layout(std430, binding = 3) writeonly buffer Rgb { float rgb[]; };
layout(std430, binding = 4) writeonly buffer Alpha { float alphaOut[]; };
layout(std430, binding = 5) writeonly buffer Transmittance { float transmittanceOut[]; };
layout(std430, binding = 6) writeonly buffer StopIndex { int stopIndex[]; };
PUSH_BLOCK(TilePush);

void writePixel(uint q, vec3 S, float acc, float T, int stop) {
    rgb[3u * q] = S.x;
    rgb[3u * q + 1u] = S.y;
    rgb[3u * q + 2u] = S.z;
    alphaOut[q] = acc;
    transmittanceOut[q] = T;
    stopIndex[q] = stop;
}
const float kDoneTransmittance = kMinTransmittance;
#endif

#if SG
#include "raster_subgroup.glsl"
#extension GL_KHR_shader_subgroup_shuffle : require
// A chunk's splat as lane j holds it. Lavapipe reads a broadcast's lane with
// a loop over the lanes in turn; a shuffle is one permute.
#define CHUNK_READ(x, j) subgroupShuffle(x, j)
#if RGBA8
// A column's alphas go down runs of kRun rows by products, where an
// invocation's rows are next to each other. A conic's eigenvalues are at most
// 1 / kLowPass, so an exponent within three rows of one of at least
// log2(1/255) is above kLog2RunFloor: a run starting below it has no alpha
// drawn, and one starting above it has ratios to the next row of at most 2^60
// (the next exponent is at most 0). The ratios, carried down the column, are
// clamped into normal numbers: above 2^120 only in a column whose exponents
// in the tile are all far below log2(1/255), below 2^-100 only where it falls
// as steeply to the tile's last row.
const uint kRun = kRowStride == 1u ? 4u : 1u;
const float kLog2RunFloor = -60.0;
const float kLog2LeastRatio = -100.0, kLog2GreatestRatio = 120.0;
const float kLeastRatio = exp2(kLog2LeastRatio), kGreatestRatio = exp2(kLog2GreatestRatio);
#endif
layout(local_size_x = kTileSize / RASTER_COLS, local_size_y = kTileSize / RASTER_ROWS, local_size_z = 1) in;

// Composites one tile.
void compositeTile(uint tile, uvec2 origin, uint part) {
    startPart(origin, part);
    int start = offsets[tile], end = offsets[tile + 1u];
    // A pixel outside the image starts with no transmittance: it never
    // composites and counts as finished.
    float T[kPixels], acc[kPixels];
    vec3 S[kPixels];
    int stop[kPixels];
    for (uint p = 0u; p < kPixels; ++p) {
        uvec2 q = slotPixel(p);
        T[p] = q.x < pc.w && q.y < pc.h ? 1.0 : 0.0;
        acc[p] = 0.0;
        S[p] = vec3(0.0);
        stop[p] = start;
    }
    // Pixel centres of the invocation's columns and rows (slot p sits in
    // column p / kRows and row p % kRows).
    float px[kCols], py[kRows];
    for (uint c = 0u; c < kCols; ++c) px[c] = float(slotPixel(c * kRows).x) + 0.5;
    for (uint r = 0u; r < kRows; ++r) py[r] = float(slotPixel(r).y) + 0.5;
    uint lane = gl_SubgroupInvocationID % uint(kChunk);

    for (int b = start; b < end; b += kChunk) {
        int n = min(kChunk, end - b);
        uint g = ids[b + min(int(lane), n - 1)];
        vec2 mUv = records[4u * g].xy;
        // A pixel's exponent is two fmas off the column terms, which hold the
        // log2 opacity; a lane past the chunk's end gets none.
        vec4 exponent = records[4u * g + 2u];
        vec3 mConic = exponent.xyz;
        vec3 mColor = records[4u * g + 3u].xyz;
        // A lane past the chunk's end gets no opacity; the draw's comes capped.
#if RGBA8
        float mLogOpacity = int(lane) < n ? min(exponent.w, kLog2AlphaCap) : -60000.0;
#else
        float mLogOpacity = int(lane) < n ? exponent.w : -1e30;
#endif
#define FETCH_COLOUR(j)                                                                           \
        {                                                                                         \
            lo[j] = CHUNK_READ(mLogOpacity, j);                                                   \
            sc[j] = CHUNK_READ(mColor, j);                                                        \
        }
        // The chunk's splats, with the terms each column shares over its rows.
        float sy[kChunk], cz[kChunk], lo[kChunk], xx[kChunk * kCols], xy[kChunk * kCols];
        vec3 sc[kChunk];
#define FETCH(j)                                                                                  \
        {                                                                                         \
            vec2 su = CHUNK_READ(mUv, j);                                                         \
            vec3 cq = CHUNK_READ(mConic, j);                                                      \
            sy[j] = su.y;                                                                         \
            cz[j] = cq.z;                                                                         \
            FETCH_COLOUR(j)                                                                       \
            for (uint c = 0u; c < kCols; ++c) {                                                   \
                float dx = px[c] - su.x;                                                          \
                xx[j * kCols + c] = cq.x * dx * dx + lo[j];                                       \
                xy[j * kCols + c] = cq.y * dx;                                                    \
            }                                                                                     \
        }
        FOR_CHUNK_UP(FETCH)
        // A pixel that takes no part composites with weight 0, which leaves
        // its sums unchanged: one select where CPU drivers would blend every
        // assignment with the old value. An alpha below 1/255 is never
        // multiplied by a transmittance, so no denormal enters the sums.
#if RGBA8
        // The image alone: no alpha sum or last splat. Run by run, splat by
        // splat: a run's first row takes its exponent's exp2 (an alpha at most
        // the capped opacity); a next row the last alpha times the ratio
        // between them, itself a product by its own constant ratio q. A run
        // carries the ratio on from the one before. A pixel out of light keeps
        // compositing until its whole tile is: what it adds is below 1e-4 of a
        // colour. The loops unroll so that every index into the pixels' arrays
        // is a constant: lavapipe keeps such arrays in registers only then.
        float q[kChunk], ratio[kChunk];
        for (int j = 0; j < kChunk; ++j) q[j] = splatExp2(2.0 * cz[j]);
        [[unroll]] for (uint p = 0u; p < kPixels; p += kRun) {
            uint c = p / kRows;
            [[unroll]] for (int j = 0; j < kChunk; ++j) {
                float dy = py[p % kRows] - sy[j];
                float x = xx[j * kCols + c], y = xy[j * kCols + c];
                float power = fma(dy, fma(cz[j], dy, y), x);
                float first = drawExp2(min(power, lo[j]));
                float al = power >= kLog2RunFloor ? first : 0.0;
                float next = fma(cz[j], fma(2.0, dy, 1.0), y);
                float ra = p % kRows == 0u ? splatExp2(clamp(next, kLog2LeastRatio, kLog2GreatestRatio))
                                           : clamp(ratio[j], kLeastRatio, kGreatestRatio);
                [[unroll]] for (uint k = 0u; k < kRun; ++k) {
                    float wt = al >= kMinAlpha ? al * T[p + k] : 0.0;
                    S[p + k] += sc[j] * wt;
                    T[p + k] -= wt;
                    al *= ra;
                    ra *= q[j];
                }
                ratio[j] = ra;
            }
        }
#else
        // Pixel by pixel, so a pixel's sums stay in registers over the chunk;
        // an exponent above the log2 opacity (a quadratic form rounded below
        // zero) takes no part.
        for (uint p = 0u; p < kPixels; ++p) {
            uint c = p / kRows;
            float t = T[p], ac = acc[p];
            vec3 sum = S[p];
            int st = stop[p];
            for (int j = 0; j < kChunk; ++j) {
                float dy = py[p % kRows] - sy[j];
                float power = fma(dy, fma(cz[j], dy, xy[j * kCols + c]), xx[j * kCols + c]);
                float a = min(kAlphaCap, splatExp2(power));
                bool take = t >= kMinTransmittance && power <= lo[j] && a >= kMinAlpha;
                float w = take ? a : 0.0;
                sum += sc[j] * (w * t);
                ac = fma(w, t, ac);
                t *= 1.0 - w;
                st = take ? b + j + 1 : st;
            }
            T[p] = t;
            acc[p] = ac;
            S[p] = sum;
            stop[p] = st;
        }
#endif
        // The most light left, by vector maxima where a chain of && would
        // test the pixels lane by lane.
        float most = 0.0;
        for (uint p = 0u; p < kPixels; ++p) most = max(most, T[p]);
        if (subgroupAll(most < kDoneTransmittance)) break;
    }

    for (uint p = 0u; p < kPixels; ++p) {
        uvec2 xy = slotPixel(p);
        if (xy.x < pc.w && xy.y < pc.h) writePixel(xy.y * pc.w + xy.x, S[p], acc[p], T[p], stop[p]);
    }
}

void main() { FOR_PULLED_TILES(compositeTile) }
#else
layout(local_size_x = kTileSize, local_size_y = kTileSize, local_size_z = 1) in;

shared uint doneCount;
shared vec2 sUv[kTileBatch];
shared vec3 sConic[kTileBatch];
shared float sLogOpacity[kTileBatch];
shared vec3 sColor[kTileBatch];

const int B = int(kTileBatch);

// Composites one tile.
void compositeTile(uint tile, uvec2 origin, uint part) {
    uint gx = origin.x + gl_LocalInvocationID.x, gy = origin.y + gl_LocalInvocationID.y;
    bool inside = gx < pc.w && gy < pc.h;
    int start = offsets[tile], end = offsets[tile + 1u];
    vec2 P = vec2(float(gx) + 0.5, float(gy) + 0.5);
    uint l = gl_LocalInvocationIndex;
    if (l == 0u) doneCount = 0u;

    float T = 1.0;
    vec3 S = vec3(0.0);
    float acc = 0.0;
    int stop = start;
    bool done = !inside;
    bool counted = false;

    for (int b = start; b < end; b += B) {
        int batch = min(B, end - b);
        barrier();
        for (int k = int(l); k < batch; k += B) {
            uint g = ids[b + k];
            vec4 exponent = records[4u * g + 2u];
            sUv[k] = records[4u * g].xy;
            sConic[k] = exponent.xyz;
            sLogOpacity[k] = exponent.w;
            sColor[k] = records[4u * g + 3u].xyz;
        }
        barrier();
        if (!done) {
            for (int k = 0; k < batch; ++k) {
                vec2 d = P - sUv[k];
                vec3 cq = sConic[k];
                float power = fma(cq.z * d.y, d.y, fma(cq.x * d.x, d.x, cq.y * d.x * d.y)) + sLogOpacity[k];
                if (power > sLogOpacity[k]) continue;
                float a = min(kAlphaCap, splatExp2(power));
                if (a < kMinAlpha) continue;
                S += sColor[k] * (a * T);
                acc = fma(a, T, acc);
                float Tn = T * (1.0 - a);
                stop = b + k + 1;
                T = Tn;
                if (Tn < kMinTransmittance) {
                    done = true;
                    break;
                }
            }
        }
        if (done && !counted) {
            atomicAdd(doneCount, 1u);
            counted = true;
        }
        barrier();
        if (doneCount >= kTileBatch) break;
    }

    if (inside) writePixel(gy * pc.w + gx, S, acc, T, stop);
}

void main() { FOR_PULLED_TILES(compositeTile) }
#endif

#version 450
// Backward of the tile compositing: walks each pixel's splats back to front and
// accumulates the gradients of uv, conic, opacity and colour per splat.
// SG=1 reads splat chunks by subgroup broadcast, or from workgroup memory when
// the workgroup is one chunk wide (RASTER_COLS x RASTER_ROWS pixels per
// invocation), and sums over the subgroup before touching memory;
// SG=0 batches splats in shared memory, one pixel per invocation.
// NATIVE_ATOMIC=1 uses float atomic add, otherwise a compare-exchange loop on
// the bit pattern.
#if SG
#extension GL_KHR_shader_subgroup_arithmetic : require
#endif
#if NATIVE_ATOMIC
#extension GL_EXT_shader_atomic_float : require
#endif
#include "push_blocks.h"
#include "raster_constants.h"
#define TILE_COUNTER_BINDING 11
#include "tile_queue.glsl"

#define SPLAT_RECORDS_ACCESS readonly
#define SPLAT_RECORDS_BINDING 0
#include "splat_records.glsl"
layout(std430, binding = 1) readonly buffer Ids { uint ids[]; };
layout(std430, binding = 2) readonly buffer Offsets { int offsets[]; };
layout(std430, binding = 3) readonly buffer Transmittance { float transmittance[]; };
layout(std430, binding = 4) readonly buffer StopIndex { int stopIndex[]; };
layout(std430, binding = 5) readonly buffer DRgb { float dRgb[]; };
layout(std430, binding = 6) readonly buffer DAlpha { float dAlpha[]; };
#if NATIVE_ATOMIC
layout(std430, binding = 7) buffer DUv { float dUv[]; };
layout(std430, binding = 8) buffer DConic { float dConic[]; };
layout(std430, binding = 9) buffer DOpacity { float dOpacity[]; };
layout(std430, binding = 10) buffer DColor { float dColor[]; };
#define ACCUMULATE(buf, index, value) { atomicAdd(buf[index], value); }
#else
layout(std430, binding = 7) buffer DUv { uint dUv[]; };
layout(std430, binding = 8) buffer DConic { uint dConic[]; };
layout(std430, binding = 9) buffer DOpacity { uint dOpacity[]; };
layout(std430, binding = 10) buffer DColor { uint dColor[]; };
#define ACCUMULATE(buf, index, value)                                                    \
    {                                                                                    \
        uint at_ = (index);                                                              \
        float add_ = (value);                                                            \
        uint cur_ = buf[at_];                                                            \
        for (;;) {                                                                       \
            uint prev_ = atomicCompSwap(buf[at_], cur_, floatBitsToUint(uintBitsToFloat(cur_) + add_)); \
            if (prev_ == cur_) break;                                                    \
            cur_ = prev_;                                                                \
        }                                                                                \
    }
#endif

PUSH_BLOCK(TilePush);

#if SG
#include "raster_subgroup.glsl"
layout(local_size_x = kTileSize / RASTER_COLS, local_size_y = kTileSize / RASTER_ROWS, local_size_z = 1) in;

// Adds a non-zero value to a gradient.
#define FLUSH(buf, index, value) { if (!((value) == 0.0)) ACCUMULATE(buf, index, value) }

// A workgroup of kChunk invocations is lanes 0..kChunk-1 of one subgroup. There
// the chunk's splats go through workgroup memory: read at a constant index,
// which CPU drivers do with one load where a broadcast loops over the lanes.
const bool kChunkWide = gl_WorkGroupSize.x * gl_WorkGroupSize.y == uint(kChunk);
shared vec3 sPlace[kChunk];  // centre, opacity
shared vec3 sConic[kChunk];
shared vec3 sColor[kChunk];

// Back-propagates one tile.
void backTile(uint tile, uvec2 origin, uint part) {
    startPart(origin, part);
    int start = offsets[tile];

    // Per pixel: the image gradient (colour, alpha), the transmittance in
    // front of the current splat, the gradient-weighted colour and alpha of
    // the splats behind it (dot(dRgb, colour behind) + dAlpha * alpha behind)
    // and the index past its last composited splat.
    vec4 G[kPixels];
    float T[kPixels], S[kPixels];
    int stop[kPixels];
    int last = start;
    for (uint p = 0u; p < kPixels; ++p) {
        uvec2 xy = slotPixel(p);
        G[p] = vec4(0.0);
        T[p] = 1.0;
        S[p] = 0.0;
        stop[p] = start;
        if (xy.x < pc.w && xy.y < pc.h) {
            uint q = xy.y * pc.w + xy.x;
            G[p] = vec4(dRgb[3u * q], dRgb[3u * q + 1u], dRgb[3u * q + 2u], dAlpha[q]);
            stop[p] = stopIndex[q];
            T[p] = transmittance[q];
        }
        last = max(last, stop[p]);
    }
    // Pixel centres of the invocation's columns and of its first row.
    float px[kCols];
    for (uint c = 0u; c < kCols; ++c) px[c] = float(slotPixel(c * kRows).x) + 0.5;
    float py0 = float(slotPixel(0u).y) + 0.5;
    int end = subgroupMax(last);
    uint lane = gl_SubgroupInvocationID % uint(kChunk);
    bool flusher = gl_SubgroupInvocationID < uint(kChunk);

    for (int c = (end - start + kChunk - 1) / kChunk - 1; c >= 0; --c) {
        int base = start + kChunk * c;
        int n = min(kChunk, end - base);
        uint g = ids[base + min(int(lane), n - 1)];
        vec2 mUv = records[4u * g].xy;
        vec4 conicOpacity = records[4u * g + 1u];
        vec3 mConic = conicOpacity.xyz;
        float mOpacity = conicOpacity.w;
        vec3 mColor = records[4u * g + 3u].xyz;
        if (kChunkWide) {
            subgroupBarrier();
            sPlace[lane] = vec3(mUv, mOpacity);
            sConic[lane] = mConic;
            sColor[lane] = mColor;
            subgroupMemoryBarrierShared();
            subgroupBarrier();
        }
        // This lane's splat's gradients, summed over the subgroup's pixels.
        vec3 aColor = vec3(0.0), aConic = vec3(0.0);
        vec2 aUv = vec2(0.0);
        float aOpacity = 0.0;
// Per pixel the loop keeps the colour gradient and, per column, three
// moments of e = dL/dalpha * exp(power) over the pixels' dy (sum e, e*dy,
// e*dy^2), from which the uv and conic gradients follow once per splat.
// A pixel that takes no part gets alpha 0, which leaves its state as it was:
// selects where CPU drivers would blend every assignment of a branch.
#define BACKWARD(j)                                                                               \
        if (j < n) {                                                                              \
            vec2 su; vec3 co; float op; vec4 col;                                                 \
            if (kChunkWide) {                                                                     \
                su = sPlace[j].xy;                                                                \
                op = sPlace[j].z;                                                                 \
                co = sConic[j];                                                                   \
                col = vec4(sColor[j], 1.0);                                                       \
            } else {                                                                              \
                su = subgroupBroadcast(mUv, j);                                                   \
                co = subgroupBroadcast(mConic, j);                                                \
                op = subgroupBroadcast(mOpacity, j);                                              \
                col = vec4(subgroupBroadcast(mColor, j), 1.0);                                    \
            }                                                                                     \
            vec3 gColor = vec3(0.0);                                                              \
            float e0[kCols], e1[kCols], e2[kCols], xx[kCols], xy[kCols];                          \
            for (uint k = 0u; k < kCols; ++k) {                                                   \
                float dx = px[k] - su.x;                                                          \
                xx[k] = co.x * dx * dx;                                                           \
                xy[k] = 2.0 * co.y * dx;                                                          \
                e0[k] = e1[k] = e2[k] = 0.0;                                                      \
            }                                                                                     \
            bool any = false;                                                                     \
            for (uint p = 0u; p < kPixels; ++p) {                                                 \
                float dy = py0 + float(p % kRows) - su.y;                                         \
                float power = -0.5 * fma(dy, fma(co.z, dy, xy[p / kRows]), xx[p / kRows]);        \
                float ex = exp(max(power, -80.0));                                                \
                float raw = op * ex;                                                              \
                float alpha = min(kAlphaCap, raw);                                                \
                bool take = base + j < stop[p] && power <= 0.0 && alpha >= kMinAlpha;             \
                any = any || take;                                                                \
                float a = take ? alpha : 0.0;                                                     \
                float inv = 1.0 / (1.0 - a);                                                      \
                T[p] *= inv;                                                                      \
                float wgt = a * T[p];                                                             \
                gColor += G[p].xyz * wgt;                                                         \
                float q = dot(G[p], col);                                                         \
                float gAlpha = T[p] * q - S[p] * inv;                                             \
                S[p] = fma(wgt, q, S[p]);                                                         \
                float e = take && raw <= kAlphaCap ? gAlpha * ex : 0.0;                           \
                uint k = p / kRows;                                                               \
                e0[k] += e;                                                                       \
                e1[k] = fma(e, dy, e1[k]);                                                        \
                e2[k] = fma(e * dy, dy, e2[k]);                                                   \
            }                                                                                     \
            if (subgroupAny(any)) {                                                               \
                vec2 gUv = vec2(0.0);                                                             \
                vec3 gConic = vec3(0.0);                                                          \
                float gOpacity = 0.0;                                                             \
                for (uint k = 0u; k < kCols; ++k) {                                               \
                    float dx = px[k] - su.x;                                                      \
                    float gp0 = op * e0[k], gp1 = op * e1[k];                                     \
                    gUv += vec2(fma(co.x * dx, gp0, co.y * gp1), fma(co.y * dx, gp0, co.z * gp1)); \
                    gConic += vec3(-0.5 * dx * dx * gp0, -dx * gp1, -0.5 * op * e2[k]);           \
                    gOpacity += e0[k];                                                            \
                }                                                                                 \
                gColor = subgroupAdd(gColor);                                                     \
                gUv = subgroupAdd(gUv);                                                           \
                gConic = subgroupAdd(gConic);                                                     \
                gOpacity = subgroupAdd(gOpacity);                                                 \
                if (lane == uint(j)) {                                                            \
                    aColor = gColor;                                                              \
                    aUv = gUv;                                                                    \
                    aConic = gConic;                                                              \
                    aOpacity = gOpacity;                                                          \
                }                                                                                 \
            }                                                                                     \
        }
        FOR_CHUNK_DOWN(BACKWARD)
        if (flusher && int(lane) < n) {
            FLUSH(dColor, 3u * g, aColor.x)
            FLUSH(dColor, 3u * g + 1u, aColor.y)
            FLUSH(dColor, 3u * g + 2u, aColor.z)
            FLUSH(dUv, 2u * g, aUv.x)
            FLUSH(dUv, 2u * g + 1u, aUv.y)
            FLUSH(dConic, 3u * g, aConic.x)
            FLUSH(dConic, 3u * g + 1u, aConic.y)
            FLUSH(dConic, 3u * g + 2u, aConic.z)
            FLUSH(dOpacity, g, aOpacity)
        }
    }
}

void main() { FOR_PULLED_TILES(backTile) }
#else
layout(local_size_x = kTileSize, local_size_y = kTileSize, local_size_z = 1) in;

shared int tileEnd;
shared uint sId[kTileBatch];
shared vec2 sUv[kTileBatch];
shared vec3 sConic[kTileBatch];
shared float sOpacity[kTileBatch];
shared vec3 sColor[kTileBatch];


const int B = int(kTileBatch);

// Back-propagates one tile.
void backTile(uint tile, uvec2 origin, uint part) {
    uint gx = origin.x + gl_LocalInvocationID.x, gy = origin.y + gl_LocalInvocationID.y;
    bool inside = gx < pc.w && gy < pc.h;
    int start = offsets[tile];
    uint q = min(gy, pc.h - 1u) * pc.w + min(gx, pc.w - 1u);
    uint l = gl_LocalInvocationIndex;

    vec3 G = vec3(0.0);
    float gA = 0.0;
    int stop = start;
    float T = 1.0;
    if (inside) {
        G = vec3(dRgb[3u * q], dRgb[3u * q + 1u], dRgb[3u * q + 2u]);
        gA = dAlpha[q];
        stop = stopIndex[q];
        T = transmittance[q];
    }

    if (l == 0u) tileEnd = start;
    barrier();
    atomicMax(tileEnd, stop);
    barrier();
    int end = tileEnd;

    vec3 Cb = vec3(0.0);
    float Ab = 0.0;
    vec2 P = vec2(float(gx) + 0.5, float(gy) + 0.5);

    for (int b = ((end - start) + B - 1) / B - 1; b >= 0; --b) {
        int base = start + B * b;
        int cnt = min(B, end - base);
        barrier();
        for (int k = int(l); k < cnt; k += B) {
            uint id = ids[base + k];
            sId[k] = id;
            vec4 conicOpacity = records[4u * id + 1u];
            sUv[k] = records[4u * id].xy;
            sConic[k] = conicOpacity.xyz;
            sOpacity[k] = conicOpacity.w;
            sColor[k] = records[4u * id + 3u].xyz;
        }
        barrier();

        for (int k = cnt - 1; k >= 0; --k) {
            vec3 co = sConic[k];
            float dx = P.x - sUv[k].x;
            float dy = P.y - sUv[k].y;
            float power = -0.5 * fma(co.z * dy, dy, fma(co.x * dx, dx, (2.0 * co.y) * dx * dy));
            float ex = exp(min(power, 0.0));
            float op = sOpacity[k];
            float raw = op * ex;
            float alpha = min(kAlphaCap, raw);
            bool contributes = inside && base + k < stop && power <= 0.0 && alpha >= kMinAlpha;

            vec3 gColor = vec3(0.0);
            vec2 gUv = vec2(0.0);
            vec3 gConic = vec3(0.0);
            float gOpacity = 0.0;
            bool unclamped = false;
            if (contributes) {
                float om = max(1.0 - alpha, 1e-8);
                T = T / om;
                float wgt = alpha * T;
                vec3 col = sColor[k];
                gColor = G * wgt;
                float gAlpha = dot(G, col * T - Cb * (1.0 / om)) + gA * (T - Ab * (1.0 / om));
                Cb += col * wgt;
                Ab += alpha * T;
                if (raw <= kAlphaCap) {
                    unclamped = true;
                    gOpacity = gAlpha * ex;
                    float gp = gAlpha * op * ex;
                    gUv = vec2(gp * (co.x * dx + co.y * dy), gp * (co.y * dx + co.z * dy));
                    gConic = vec3(-0.5 * gp * dx * dx, -gp * dx * dy, -0.5 * gp * dy * dy);
                }
            }

            uint id = sId[k];
#if 0
            if (subgroupAny(contributes)) {
                ACCUMULATE_SUM(dColor, 3u * id, gColor.x)
                ACCUMULATE_SUM(dColor, 3u * id + 1u, gColor.y)
                ACCUMULATE_SUM(dColor, 3u * id + 2u, gColor.z)
                ACCUMULATE_SUM(dUv, 2u * id, gUv.x)
                ACCUMULATE_SUM(dUv, 2u * id + 1u, gUv.y)
                ACCUMULATE_SUM(dConic, 3u * id, gConic.x)
                ACCUMULATE_SUM(dConic, 3u * id + 1u, gConic.y)
                ACCUMULATE_SUM(dConic, 3u * id + 2u, gConic.z)
                ACCUMULATE_SUM(dOpacity, id, gOpacity)
            }
#else
            if (contributes) {
                ACCUMULATE(dColor, 3u * id, gColor.x)
                ACCUMULATE(dColor, 3u * id + 1u, gColor.y)
                ACCUMULATE(dColor, 3u * id + 2u, gColor.z)
                if (unclamped) {
                    ACCUMULATE(dUv, 2u * id, gUv.x)
                    ACCUMULATE(dUv, 2u * id + 1u, gUv.y)
                    ACCUMULATE(dConic, 3u * id, gConic.x)
                    ACCUMULATE(dConic, 3u * id + 1u, gConic.y)
                    ACCUMULATE(dConic, 3u * id + 2u, gConic.z)
                    ACCUMULATE(dOpacity, id, gOpacity)
                }
            }
#endif
        }
    }
}

void main() { FOR_PULLED_TILES(backTile) }
#endif

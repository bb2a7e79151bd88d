#version 450
// Backward of the tile compositing: walks each pixel's splats back to front and
// accumulates the gradients of uv, conic, opacity and colour per splat.
// Splats come in chunks of eight, RASTER_COLS x RASTER_ROWS pixels per
// invocation, and a splat's gradients are summed over the pixels before they
// touch memory. SG=1 reads chunks by subgroup broadcast, or from workgroup
// memory when the workgroup is one chunk wide, and sums over the lanes by
// shuffles once per chunk; SG=0 takes a tile per workgroup of one chunk and
// sums in workgroup memory.
// NATIVE_ATOMIC=1 uses float atomic add, otherwise a compare-exchange loop on
// the bit pattern.
#if SG
#extension GL_KHR_shader_subgroup_arithmetic : require
#extension GL_KHR_shader_subgroup_shuffle : require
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

#include "raster_subgroup.glsl"
layout(local_size_x = kTileSize / RASTER_COLS, local_size_y = kTileSize / RASTER_ROWS, local_size_z = 1) in;

// Adds a non-zero value to a gradient.
#define FLUSH(buf, index, value) { if (!((value) == 0.0)) ACCUMULATE(buf, index, value) }

// A workgroup of kChunk invocations is lanes 0..kChunk-1 of one subgroup (or,
// SG=0, the whole tile). There the chunk's splats go through workgroup memory:
// read at a constant index, which CPU drivers do with one load where a
// broadcast loops over the lanes.
const bool kChunkWide = gl_WorkGroupSize.x * gl_WorkGroupSize.y == uint(kChunk);
shared vec3 sPlace[kChunk];  // centre, log2 opacity
shared vec3 sConic[kChunk];
shared vec3 sColor[kChunk];

#if SG
#define CHUNK_LANE (gl_SubgroupInvocationID % uint(kChunk))
#define CHUNK_BARRIER() subgroupBarrier()
#define CHUNK_SHARED_BARRIER() { subgroupMemoryBarrierShared(); subgroupBarrier(); }
#define ANY_TAKES(any) subgroupAny(any)
#define BROADCAST_SPLAT(j)                             \
    su = subgroupBroadcast(mUv, j);                    \
    co = subgroupBroadcast(mConic, j);                 \
    lo = subgroupBroadcast(mLogOpacity, j);            \
    col = vec4(subgroupBroadcast(mColor, j), 1.0);
// Keeps splat j's gradients of this lane's pixels for sumOverLanes.
#define REDUCE(j)                         \
    sumA[j] = vec4(gColor, gOpacity);     \
    sumB[j] = vec4(gUv, gConic.xy);       \
    sumC[j] = gConic.z;

// One step of sumOverLanes: the lane keeps `half` of its splats and trades
// the others with the lane whose index differs in `half`.
#define TRADE_HALF(x, half)                                                         \
    for (uint k_ = 0u; k_ < half; ++k_) {                                           \
        bool up_ = (lane & half) != 0u;                                             \
        x[k_] = (up_ ? x[k_ + half] : x[k_]) + subgroupShuffleXor(up_ ? x[k_] : x[k_ + half], half); \
    }

// Sums each splat's values over the subgroup into the lane of its index (and
// every kChunk-th lane after it), three steps for a chunk of eight: fewer
// shuffles than a subgroup sum a splat.
void sumOverLanes(uint lane, vec4 sumA[kChunk], vec4 sumB[kChunk], float sumC[kChunk], out vec3 color, out vec2 uv,
                  out vec3 conic, out float opacity) {
    TRADE_HALF(sumA, 4u) TRADE_HALF(sumB, 4u) TRADE_HALF(sumC, 4u)
    TRADE_HALF(sumA, 2u) TRADE_HALF(sumB, 2u) TRADE_HALF(sumC, 2u)
    TRADE_HALF(sumA, 1u) TRADE_HALF(sumB, 1u) TRADE_HALF(sumC, 1u)
    vec4 a = sumA[0], b = sumB[0];
    float c = sumC[0];
    for (uint h = uint(kChunk); h < gl_SubgroupSize; h *= 2u) {
        a += subgroupShuffleXor(a, h);
        b += subgroupShuffleXor(b, h);
        c += subgroupShuffleXor(c, h);
    }
    color = a.xyz;
    opacity = a.w;
    uv = b.xy;
    conic = vec3(b.zw, c);
}
#else
// Without subgroup operations each invocation leaves its sums of a chunk's
// splats in workgroup memory, and after the chunk invocation j adds up splat
// j's: one atomic add per splat and value, never two lanes on one address
// (a compare-exchange loop would retry once per lane that hit it, and the
// retries count against the driver's loop limit).
#define CHUNK_LANE gl_LocalInvocationIndex
#define CHUNK_BARRIER() barrier()
#define CHUNK_SHARED_BARRIER() barrier()
#define ANY_TAKES(any) true
#define BROADCAST_SPLAT(j) su = mUv; co = mConic; lo = mLogOpacity; col = vec4(mColor, 1.0);  // not reached
const uint kGradValues = 9u;  // colour, uv, conic, opacity
shared float sGrad[kChunk * kGradValues * kChunk];  // [splat][value][invocation]
shared int sEnd;
#define GRAD_AT(j, v, i) sGrad[((j) * kGradValues + (v)) * uint(kChunk) + (i)]
#define REDUCE(j)                           \
    GRAD_AT(j, 0u, lane) = gColor.x;        \
    GRAD_AT(j, 1u, lane) = gColor.y;        \
    GRAD_AT(j, 2u, lane) = gColor.z;        \
    GRAD_AT(j, 3u, lane) = gUv.x;           \
    GRAD_AT(j, 4u, lane) = gUv.y;           \
    GRAD_AT(j, 5u, lane) = gConic.x;        \
    GRAD_AT(j, 6u, lane) = gConic.y;        \
    GRAD_AT(j, 7u, lane) = gConic.z;        \
    GRAD_AT(j, 8u, lane) = gOpacity;

#define ADD_INVOCATION(i) s += GRAD_AT(j, v, i);
// Splat j's value v summed over the workgroup.
float gradSum(uint j, uint v) {
    float s = 0.0;
    FOR_CHUNK_UP(ADD_INVOCATION)
    return s;
}

// The largest of the workgroup's `last`.
int workgroupMax(int start, int last) {
    if (gl_LocalInvocationIndex == 0u) sEnd = start;
    barrier();
    atomicMax(sEnd, last);
    barrier();
    return sEnd;
}
#endif

// Per pixel of the part being walked: the image gradient (colour, alpha), the
// transmittance in front of the current splat, the gradient-weighted colour
// and alpha of the splats behind it as seen from just behind the current one
// (dot(dRgb, colour behind) + dAlpha * alpha behind, over the transmittance
// there) and the index past its last composited splat. Slot p is column
// p / kRows, row p % kRows; px holds the columns' pixel centres, py0 the first
// row's.
vec4 G[kPixels];
float T[kPixels], R[kPixels];
int stop[kPixels];
float px[kCols];
float py0;

// Loads the state of the pixel at xy into slot p.
void loadPixel(uint p, uvec2 xy, int start) {
    G[p] = vec4(0.0);
    T[p] = 1.0;
    R[p] = 0.0;
    stop[p] = start;
    if (xy.x < pc.w && xy.y < pc.h) {
        uint q = xy.y * pc.w + xy.x;
        G[p] = vec4(dRgb[3u * q], dRgb[3u * q + 1u], dRgb[3u * q + 2u], dAlpha[q]);
        stop[p] = stopIndex[q];
        T[p] = transmittance[q];
    }
}

// The index past the last splat any pixel of the workgroup composited.
int walkEnd(int start) {
    int last = start;
    for (uint p = 0u; p < kPixels; ++p) last = max(last, stop[p]);
#if SG
    return subgroupMax(last);
#else
    return workgroupMax(start, last);
#endif
}

// Back-propagates the chunk of n splats from pair index `base` on and adds
// their gradients.
void backChunk(uint lane, int base, int n) {
#if SG
    bool flusher = gl_SubgroupInvocationID < uint(kChunk);
#else
    const bool flusher = true;
#endif
    uint g = ids[base + min(int(lane), n - 1)];
    vec2 mUv = records[4u * g].xy;
    vec4 exponent = records[4u * g + 2u];
    vec3 mConic = exponent.xyz;
    float mLogOpacity = exponent.w;
    vec3 mColor = records[4u * g + 3u].xyz;
    if (kChunkWide) {
        CHUNK_BARRIER();
        sPlace[lane] = vec3(mUv, mLogOpacity);
        sConic[lane] = mConic;
        sColor[lane] = mColor;
        CHUNK_SHARED_BARRIER();
    }
    // This lane's splat's gradients, summed over the subgroup's pixels.
    vec3 aColor = vec3(0.0), aConic = vec3(0.0);
    vec2 aUv = vec2(0.0);
    float aOpacity = 0.0;
#if SG
    vec4 sumA[kChunk], sumB[kChunk];
    float sumC[kChunk];
    for (int k = 0; k < kChunk; ++k) {
        sumA[k] = sumB[k] = vec4(0.0);
        sumC[k] = 0.0;
    }
#endif
// Per pixel the loop keeps the colour gradient and, per column, three
// moments of e = dL/dalpha * alpha over the pixels' dy (sum e, e*dy, e*dy^2),
// from which the uv, conic and opacity gradients follow once per splat. A
// splat's alpha is the forward pass's: one exp2 of the exponent conic and log2
// opacity. A pixel that takes no part gets alpha 0, which leaves its state as
// it was: selects where CPU drivers would blend every assignment of a branch.
#define BACKWARD(j)                                                                           \
    if (j < n) {                                                                              \
        vec2 su; vec3 co; float lo; vec4 col;                                                 \
        if (kChunkWide) {                                                                     \
            su = sPlace[j].xy;                                                                \
            lo = sPlace[j].z;                                                                 \
            co = sConic[j];                                                                   \
            col = vec4(sColor[j], 1.0);                                                       \
        } else {                                                                              \
            BROADCAST_SPLAT(j)                                                                \
        }                                                                                     \
        vec3 gColor = vec3(0.0);                                                              \
        float e0[kCols], e1[kCols], e2[kCols], xx[kCols], xy[kCols];                          \
        for (uint k = 0u; k < kCols; ++k) {                                                   \
            float dx = px[k] - su.x;                                                          \
            xx[k] = co.x * dx * dx + lo;                                                      \
            xy[k] = co.y * dx;                                                                \
            e0[k] = e1[k] = e2[k] = 0.0;                                                      \
        }                                                                                     \
        bool any = false;                                                                     \
        for (uint p = 0u; p < kPixels; ++p) {                                                 \
            uint k = p / kRows;                                                               \
            float dy = py0 + float(p % kRows) - su.y;                                         \
            float power = fma(dy, fma(co.z, dy, xy[k]), xx[k]);                               \
            float raw = splatExp2(power);                                                     \
            float alpha = min(kAlphaCap, raw);                                                \
            bool take = base + j < stop[p] && power <= lo && alpha >= kMinAlpha;             \
            any = any || take;                                                                \
            float a = take ? alpha : 0.0;                                                     \
            T[p] *= 1.0 / (1.0 - a);                                                          \
            gColor += G[p].xyz * (a * T[p]);                                                  \
            float d = dot(G[p], col) - R[p];                                                  \
            R[p] = fma(a, d, R[p]);                                                           \
            float e = take && power <= kLog2AlphaCap ? T[p] * d * raw : 0.0;                  \
            e0[k] += e;                                                                       \
            e1[k] = fma(e, dy, e1[k]);                                                        \
            e2[k] = fma(e * dy, dy, e2[k]);                                                   \
        }                                                                                     \
        if (ANY_TAKES(any)) {                                                                 \
            vec3 nc = co * kNaturalConic;                                                     \
            vec2 gUv = vec2(0.0);                                                             \
            vec3 gConic = vec3(0.0);                                                          \
            float gOpacity = 0.0;                                                             \
            for (uint k = 0u; k < kCols; ++k) {                                               \
                float dx = px[k] - su.x;                                                      \
                gUv += vec2(fma(nc.x * dx, e0[k], nc.y * e1[k]), fma(nc.y * dx, e0[k], nc.z * e1[k])); \
                gConic += vec3(-0.5 * dx * dx * e0[k], -dx * e1[k], -0.5 * e2[k]);            \
                gOpacity += e0[k];                                                            \
            }                                                                                 \
            gOpacity /= max(exp2(lo), 1e-30);                                                 \
            REDUCE(j)                                                                         \
        }                                                                                     \
    }
    FOR_CHUNK_DOWN(BACKWARD)
#if SG
    sumOverLanes(lane, sumA, sumB, sumC, aColor, aUv, aConic, aOpacity);
#else
    barrier();
    if (int(lane) < n) {
        aColor = vec3(gradSum(lane, 0u), gradSum(lane, 1u), gradSum(lane, 2u));
        aUv = vec2(gradSum(lane, 3u), gradSum(lane, 4u));
        aConic = vec3(gradSum(lane, 5u), gradSum(lane, 6u), gradSum(lane, 7u));
        aOpacity = gradSum(lane, 8u);
    }
#endif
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

// Back-propagates one tile.
void backTile(uint tile, uvec2 origin, uint part) {
    startPart(origin, part);
    int start = offsets[tile];
    for (uint p = 0u; p < kPixels; ++p) loadPixel(p, slotPixel(p), start);
    for (uint c = 0u; c < kCols; ++c) px[c] = float(slotPixel(c * kRows).x) + 0.5;
    py0 = float(slotPixel(0u).y) + 0.5;
    int end = walkEnd(start);
    uint lane = CHUNK_LANE;
    for (int c = (end - start + kChunk - 1) / kChunk - 1; c >= 0; --c) {
        int base = start + kChunk * c;
        int n = min(kChunk, end - base);
        backChunk(lane, base, n);
    }
}

void main() { FOR_PULLED_TILES(backTile) }

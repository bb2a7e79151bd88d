#version 450
// Activates and projects each splat: scale and opacity, screen centre, conic,
// depth sort key, extents, visibility, view-dependent colour and the number
// of tiles it reaches. With DRAW, for drawing only, it writes just the depth
// sort's keys and values and the splat records. With PAIRS=1 an invocation
// takes two neighbouring splats and reads and writes them as 64-bit words in
// scalar block layout (CPU drivers access memory one SIMD lane at a time,
// each access in one pass whatever its width); every buffer holds whole
// pairs, and a count's odd last splat is carried with a partner past the count.
#include "common.glsl"
#include "push_blocks.h"
#include "raster_constants.h"
PUSH_BLOCK(ProjectPush);
#include "sh_basis.glsl"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

#if PAIRS
#include "splat_pairs.glsl"
layout(scalar, binding = 0) readonly buffer Means { u64vec3 means[]; };
layout(scalar, binding = 1) readonly buffer Quats { u64vec4 quats[]; };
layout(scalar, binding = 2) readonly buffer LogScales { u64vec3 logScales[]; };
layout(scalar, binding = 3) readonly buffer ShDc { u64vec3 shDc[]; };
layout(scalar, binding = 4) readonly buffer ShRest { RestPair shRest[]; };
layout(scalar, binding = 5) readonly buffer Logits { uint64_t logits[]; };
layout(scalar, binding = 6) writeonly buffer Uv { u64vec2 uvOut[]; };
layout(scalar, binding = 7) writeonly buffer Conic { u64vec3 conicOut[]; };
layout(scalar, binding = 8) writeonly buffer DepthKeys { uint64_t depthKeyOut[]; };
layout(scalar, binding = 9) writeonly buffer Rxy { u64vec2 rxyOut[]; };
layout(scalar, binding = 10) writeonly buffer Valid { uint64_t validOut[]; };
layout(scalar, binding = 11) writeonly buffer Color { u64vec3 colorOut[]; };
layout(scalar, binding = 12) writeonly buffer DepthValues { uint64_t depthValueOut[]; };
layout(scalar, binding = 13) writeonly buffer Scales { u64vec3 scalesOut[]; };
layout(scalar, binding = 14) writeonly buffer Opacity { uint64_t opacityOut[]; };
// The pair's two 64-byte records as four 32-byte quads.
layout(scalar, binding = 15) writeonly buffer RecordQuads { u64vec4 recordQuads[]; };
#define SPLAT_RECORDS_ACCESS writeonly
#define SPLAT_RECORDS_BINDING 15
#include "splat_records.glsl"
#else
#include "triples.glsl"

layout(TRIPLES, binding = 0) readonly buffer Means { TRIPLE means[]; };
layout(std430, binding = 1) readonly buffer Quats { vec4 quats[]; };
layout(TRIPLES, binding = 2) readonly buffer LogScales { TRIPLE logScales[]; };
layout(TRIPLES, binding = 3) readonly buffer ShDc { TRIPLE shDc[]; };
layout(TRIPLES, binding = 4) readonly buffer ShRest { TRIPLE shRest[]; };
layout(std430, binding = 5) readonly buffer Logits { float logits[]; };
layout(std430, binding = 6) writeonly buffer Uv { vec2 uvOut[]; };
layout(TRIPLES, binding = 7) writeonly buffer Conic { TRIPLE conicOut[]; };
// A visible splat's depth as a kDepthKeyBits-bit key (see depthKey) and its
// tiles above it, kCulledDepthKey for a culled splat so it sorts last; the
// sort's values start as the splat index.
layout(std430, binding = 8) writeonly buffer DepthKeys { uint depthKeyOut[]; };
layout(std430, binding = 9) writeonly buffer Rxy { vec2 rxyOut[]; };
layout(std430, binding = 10) writeonly buffer Valid { int validOut[]; };
layout(TRIPLES, binding = 11) writeonly buffer Color { TRIPLE colorOut[]; };
layout(std430, binding = 12) writeonly buffer DepthValues { uint depthValueOut[]; };
layout(TRIPLES, binding = 13) writeonly buffer Scales { TRIPLE scalesOut[]; };
layout(std430, binding = 14) writeonly buffer Opacity { float opacityOut[]; };
#define SPLAT_RECORDS_ACCESS writeonly
#define SPLAT_RECORDS_BINDING 15
#include "splat_records.glsl"
#endif
#include "tile_bins.glsl"

// Positive floats order as their bit patterns, so a depth's key is its bit
// pattern counted from the near plane's, shifted right just far enough that
// the far plane's fits in kDepthKeyBits (4 bits for 0.01 to 10000).
uint depthKey(float z, float nearZ, float farZ) {
    uint range = floatBitsToUint(farZ) - floatBitsToUint(nearZ);
    int shift = max(findMSB(range) + 1 - int(kDepthKeyBits), 0);
    return (floatBitsToUint(z) - floatBitsToUint(nearZ)) >> uint(shift);
}

// One splat's parameters as the model holds them.
struct SplatIn {
    vec3 P;
    vec4 q;
    vec3 logScale;
    vec3 coefficients[16];
    float logit;
};
// What the projection makes of a splat.
struct SplatOut {
    vec2 uv;
    vec3 conic;
    vec3 s;  // activated scale
    float o;  // activated opacity
    vec2 rxy;
    bool valid;
    vec3 col;
    // A visible splat's depth as a kDepthKeyBits-bit key (see depthKey) and
    // its tiles above it, kCulledDepthKey for a culled splat so it sorts last.
    uint depthKey;
    vec4 record[4];  // splat_records.glsl
};

SplatOut projectSplat(SplatIn at) {
    const float nearZ = pc.clip.x, farZ = pc.clip.y, lowPass = pc.clip.z;
    const float fx = pc.intr.x, fy = pc.intr.y, cx = pc.intr.z, cy = pc.intr.w;
    const float width = float(pc.width), height = float(pc.height);
    vec3 r0 = pc.row0.xyz, r1 = pc.row1.xyz, r2 = pc.row2.xyz;
    SplatOut o;

    vec3 P = at.P;
    float x = dot(r0, P) + pc.row0.w;
    float y = dot(r1, P) + pc.row1.w;
    float z = dot(r2, P) + pc.row2.w;
    float zc = max(z, nearZ);
    float u = fx * x / zc + cx;
    float v = fy * y / zc + cy;

    float limX = 1.3 * ((0.5 * width) / fx);
    float limY = 1.3 * ((0.5 * height) / fy);
    float xc = clamp(x / zc, -limX, limX) * zc;
    float yc = clamp(y / zc, -limY, limY) * zc;

    vec4 q = at.q;
    q /= max(length(q), 1e-12);
    float qw = q.x, qx = q.y, qy = q.z, qz = q.w;
    // Columns of R(q), each scaled by its axis' standard deviation.
    vec3 s = exp(at.logScale);
    vec3 m0 = vec3(1.0 - 2.0 * (qy * qy + qz * qz), 2.0 * (qx * qy + qw * qz), 2.0 * (qx * qz - qw * qy)) * s.x;
    vec3 m1 = vec3(2.0 * (qx * qy - qw * qz), 1.0 - 2.0 * (qx * qx + qz * qz), 2.0 * (qy * qz + qw * qx)) * s.y;
    vec3 m2 = vec3(2.0 * (qx * qz + qw * qy), 2.0 * (qy * qz - qw * qx), 1.0 - 2.0 * (qx * qx + qy * qy)) * s.z;
    mat3 M = mat3(m0, m1, m2);
    mat3 Sigma = M * transpose(M);

    vec3 J0 = (fx / zc) * r0 - (fx * xc / (zc * zc)) * r2;
    vec3 J1 = (fy / zc) * r1 - (fy * yc / (zc * zc)) * r2;
    vec3 SJ0 = Sigma * J0;
    vec3 SJ1 = Sigma * J1;
    float a = dot(J0, SJ0) + lowPass;
    float b = dot(J0, SJ1);
    float c = dot(J1, SJ1) + lowPass;

    float det = fma(a, c, -b * b);
    float d = max(det, 1e-12);
    vec3 conic = vec3(c / d, -b / d, a / d);

    float mid = 0.5 * (a + c);
    float lambda = mid + sqrt(max(mid * mid - d, 0.0));
    float r3 = 3.0 * sqrt(max(lambda, 1e-12));

    float opacity = 1.0 / (1.0 + exp(-at.logit));
    float k = sqrt(2.0 * log(max(255.0 * opacity, 1.0)));
    float rx = min(k * sqrt(max(a, 0.0)), r3);
    float ry = min(k * sqrt(max(c, 0.0)), r3);

    // No splat is dropped for its size: one that covers the view reaches every tile.
    bool valid = z > nearZ && z < farZ && det > 1e-12 && rx > 0.0 && ry > 0.0 &&
                 u + rx > 0.0 && u - rx < width && v + ry > 0.0 && v - ry < height;
    // As viewers that cull by centre: clip.w is the share of the view kept around its middle, 0 for all.
    if (pc.clip.w > 0.0)
        valid = valid && abs(u - 0.5 * width) <= 0.5 * pc.clip.w * width &&
                abs(v - 0.5 * height) <= 0.5 * pc.clip.w * height;

    vec3 D = P - pc.centre.xyz;
    D /= max(length(D), 1e-12);
    int degree = int(pc.shDegree);
    float B[16];
    shBasis(D, degree, B);
    int K = (degree + 1) * (degree + 1);
    // Terms beyond the degree add an exact zero.
    vec3 sum = at.coefficients[0] * B[0];
    for (int kk = 1; kk < 16; ++kk) sum += (kk < K ? at.coefficients[kk] : vec3(0.0)) * B[kk];
    vec3 col = max(sum + 0.5, vec3(0.0));

    vec4 centre = vec4(u, v, rx, ry), conicOpacity = vec4(conic, valid ? opacity : 0.0);
    TileGrid grid = tileGrid(pc.width, pc.height);
    BinSplat bins;
    uint tiles = binSplat(centre, conicOpacity, grid, bins) ? tileCount(bins, grid) : 0u;
    o.uv = vec2(u, v);
    o.conic = conic;
    o.s = s;
    o.o = opacity;
    o.rxy = vec2(rx, ry);
    o.valid = valid;
    o.col = col;
    o.depthKey = valid ? depthKey(z, nearZ, farZ) | (min(tiles, kKeyTilesCap) << kDepthKeyBits) : kCulledDepthKey;
    o.record[0] = centre;
    o.record[1] = conicOpacity;
    o.record[2] = vec4(exponentConic(conic), log2(opacity));
    o.record[3] = vec4(col, float(tiles));
    return o;
}

#if PAIRS
u64vec4 quad(vec4 a, vec4 b) { return u64vec4(word(a.xy), word(a.zw), word(b.xy), word(b.zw)); }

void main() {
    uint k = globalIndex();
    if (2u * k >= pc.count) return;
    SplatIn a, b;
    split(means[k], a.P, b.P);
    u64vec4 q = quats[k];
    a.q = vec4(halves(q.x), halves(q.y));
    b.q = vec4(halves(q.z), halves(q.w));
    split(logScales[k], a.logScale, b.logScale);
    split(shDc[k], a.coefficients[0], b.coefficients[0]);
    splitRest(shRest[k], a.coefficients, b.coefficients);
    vec2 logit = halves(logits[k]);
    a.logit = logit.x;
    b.logit = logit.y;

    SplatOut pa = projectSplat(a), pb = projectSplat(b);
    depthValueOut[k] = packUint2x32(uvec2(2u * k, 2u * k + 1u));
#if !DRAW
    uvOut[k] = u64vec2(word(pa.uv), word(pb.uv));
    conicOut[k] = join(pa.conic, pb.conic);
    scalesOut[k] = join(pa.s, pb.s);
    opacityOut[k] = word(pa.o, pb.o);
    rxyOut[k] = u64vec2(word(pa.rxy), word(pb.rxy));
    validOut[k] = packUint2x32(uvec2(pa.valid ? 1u : 0u, pb.valid ? 1u : 0u));
    colorOut[k] = join(pa.col, pb.col);
#endif
    depthKeyOut[k] = packUint2x32(uvec2(pa.depthKey, pb.depthKey));
    recordQuads[4u * k] = quad(pa.record[0], pa.record[1]);
    recordQuads[4u * k + 1u] = quad(pa.record[2], pa.record[3]);
    recordQuads[4u * k + 2u] = quad(pb.record[0], pb.record[1]);
    recordQuads[4u * k + 3u] = quad(pb.record[2], pb.record[3]);
}
#else
void main() {
    uint i = globalIndex();
    if (i >= pc.count) return;
    SplatIn at;
    at.P = GET3(means, i);
    at.q = quats[i];
    at.logScale = GET3(logScales, i);
    // A loop of constant length unrolls, so its loads become one gather each
    // on CPU drivers rather than a load per lane.
    at.coefficients[0] = GET3(shDc, i);
    for (uint kk = 1u; kk < 16u; ++kk) at.coefficients[kk] = GET3(shRest, 15u * i + (kk - 1u));
    at.logit = logits[i];

    SplatOut o = projectSplat(at);
    depthValueOut[i] = i;
#if !DRAW
    uvOut[i] = o.uv;
    PUT3(conicOut, i, o.conic);
    PUT3(scalesOut, i, o.s);
    opacityOut[i] = o.o;
    rxyOut[i] = o.rxy;
    validOut[i] = o.valid ? 1 : 0;
    PUT3(colorOut, i, o.col);
#endif
    depthKeyOut[i] = o.depthKey;
    for (uint r = 0u; r < 4u; ++r) records[4u * i + r] = o.record[r];
}
#endif

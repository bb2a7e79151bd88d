#version 450
// Activates and projects each splat: scale and opacity, screen centre, conic,
// depth sort key, extents, visibility, view-dependent colour and the number
// of tiles it reaches. With DRAW, for drawing only, it writes just the depth
// sort's keys and values and the splat records.
#include "common.glsl"
#include "push_blocks.h"
#include "raster_constants.h"
PUSH_BLOCK(ProjectPush);
#include "sh_basis.glsl"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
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
#include "tile_bins.glsl"

// Positive floats order as their bit patterns, so a depth's key is its bit
// pattern counted from the near plane's, shifted right just far enough that
// the far plane's fits in kDepthKeyBits (4 bits for 0.01 to 10000).
uint depthKey(float z, float nearZ, float farZ) {
    uint range = floatBitsToUint(farZ) - floatBitsToUint(nearZ);
    int shift = max(findMSB(range) + 1 - int(kDepthKeyBits), 0);
    return (floatBitsToUint(z) - floatBitsToUint(nearZ)) >> uint(shift);
}

void main() {
    uint i = globalIndex();
    if (i >= pc.count) return;
    const float nearZ = pc.clip.x, farZ = pc.clip.y, lowPass = pc.clip.z;
    const float fx = pc.intr.x, fy = pc.intr.y, cx = pc.intr.z, cy = pc.intr.w;
    const float width = float(pc.width), height = float(pc.height);
    vec3 r0 = pc.row0.xyz, r1 = pc.row1.xyz, r2 = pc.row2.xyz;

    vec3 P = GET3(means, i);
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

    vec4 q = quats[i];
    q /= max(length(q), 1e-12);
    float qw = q.x, qx = q.y, qy = q.z, qz = q.w;
    // Columns of R(q), each scaled by its axis' standard deviation.
    vec3 s = exp(GET3(logScales, i));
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

    float o = 1.0 / (1.0 + exp(-logits[i]));
    float k = sqrt(2.0 * log(max(255.0 * o, 1.0)));
    float rx = min(k * sqrt(max(a, 0.0)), r3);
    float ry = min(k * sqrt(max(c, 0.0)), r3);

    // No splat is dropped for its size: one that covers the view reaches every tile.
    bool valid = z > nearZ && z < farZ && det > 1e-12 && rx > 0.0 && ry > 0.0 &&
                 u + rx > 0.0 && u - rx < width && v + ry > 0.0 && v - ry < height;
    // As viewers that cull by centre: clip.w is the share of the view kept around its middle, 0 for all.
    if (pc.clip.w > 0.0)
        valid = valid && abs(u - 0.5 * width) <= 0.5 * pc.clip.w * width &&
                abs(v - 0.5 * height) <= 0.5 * pc.clip.w * height;

    depthValueOut[i] = i;
#if !DRAW
    uvOut[i] = vec2(u, v);
    PUT3(conicOut, i, conic);
    PUT3(scalesOut, i, s);
    opacityOut[i] = o;
    rxyOut[i] = vec2(rx, ry);
    validOut[i] = valid ? 1 : 0;
#endif

    vec3 D = P - pc.centre.xyz;
    D /= max(length(D), 1e-12);
    int degree = int(pc.shDegree);
    float B[16];
    shBasis(D, degree, B);
    int K = (degree + 1) * (degree + 1);
    vec3 sum = GET3(shDc, i) * B[0];
    // A loop of constant length unrolls, so its loads become one gather each
    // on CPU drivers rather than a load per lane; terms beyond the degree
    // add an exact zero.
    for (int kk = 1; kk < 16; ++kk) {
        vec3 coefficient = GET3(shRest, 15u * i + uint(kk - 1));
        sum += (kk < K ? coefficient : vec3(0.0)) * B[kk];
    }
    vec3 col = max(sum + 0.5, vec3(0.0));
#if !DRAW
    PUT3(colorOut, i, col);
#endif
    vec4 centre = vec4(u, v, rx, ry), conicOpacity = vec4(conic, valid ? o : 0.0);
    TileGrid grid = tileGrid(pc.width, pc.height);
    BinSplat bins;
    uint tiles = binSplat(centre, conicOpacity, grid, bins) ? tileCount(bins, grid) : 0u;
    depthKeyOut[i] =
        valid ? depthKey(z, nearZ, farZ) | (min(tiles, kKeyTilesCap) << kDepthKeyBits) : kCulledDepthKey;
    records[4u * i] = centre;
    records[4u * i + 1u] = conicOpacity;
    records[4u * i + 2u] = vec4(exponentConic(conic), log2(o));
    records[4u * i + 3u] = vec4(col, float(tiles));
}

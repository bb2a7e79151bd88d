#version 450
// Carries the screen-space gradients back through the projection to the
// positions, quaternions, activated scales and SH coefficients. Recomputes the
// forward quantities from the parameters; only the validity flag is read back.
// With PAIRS=1 an invocation takes two neighbouring splats, whose records it
// reads and writes as 64-bit words in scalar block layout (CPU drivers access
// memory one SIMD lane at a time, each access in one pass whatever its
// width); every buffer then holds whole pairs, and a count's odd last splat
// is carried with a partner past the count.
#include "common.glsl"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

#if PAIRS
#include "splat_pairs.glsl"
layout(scalar, binding = 0) readonly buffer Means { u64vec3 means[]; };
layout(scalar, binding = 1) readonly buffer Quats { u64vec4 quats[]; };
layout(scalar, binding = 2) readonly buffer Scales { u64vec3 scales[]; };
layout(scalar, binding = 3) readonly buffer ShDc { u64vec3 shDc[]; };
layout(scalar, binding = 4) readonly buffer ShRest { RestPair shRest[]; };
layout(scalar, binding = 5) readonly buffer DUv { vec4 dUv[]; };
layout(scalar, binding = 6) readonly buffer DConic { u64vec3 dConic[]; };
layout(scalar, binding = 7) readonly buffer DColor { u64vec3 dColor[]; };
layout(scalar, binding = 8) readonly buffer Valid { ivec2 valid[]; };
layout(scalar, binding = 9) writeonly buffer DMeans { u64vec3 dMeans[]; };
layout(scalar, binding = 10) writeonly buffer DQuats { u64vec4 dQuats[]; };
layout(scalar, binding = 11) writeonly buffer DScales { u64vec3 dScales[]; };
layout(scalar, binding = 12) writeonly buffer DShDc { u64vec3 dShDc[]; };
layout(scalar, binding = 13) writeonly buffer DShRest { RestPair dShRest[]; };
#else
#include "triples.glsl"

layout(TRIPLES, binding = 0) readonly buffer Means { TRIPLE means[]; };
layout(std430, binding = 1) readonly buffer Quats { vec4 quats[]; };
layout(TRIPLES, binding = 2) readonly buffer Scales { TRIPLE scales[]; };
layout(TRIPLES, binding = 3) readonly buffer ShDc { TRIPLE shDc[]; };
layout(TRIPLES, binding = 4) readonly buffer ShRest { TRIPLE shRest[]; };
layout(std430, binding = 5) readonly buffer DUv { vec2 dUv[]; };
layout(TRIPLES, binding = 6) readonly buffer DConic { TRIPLE dConic[]; };
layout(TRIPLES, binding = 7) readonly buffer DColor { TRIPLE dColor[]; };
layout(std430, binding = 8) readonly buffer Valid { int valid[]; };
layout(TRIPLES, binding = 9) writeonly buffer DMeans { TRIPLE dMeans[]; };
layout(std430, binding = 10) writeonly buffer DQuats { vec4 dQuats[]; };
layout(TRIPLES, binding = 11) writeonly buffer DScales { TRIPLE dScales[]; };
layout(TRIPLES, binding = 12) writeonly buffer DShDc { TRIPLE dShDc[]; };
layout(TRIPLES, binding = 13) writeonly buffer DShRest { TRIPLE dShRest[]; };
#endif

#include "push_blocks.h"
PUSH_BLOCK(ProjectPush);

// One splat's inputs and gradients.
struct SplatIn {
    vec3 P;
    vec4 q;
    vec3 s;
    vec3 coefficients[16];
    vec2 duv;
    vec3 dconic;
    vec3 dcolor;
    bool valid;
};
struct SplatOut {
    vec3 dMean;
    vec4 dQuat;
    vec3 dScale;
    vec3 dCoefficients[16];
};

SplatOut backwardSplat(SplatIn at) {
    SplatOut o;
    // A. Colour path.
    uint degree = min(pc.shDegree, 3u);
    uint K = (degree + 1u) * (degree + 1u);
    vec3 P = at.P;
    vec3 v = P - pc.centre.xyz;
    float len = max(length(v), 1e-12);
    vec3 dir = v / len;
    float X = dir.x, Y = dir.y, Z = dir.z;

    float B[16];
    vec3 dB[16];
    for (int k = 0; k < 16; ++k) { B[k] = 0.0; dB[k] = vec3(0.0); }
    B[0] = 0.2820948;
    if (degree >= 1u) {
        B[1] = -0.48860252 * Y; dB[1] = vec3(0.0, -0.48860252, 0.0);
        B[2] = 0.48860252 * Z;  dB[2] = vec3(0.0, 0.0, 0.48860252);
        B[3] = -0.48860252 * X; dB[3] = vec3(-0.48860252, 0.0, 0.0);
    }
    if (degree >= 2u) {
        B[4] = 1.0925485 * X * Y;                     dB[4] = 1.0925485 * vec3(Y, X, 0.0);
        B[5] = -1.0925485 * Y * Z;                    dB[5] = -1.0925485 * vec3(0.0, Z, Y);
        B[6] = 0.31539157 * (2.0 * Z * Z - X * X - Y * Y); dB[6] = 0.31539157 * vec3(-2.0 * X, -2.0 * Y, 4.0 * Z);
        B[7] = -1.0925485 * X * Z;                    dB[7] = -1.0925485 * vec3(Z, 0.0, X);
        B[8] = 0.54627424 * (X * X - Y * Y);          dB[8] = 0.54627424 * vec3(2.0 * X, -2.0 * Y, 0.0);
    }
    if (degree >= 3u) {
        B[9] = -0.5900436 * Y * (3.0 * X * X - Y * Y);
        dB[9] = -0.5900436 * vec3(6.0 * X * Y, 3.0 * X * X - 3.0 * Y * Y, 0.0);
        B[10] = 2.8906114 * X * Y * Z;
        dB[10] = 2.8906114 * vec3(Y * Z, X * Z, X * Y);
        B[11] = -0.4570458 * Y * (4.0 * Z * Z - X * X - Y * Y);
        dB[11] = -0.4570458 * vec3(-2.0 * X * Y, 4.0 * Z * Z - X * X - 3.0 * Y * Y, 8.0 * Y * Z);
        B[12] = 0.37317634 * Z * (2.0 * Z * Z - 3.0 * X * X - 3.0 * Y * Y);
        dB[12] = 0.37317634 * vec3(-6.0 * X * Z, -6.0 * Y * Z, 6.0 * Z * Z - 3.0 * X * X - 3.0 * Y * Y);
        B[13] = -0.4570458 * X * (4.0 * Z * Z - X * X - Y * Y);
        dB[13] = -0.4570458 * vec3(4.0 * Z * Z - 3.0 * X * X - Y * Y, -2.0 * X * Y, 8.0 * X * Z);
        B[14] = 1.4453057 * Z * (X * X - Y * Y);
        dB[14] = 1.4453057 * vec3(2.0 * X * Z, -2.0 * Y * Z, X * X - Y * Y);
        B[15] = -0.5900436 * X * (X * X - 3.0 * Y * Y);
        dB[15] = -0.5900436 * vec3(3.0 * X * X - 3.0 * Y * Y, -6.0 * X * Y, 0.0);
    }

    // Terms beyond the degree add an exact zero.
    vec3 coefficients[16];
    vec3 raw = vec3(0.0);
    for (uint k = 0u; k < 16u; ++k) {
        coefficients[k] = k < K ? at.coefficients[k] : vec3(0.0);
        raw += coefficients[k] * B[k];
    }
    vec3 g = at.dcolor;
    for (int c = 0; c < 3; ++c)
        if (raw[c] + 0.5 <= 0.0) g[c] = 0.0;

    vec3 dDir = vec3(0.0);
    for (uint k = 0u; k < 16u; ++k) {
        o.dCoefficients[k] = k < K ? g * B[k] : vec3(0.0);
        dDir += k < K ? dB[k] * dot(coefficients[k], g) : vec3(0.0);
    }
    vec3 gMeanColour = (dDir - dir * dot(dir, dDir)) / len;

    // B. Culled splats: only the colour path reaches the position.
    if (!at.valid) {
        o.dScale = vec3(0.0);
        o.dMean = gMeanColour;
        o.dQuat = vec4(0.0);
        return o;
    }

    // C. Geometry path.
    vec3 r0 = pc.row0.xyz, r1 = pc.row1.xyz, r2 = pc.row2.xyz;
    float fx = pc.intr.x, fy = pc.intr.y;
    float near = pc.clip.x, lowPass = pc.clip.z;
    float width = float(pc.width), height = float(pc.height);

    float tx = dot(r0, P) + pc.row0.w;
    float ty = dot(r1, P) + pc.row1.w;
    float tz = dot(r2, P) + pc.row2.w;
    float z = max(tz, near);
    float iz = 1.0 / z;
    float iz2 = iz * iz;

    float limX = 0.5 * width / fx, limY = 0.5 * height / fy;
    float xz = tx / z, yz = ty / z;
    float txc = clamp(xz, -1.3 * limX, 1.3 * limX) * z;
    float tyc = clamp(yz, -1.3 * limY, 1.3 * limY) * z;

    vec4 q = at.q;
    float qlen = max(length(q), 1e-12);
    vec4 qn = q / qlen;
    float qw = qn.x, qx = qn.y, qy = qn.z, qz = qn.w;
    vec3 rq0 = vec3(1.0 - 2.0 * (qy * qy + qz * qz), 2.0 * (qx * qy + qw * qz), 2.0 * (qx * qz - qw * qy));
    vec3 rq1 = vec3(2.0 * (qx * qy - qw * qz), 1.0 - 2.0 * (qx * qx + qz * qz), 2.0 * (qy * qz + qw * qx));
    vec3 rq2 = vec3(2.0 * (qx * qz + qw * qy), 2.0 * (qy * qz - qw * qx), 1.0 - 2.0 * (qx * qx + qy * qy));
    vec3 s = at.s;
    mat3 M = mat3(rq0 * s.x, rq1 * s.y, rq2 * s.z);
    mat3 Sigma = M * transpose(M);

    vec3 j0 = r0 * (fx * iz) + r2 * (-fx * txc * iz2);
    vec3 j1 = r1 * (fy * iz) + r2 * (-fy * tyc * iz2);
    vec3 u0 = Sigma * j0, u1 = Sigma * j1;
    float a = dot(j0, u0) + lowPass;
    float b = dot(j0, u1);
    float c = dot(j1, u1) + lowPass;
    float det = a * c - b * b;
    float idet = 1.0 / max(det, 1e-12);

    vec3 gConic = at.dconic;
    float gA = gConic.x, gB = gConic.y, gC = gConic.z;
    float S = -(gC * a + (gA * c - gB * b)) * idet * idet;
    float da = 0.0, db = 0.0, dc = 0.0;
    if (det > 1e-12) {
        da = gC * idet + S * c;
        db = -gB * idet - 2.0 * S * b;
        dc = gA * idet + S * a;
    }
    mat3 dSigma = da * outerProduct(j0, j0) + db * outerProduct(j0, j1) + dc * outerProduct(j1, j1);
    vec3 dj0 = 2.0 * da * u0 + db * u1;
    vec3 dj1 = 2.0 * dc * u1 + db * u0;

    vec2 duv = at.duv;
    float e0 = dot(dj0, r2), e1 = dot(dj1, r2);
    float gTxc = -fx * iz2 * e0;
    float gTyc = -fy * iz2 * e1;
    float gz = 2.0 * fy * tyc * iz2 * iz * e1 + 2.0 * fx * txc * iz2 * iz * e0 - fx * iz2 * dot(dj0, r0) -
               fy * iz2 * dot(dj1, r1) - fx * tx * iz2 * duv.x - fy * ty * iz2 * duv.y;
    float gtx, gty;
    if (-1.3 * limX <= xz && xz <= 1.3 * limX) {
        gtx = fx * iz * duv.x + gTxc;
    } else {
        gtx = fx * iz * duv.x;
        gz += gTxc * (txc * iz);
    }
    if (-1.3 * limY <= yz && yz <= 1.3 * limY) {
        gty = fy * iz * duv.y + gTyc;
    } else {
        gty = fy * iz * duv.y;
        gz += gTyc * (tyc * iz);
    }
    float gtz = tz > near ? gz : 0.0;
    vec3 gPos = gMeanColour + gtx * r0 + gty * r1 + gtz * r2;

    mat3 dM = 2.0 * (((dSigma + transpose(dSigma)) * 0.5) * M);
    o.dScale = vec3(dot(dM[0], rq0), dot(dM[1], rq1), dot(dM[2], rq2));

    mat3 dR = mat3(dM[0] * s.x, dM[1] * s.y, dM[2] * s.z);  // dR[col][row]
    float dR00 = dR[0][0], dR01 = dR[1][0], dR02 = dR[2][0];
    float dR10 = dR[0][1], dR11 = dR[1][1], dR12 = dR[2][1];
    float dR20 = dR[0][2], dR21 = dR[1][2], dR22 = dR[2][2];
    vec4 gq;
    gq.x = 2.0 * (qz * (dR10 - dR01) + qx * (dR21 - dR12) + qy * (dR02 - dR20));
    gq.y = 2.0 * (-2.0 * qx * (dR11 + dR22) + qw * (dR21 - dR12) + qy * (dR10 + dR01) + qz * (dR02 + dR20));
    gq.z = 2.0 * (-2.0 * qy * (dR00 + dR22) + qw * (dR02 - dR20) + qx * (dR10 + dR01) + qz * (dR21 + dR12));
    gq.w = 2.0 * (-2.0 * qz * (dR00 + dR11) + qw * (dR10 - dR01) + qx * (dR02 + dR20) + qy * (dR21 + dR12));
    vec4 gQuat = (gq - qn * dot(qn, gq)) / qlen;

    o.dMean = gPos;
    o.dQuat = gQuat;
    return o;
}

#if PAIRS
void main() {
    uint k = globalIndex();
    if (2u * k >= pc.count) return;
    SplatIn a, b;
    split(means[k], a.P, b.P);
    u64vec4 q = quats[k];
    a.q = vec4(halves(q.x), halves(q.y));
    b.q = vec4(halves(q.z), halves(q.w));
    split(scales[k], a.s, b.s);
    split(shDc[k], a.coefficients[0], b.coefficients[0]);
    splitRest(shRest[k], a.coefficients, b.coefficients);
    vec4 duv = dUv[k];
    a.duv = duv.xy;
    b.duv = duv.zw;
    split(dConic[k], a.dconic, b.dconic);
    split(dColor[k], a.dcolor, b.dcolor);
    ivec2 v = valid[k];
    a.valid = v.x != 0;
    b.valid = v.y != 0;

    SplatOut ga = backwardSplat(a), gb = backwardSplat(b);
    dMeans[k] = join(ga.dMean, gb.dMean);
    dQuats[k] = u64vec4(word(ga.dQuat.x, ga.dQuat.y), word(ga.dQuat.z, ga.dQuat.w), word(gb.dQuat.x, gb.dQuat.y),
                        word(gb.dQuat.z, gb.dQuat.w));
    dScales[k] = join(ga.dScale, gb.dScale);
    dShDc[k] = join(ga.dCoefficients[0], gb.dCoefficients[0]);
    float rest[90];
    for (uint c = 1u; c < 16u; ++c) {
        uint f = 3u * (c - 1u);
        for (uint j = 0u; j < 3u; ++j) {
            rest[f + j] = ga.dCoefficients[c][j];
            rest[45u + f + j] = gb.dCoefficients[c][j];
        }
    }
    for (uint r = 0u; r < 11u; ++r) {
        u64vec4 row;
        for (uint w = 0u; w < 4u; ++w) row[w] = word(rest[8u * r + 2u * w], rest[8u * r + 2u * w + 1u]);
        dShRest[k].rows[r] = row;
    }
    dShRest[k].tail = word(rest[88], rest[89]);
}
#else
void main() {
    uint i = globalIndex();
    if (i >= pc.count) return;
    SplatIn at;
    at.P = GET3(means, i);
    at.q = quats[i];
    at.s = GET3(scales, i);
    // Loops of constant length unroll, so each coefficient is read once, as
    // one gather on CPU drivers rather than a load per lane.
    at.coefficients[0] = GET3(shDc, i);
    for (uint k = 1u; k < 16u; ++k) at.coefficients[k] = GET3(shRest, 15u * i + (k - 1u));
    at.duv = dUv[i];
    at.dconic = GET3(dConic, i);
    at.dcolor = GET3(dColor, i);
    at.valid = valid[i] != 0;
    SplatOut o = backwardSplat(at);
    PUT3(dShDc, i, o.dCoefficients[0]);
    for (uint k = 1u; k < 16u; ++k) PUT3(dShRest, 15u * i + (k - 1u), o.dCoefficients[k]);
    PUT3(dScales, i, o.dScale);
    PUT3(dMeans, i, o.dMean);
    dQuats[i] = o.dQuat;
}
#endif

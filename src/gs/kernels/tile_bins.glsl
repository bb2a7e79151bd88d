// Tile reach of a projected splat, shared by bin_count and bin_write so both
// walk exactly the same tiles in the same order. Include after PUSH_BLOCK(BinPush).

// Splat inputs of both kernels: the depth order and the projected records.
layout(std430, binding = 0) readonly buffer Ids { uint ids[]; };
#define SPLAT_RECORDS_ACCESS readonly
#define SPLAT_RECORDS_BINDING 1
#include "splat_records.glsl"

// Candidate tile range (x0, y0, x1, y1), clamped into the grid; the bounds
// clamp before they turn into integers, so any extent, however large, does.
ivec4 tileRange(vec2 uv, vec2 r, float S, int tilesX, int tilesY) {
    vec2 hiTile = vec2(float(tilesX - 1), float(tilesY - 1));
    vec2 lo = clamp(floor((uv - r) / S), vec2(0.0), hiTile);
    vec2 hi = clamp(floor((uv + r) / S), vec2(0.0), hiTile);
    return ivec4(int(lo.x), int(lo.y), int(hi.x), int(hi.y));
}

// What the walk needs of one depth-ordered splat.
struct BinSplat {
    uint g;      // splat index
    vec2 c;      // centre in pixels
    vec3 q;      // conic
    float Q;     // quadratic form at 1/255 opacity
    ivec4 range; // candidate tiles
};

// False for splats that reach no tile (culled, with a record's opacity of 0,
// or below 1/255 opacity).
bool loadBinSplat(uint t, out BinSplat s) {
    s.g = ids[t];
    vec4 centre = records[4u * s.g], conicOpacity = records[4u * s.g + 1u];
    float sigma = 255.0 * conicOpacity.w;
    if (!(sigma > 1.0)) return false;
    s.Q = 2.0 * log(sigma);
    s.c = centre.xy;
    s.q = conicOpacity.xyz;
    s.range = tileRange(s.c, centre.zw, float(pc.tileSize), int(pc.tilesX), int(pc.tilesY));
    return true;
}

// The tiles of tile row ty the splat reaches, [first, last] within its
// candidate range (first > last: none). Its ellipse Q(d) < s.Q within the
// row's band of y reaches from the left boundary at the band point nearest
// the leftmost point to the right boundary at the band point nearest the
// rightmost point: the boundaries are concave in y. The conic (A, B, C) is
// Q(dx, dy) = A dx^2 + 2B dx dy + C dy^2.
ivec2 rowTiles(BinSplat s, int ty) {
    float S = float(pc.tileSize);
    float A = s.q.x, B = s.q.y, C = s.q.z;
    float det = A * C - B * B;
    if (!(det > 0.0) || !(A > 0.0)) return s.range.xz;
    float ylo = float(ty) * S - s.c.y, yhi = min(float(ty + 1) * S, float(pc.height)) - s.c.y;
    float yRight = -B * sqrt(s.Q * C / det) / C;  // the rightmost point's dy
    float d1 = clamp(yRight, ylo, yhi), d2 = clamp(-yRight, ylo, yhi);
    float e1 = s.Q * A - det * d1 * d1, e2 = s.Q * A - det * d2 * d2;
    if (e1 < 0.0 && e2 < 0.0) return ivec2(1, 0);
    float right = s.c.x + (sqrt(max(e1, 0.0)) - B * d1) / A;
    float left = s.c.x + (-sqrt(max(e2, 0.0)) - B * d2) / A;
    if (!(left <= float(pc.width) && right >= 0.0)) return ivec2(1, 0);
    vec2 span = clamp(floor(vec2(left, right) / S), vec2(float(s.range.x)), vec2(float(s.range.z)));
    return ivec2(span);
}

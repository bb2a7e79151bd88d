// Tile reach of a projected splat, shared by bin_count and bin_write so both
// walk exactly the same tiles in the same order. Include after PUSH_BLOCK(BinPush).

// Splat inputs of both kernels; the point pairs load as one vec2 each, the
// conic as one vec3 with VEC3_IO=1 (scalar block layout, for CPU drivers).
#if VEC3_IO
#extension GL_EXT_scalar_block_layout : require
layout(scalar, binding = 3) readonly buffer Conic { vec3 conic[]; };
#define LOAD_CONIC(g) conic[g]
#else
layout(std430, binding = 3) readonly buffer Conic { float conic[]; };
#define LOAD_CONIC(g) vec3(conic[3u * (g)], conic[3u * (g) + 1u], conic[3u * (g) + 2u])
#endif
layout(std430, binding = 0) readonly buffer Ids { uint ids[]; };
layout(std430, binding = 1) readonly buffer Uv { vec2 uv[]; };
layout(std430, binding = 2) readonly buffer Rxy { vec2 rxy[]; };
layout(std430, binding = 4) readonly buffer Opacity { float opacity[]; };
layout(std430, binding = 5) readonly buffer Valid { int valid[]; };

// Smallest value of the conic's quadratic form over the rectangle
// [lo.x, hi.x] x [lo.y, hi.y], around the centre c.
float minQuadratic(vec2 c, vec3 conic, vec2 lo, vec2 hi) {
    if (lo.x <= c.x && c.x <= hi.x && lo.y <= c.y && c.y <= hi.y) return 0.0;
    float A = max(conic.x, 1e-12), B = conic.y, C = max(conic.z, 1e-12);
    float best = 3.4e38;
    for (int e = 0; e < 2; ++e) {
        float ye = (e == 0) ? lo.y : hi.y;
        float dy = ye - c.y;
        float xs = clamp(c.x - B * dy / A, lo.x, hi.x);
        float dx = xs - c.x;
        best = min(best, A * dx * dx + 2.0 * B * dx * dy + C * dy * dy);
    }
    for (int e = 0; e < 2; ++e) {
        float xe = (e == 0) ? lo.x : hi.x;
        float dx = xe - c.x;
        float ys = clamp(c.y - B * dx / C, lo.y, hi.y);
        float dy = ys - c.y;
        best = min(best, A * dx * dx + 2.0 * B * dx * dy + C * dy * dy);
    }
    return best;
}

// Candidate tile range (x0, y0, x1, y1), clamped into the grid; the bounds
// clamp before they turn into integers, so any extent, however large, does.
ivec4 tileRange(vec2 uv, vec2 r, float S, int tilesX, int tilesY) {
    vec2 hiTile = vec2(float(tilesX - 1), float(tilesY - 1));
    vec2 lo = clamp(floor((uv - r) / S), vec2(0.0), hiTile);
    vec2 hi = clamp(floor((uv + r) / S), vec2(0.0), hiTile);
    return ivec4(int(lo.x), int(lo.y), int(hi.x), int(hi.y));
}

// True when some point of tile (tx, ty) gets a quadratic form below Q.
bool tileReached(int tx, int ty, vec2 uv, vec3 conic, float Q, float S, uint width, uint height) {
    vec2 lo = vec2(float(tx) * S, float(ty) * S);
    vec2 hi = vec2(min(float(tx + 1) * S, float(width)), min(float(ty + 1) * S, float(height)));
    return minQuadratic(uv, conic, lo, hi) < Q;
}

// Steps (tx, ty) through the candidate range row by row. Both kernels walk the
// range as one flat loop of width * height steps: a subgroup then iterates as
// often as its largest range, not its tallest range times its widest row.
void nextTile(ivec4 range, inout int tx, inout int ty) {
    if (++tx > range.z) {
        tx = range.x;
        ++ty;
    }
}

int tileCount(ivec4 range) { return (range.z - range.x + 1) * (range.w - range.y + 1); }

// What the walk needs of one depth-ordered splat.
struct BinSplat {
    uint g;      // splat index
    vec2 c;      // centre in pixels
    vec3 q;      // conic
    float Q;     // quadratic form at 1/255 opacity
    ivec4 range; // candidate tiles
};

// False for splats that reach no tile (culled or below 1/255 opacity).
bool loadBinSplat(uint t, out BinSplat s) {
    s.g = ids[t];
    float sigma = 255.0 * opacity[s.g];
    if (valid[s.g] == 0 || !(sigma > 1.0)) return false;
    s.Q = 2.0 * log(sigma);
    s.c = uv[s.g];
    s.q = LOAD_CONIC(s.g);
    s.range = tileRange(s.c, rxy[s.g], float(pc.tileSize), int(pc.tilesX), int(pc.tilesY));
    return true;
}

bool binReached(BinSplat s, int tx, int ty) {
    return tileReached(tx, ty, s.c, s.q, s.Q, float(pc.tileSize), pc.width, pc.height);
}

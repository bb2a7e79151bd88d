// Tile reach of a projected splat, shared by the projection, which counts
// each splat's tiles, and bin_write, which writes them, so both walk exactly
// the same tiles in the same order. Include after raster_constants.h.

// The tile grid of a w x h view.
struct TileGrid {
    float S;  // pixels along a tile's side
    int tilesX, tilesY;
    float width, height;
};

TileGrid tileGrid(uint width, uint height) {
    return TileGrid(float(kTileSize), int((width + kTileSize - 1u) / kTileSize),
                    int((height + kTileSize - 1u) / kTileSize), float(width), float(height));
}

// Candidate tile range (x0, y0, x1, y1), clamped into the grid; the bounds
// clamp before they turn into integers, so any extent, however large, does.
ivec4 tileRange(vec2 uv, vec2 r, TileGrid grid) {
    vec2 hiTile = vec2(float(grid.tilesX - 1), float(grid.tilesY - 1));
    vec2 lo = clamp(floor((uv - r) / grid.S), vec2(0.0), hiTile);
    vec2 hi = clamp(floor((uv + r) / grid.S), vec2(0.0), hiTile);
    return ivec4(int(lo.x), int(lo.y), int(hi.x), int(hi.y));
}

// What the walk needs of one splat.
struct BinSplat {
    vec2 c;      // centre in pixels
    vec3 q;      // conic
    float Q;     // quadratic form at 1/255 opacity
    ivec4 range; // candidate tiles
};

// The walk's view of a splat's first two record vectors (splat_records.glsl);
// false for splats that reach no tile (culled, with an opacity of 0, or below
// 1/255 opacity).
bool binSplat(vec4 centre, vec4 conicOpacity, TileGrid grid, out BinSplat s) {
    float sigma = 255.0 * conicOpacity.w;
    if (!(sigma > 1.0)) return false;
    s.Q = 2.0 * log(sigma);
    s.c = centre.xy;
    s.q = conicOpacity.xyz;
    s.range = tileRange(s.c, centre.zw, grid);
    return true;
}

// The x extent (left, right) in pixels of a splat's ellipse Q(d) <= Q about
// its centre c, with conic q = (A, B, C), Q(dx, dy) = A dx^2 + 2B dx dy + C dy^2,
// within the band of y from ylo to yhi: left > right where it misses the
// band, all of x for a degenerate conic. Within the band it reaches from the
// left boundary at the band point nearest the leftmost point to the right
// boundary at the band point nearest the rightmost point: the boundaries are
// concave in y.
vec2 bandSpan(vec2 c, vec3 q, float Q, float ylo, float yhi) {
    const float kHuge = 1e30;
    float A = q.x, B = q.y, C = q.z;
    float det = A * C - B * B;
    if (!(det > 0.0) || !(A > 0.0)) return vec2(-kHuge, kHuge);
    float dlo = ylo - c.y, dhi = yhi - c.y;
    float yRight = -B * sqrt(Q * C / det) / C;  // the rightmost point's dy
    float d1 = clamp(yRight, dlo, dhi), d2 = clamp(-yRight, dlo, dhi);
    float e1 = Q * A - det * d1 * d1, e2 = Q * A - det * d2 * d2;
    if (e1 < 0.0 && e2 < 0.0) return vec2(kHuge, -kHuge);
    float right = c.x + (sqrt(max(e1, 0.0)) - B * d1) / A;
    float left = c.x + (-sqrt(max(e2, 0.0)) - B * d2) / A;
    return vec2(left, right);
}

// The tiles of tile row ty the splat reaches, [first, last] within its
// candidate range (first > last: none): those its ellipse Q(d) < s.Q spans
// within the row's band.
ivec2 rowTiles(BinSplat s, int ty, TileGrid grid) {
    float S = grid.S;
    vec2 x = bandSpan(s.c, s.q, s.Q, float(ty) * S, min(float(ty + 1) * S, grid.height));
    if (!(x.x <= grid.width && x.y >= 0.0)) return ivec2(1, 0);
    vec2 span = clamp(floor(x / S), vec2(float(s.range.x)), vec2(float(s.range.z)));
    return ivec2(span);
}

// Number of tiles the splat reaches.
uint tileCount(BinSplat s, TileGrid grid) {
    uint count = 0u;
    for (int ty = s.range.y; ty <= s.range.w; ++ty) {
        ivec2 span = rowTiles(s, ty, grid);
        count += uint(max(span.y - span.x + 1, 0));
    }
    return count;
}

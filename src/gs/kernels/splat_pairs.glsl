// Two neighbouring splats read and written as 64-bit words in scalar block
// layout, for the pair forms of the projection kernels (PAIRS=1): CPU drivers
// access memory one SIMD lane at a time, each access in one pass whatever its
// width.
#extension GL_EXT_scalar_block_layout : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require

// Two splats' SH coefficients beyond the first: 90 floats.
struct RestPair {
    u64vec4 rows[11];
    uint64_t tail;
};

vec2 halves(uint64_t w) { return uintBitsToFloat(unpackUint2x32(w)); }
uint64_t word(float a, float b) { return packUint2x32(floatBitsToUint(vec2(a, b))); }
uint64_t word(vec2 a) { return word(a.x, a.y); }

// Six floats as two splats' vec3, and back.
void split(u64vec3 w, out vec3 a, out vec3 b) {
    vec2 h0 = halves(w.x), h1 = halves(w.y), h2 = halves(w.z);
    a = vec3(h0, h1.x);
    b = vec3(h1.y, h2);
}
u64vec3 join(vec3 a, vec3 b) { return u64vec3(word(a.x, a.y), word(a.z, b.x), word(b.y, b.z)); }

// The pair's coefficients 1..15 into a[1..15] and b[1..15]; loops of constant
// length unroll, so each word is read once.
void splitRest(RestPair pair, inout vec3 a[16], inout vec3 b[16]) {
    float rest[90];
    for (uint r = 0u; r < 11u; ++r)
        for (uint w = 0u; w < 4u; ++w) {
            vec2 h = halves(pair.rows[r][w]);
            rest[8u * r + 2u * w] = h.x;
            rest[8u * r + 2u * w + 1u] = h.y;
        }
    vec2 last = halves(pair.tail);
    rest[88] = last.x;
    rest[89] = last.y;
    for (uint c = 1u; c < 16u; ++c) {
        uint f = 3u * (c - 1u);
        a[c] = vec3(rest[f], rest[f + 1u], rest[f + 2u]);
        b[c] = vec3(rest[45u + f], rest[46u + f], rest[47u + f]);
    }
}

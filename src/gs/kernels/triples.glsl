// Three-float records (positions, scales, colours, SH coefficients and their
// gradients) are read and written as one vec3 each with VEC3_IO=1 (scalar
// block layout): CPU drivers access memory one SIMD lane at a time, where one
// vec3 access costs far less than three float accesses.
#if VEC3_IO
#extension GL_EXT_scalar_block_layout : require
#define TRIPLES scalar
#define TRIPLE vec3
#define GET3(b, j) (b)[j]
#define PUT3(b, j, v) (b)[j] = (v)
#else
#define TRIPLES std430
#define TRIPLE float
#define GET3(b, j) vec3((b)[3u * (j)], (b)[3u * (j) + 1u], (b)[3u * (j) + 2u])
#define PUT3(b, j, v)                \
    {                                \
        vec3 v_ = (v);               \
        (b)[3u * (j)] = v_.x;        \
        (b)[3u * (j) + 1u] = v_.y;   \
        (b)[3u * (j) + 2u] = v_.z;   \
    }
#endif

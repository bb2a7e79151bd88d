// The 11-tap Gaussian window (sigma 1.5) of the SSIM statistics, offsets
// -5 .. +5, and the sliding form the blur kernels share: an invocation walks
// a run of kSsimRun outputs along a row or column, keeping the 11 inputs
// around the current output in registers. Taps outside the image count as
// zero, so each blur is its own transpose. The kernels put consecutive
// invocations along x (local size 64 x 1): CPU drivers fill their SIMD lanes
// along x only.
//
// Two layouts. By default an invocation takes one channel (dispatch z) and
// statistic s of channel c is plane 3s + c of p floats. With SSIM_PIXELS=1 an
// invocation takes a pixel's three channels as one vec3, packed 12 bytes
// apart (scalar block layout), and keeps a pixel's statistics and
// derivatives together in 64-bit words: CPU drivers load memory one SIMD lane
// at a time, where one 32-byte load costs about what one float load costs.
#if SSIM_PIXELS
#extension GL_EXT_scalar_block_layout : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
#define SSIM_LAYOUT scalar
#define SSIM_VALUE vec3
// A pixel's x-blurred means of x and y, x² + y² and x·y, 12 floats in two loads.
struct StatsRecord {
    u64vec4 head;  // mean x, mean y, (x² + y²).rg
    u64vec2 tail;  // (x² + y²).b, x·y
};
uint64_t word(float a, float b) { return packUint2x32(floatBitsToUint(vec2(a, b))); }
vec2 halves(uint64_t w) { return uintBitsToFloat(unpackUint2x32(w)); }
StatsRecord packStats(vec3 s0, vec3 s1, vec3 s2, vec3 s3) {
    return StatsRecord(u64vec4(word(s0.x, s0.y), word(s0.z, s1.x), word(s1.y, s1.z), word(s2.x, s2.y)),
                       u64vec2(word(s2.z, s3.x), word(s3.y, s3.z)));
}
void unpackStats(StatsRecord r, out vec3 s0, out vec3 s1, out vec3 s2, out vec3 s3) {
    vec2 a = halves(r.head.x), b = halves(r.head.y), c = halves(r.head.z), d = halves(r.head.w);
    vec2 e = halves(r.tail.x), f = halves(r.tail.y);
    s0 = vec3(a, b.x);
    s1 = vec3(b.y, c);
    s2 = vec3(d, e.x);
    s3 = vec3(e.y, f);
}
// A pixel's three derivatives (9 floats) sit in a plane of p 32-byte heads
// holding the first eight, then a plane of p floats holding the ninth.
u64vec4 derivHead(vec3 d0, vec3 d1, vec3 d2) {
    return u64vec4(word(d0.x, d0.y), word(d0.z, d1.x), word(d1.y, d1.z), word(d2.x, d2.y));
}
void unpackDeriv(u64vec4 head, float tail, out vec3 d0, out vec3 d1, out vec3 d2) {
    vec2 a = halves(head.x), b = halves(head.y), c = halves(head.z), d = halves(head.w);
    d0 = vec3(a, b.x);
    d1 = vec3(b.y, c);
    d2 = vec3(d, tail);
}
#else
#define SSIM_LAYOUT std430
#define SSIM_VALUE float
#endif
#include "ssim_constants.h"
const float kSsimWeights[11] = float[11](0.00102838, 0.00759876, 0.03600077, 0.10936069, 0.21300554,
                                         0.26601172, 0.21300554, 0.10936069, 0.03600077, 0.00759876,
                                         0.00102838);

const float C1 = 0.0001;
const float C2 = 0.0009;

// Index of channel c of pixel j in an interleaved RGB image; in the float
// layout, of statistic `plane` there in a stack of p-pixel planes.
#if SSIM_PIXELS
uint imageAt(uint j, uint c) { return j; }
#else
uint imageAt(uint j, uint c) { return 3u * j + c; }
uint planeAt(uint plane, uint j, uint c, uint p) { return (3u * plane + c) * p + j; }
#endif

// Pixel j of an image, or in the float layout of a stack plane, as one vec3.
#if SSIM_PIXELS
#define PIXEL_AT(image, j) (image)[j]
#else
#define PIXEL_AT(image, j) vec3((image)[3u * (j)], (image)[3u * (j) + 1u], (image)[3u * (j) + 2u])
#define PLANE_PIXEL_AT(stack, plane, j, p) \
    vec3((stack)[3u * (plane) * (p) + (j)], (stack)[(3u * (plane) + 1u) * (p) + (j)], (stack)[(3u * (plane) + 2u) * (p) + (j)])
#endif

// Moves a window one step along: w[k] = w[k + 1], w[10] = next.
#define SLIDE(w, next)                                 \
    {                                                  \
        for (int k_ = 0; k_ < 10; ++k_) w[k_] = w[k_ + 1]; \
        w[10] = (next);                                \
    }

SSIM_VALUE blurred(SSIM_VALUE w[11]) {
    SSIM_VALUE s = SSIM_VALUE(0.0);
    for (int k = 0; k < 11; ++k) s = fma(SSIM_VALUE(kSsimWeights[k]), w[k], s);
    return s;
}

#if SSIM_PIXELS
#define blurred3 blurred
#else
vec3 blurred3(vec3 w[11]) {
    vec3 s = vec3(0.0);
    for (int k = 0; k < 11; ++k) s = fma(vec3(kSsimWeights[k]), w[k], s);
    return s;
}
#endif

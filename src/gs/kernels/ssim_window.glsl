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
// apart (scalar block layout), and statistic s is plane s of p vec3s: CPU
// drivers load memory one SIMD lane at a time, where one vec3 load costs far
// less than three float loads.
#if SSIM_PIXELS
#extension GL_EXT_scalar_block_layout : require
#define SSIM_LAYOUT scalar
#define SSIM_VALUE vec3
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

// Index of channel c of pixel j in an interleaved RGB image, and of
// statistic `plane` there in a stack of p-pixel planes.
#if SSIM_PIXELS
uint imageAt(uint j, uint c) { return j; }
uint planeAt(uint plane, uint j, uint c, uint p) { return plane * p + j; }
#else
uint imageAt(uint j, uint c) { return 3u * j + c; }
uint planeAt(uint plane, uint j, uint c, uint p) { return (3u * plane + c) * p + j; }
#endif

// Pixel j of an image, or of a stack plane, as one vec3.
#if SSIM_PIXELS
#define PIXEL_AT(image, j) (image)[j]
#define PLANE_PIXEL_AT(stack, plane, j, p) (stack)[(plane) * (p) + (j)]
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

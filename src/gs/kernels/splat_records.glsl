// The projected splats as binning and compositing read them: one 64-byte
// record a splat (four vec4 at 4g), so a splat taken in depth or tile order
// costs one cache line rather than one per attribute.
//   4g + 0: centre (u, v) in pixels and tile reach (rx, ry)
//   4g + 1: conic (a, b, c) and opacity, 0 for a culled splat
//   4g + 2: the conic as base-2 exponent coefficients and log2 opacity
//   4g + 3: colour and the number of tiles it reaches (tile_bins.glsl)
// Define SPLAT_RECORDS_ACCESS (readonly or writeonly) and
// SPLAT_RECORDS_BINDING before including.
layout(std430, binding = SPLAT_RECORDS_BINDING) SPLAT_RECORDS_ACCESS buffer SplatRecords { vec4 records[]; };

const float kLog2E = 1.4426950408889634;  // log2(e)

// The conic (a, b, c) as the coefficients of a pixel's base-2 exponent in its
// offset (dx, dy): dx^2, dx dy and dy^2.
vec3 exponentConic(vec3 conic) { return (-0.5 * kLog2E) * conic * vec3(1.0, 2.0, 1.0); }
// A splat's weight 2^x at a pixel of exponent x, as the driver's exp2 takes
// it (a degree-5 polynomial of the fraction scaled by the integer part's power
// of two) less its range checks: x is at most the log2 opacity, and far below
// the least alpha it is held at -126, so the scaled bits stay a normal number.
float splatExp2(float x) {
    x = max(x, -126.0);
    float i = floor(x);
    float f = x - i;
    float p = fma(fma(fma(fma(fma(0.00187757667519147912699, f, 0.00898934009049466391101), f,
                                  0.0558263180532956664775), f, 0.240153617044375388211), f,
                      0.693153073200168932794), f, 1.0);
    return intBitsToFloat(floatBitsToInt(p) + (int(i) << 23));
}
// Multiplied by an exponent conic, gives back the conic (a, b, c).
const vec3 kNaturalConic = vec3(-2.0, -1.0, -2.0) / kLog2E;
// The log2 opacity at which a splat's alpha reaches kAlphaCap
// (raster_constants.h, included before).
const float kLog2AlphaCap = log2(kAlphaCap);


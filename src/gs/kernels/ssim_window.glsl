// The 11-tap Gaussian window (sigma 1.5) of the SSIM statistics, offsets
// -5 .. +5, and the sliding form the blur kernels share: an invocation walks
// a run of kSsimRun outputs along a row or column, keeping the 11 inputs
// around the current output in registers. Taps outside the image count as
// zero, so each blur is its own transpose. The kernels put consecutive
// invocations along x (local size 64 x 1): CPU drivers fill their SIMD lanes
// along x only.
#include "ssim_constants.h"
const float kSsimWeights[11] = float[11](0.00102838, 0.00759876, 0.03600077, 0.10936069, 0.21300554,
                                         0.26601172, 0.21300554, 0.10936069, 0.03600077, 0.00759876,
                                         0.00102838);

const float C1 = 0.0001;
const float C2 = 0.0009;

// Moves a window one step along: w[k] = w[k + 1], w[10] = next.
#define SLIDE(w, next)                                 \
    {                                                  \
        for (int k_ = 0; k_ < 10; ++k_) w[k_] = w[k_ + 1]; \
        w[10] = (next);                                \
    }

float blurred(float w[11]) {
    float s = 0.0;
    for (int k = 0; k < 11; ++k) s = fma(kSsimWeights[k], w[k], s);
    return s;
}

// Means of the photometric comparison of one view.
#pragma once

namespace vexa::gs {

struct LossMeans {
    double l1 = 0;    // mean |x - y| over every value
    double mse = 0;   // mean (clamp(x, 0, 1) - y)^2
    double ssim = 0;  // mean SSIM over every pixel and channel
};

// Peak signal-to-noise ratio of the record's mse; 100 for a perfect match.
double psnr(const LossMeans& means);

}  // namespace vexa::gs

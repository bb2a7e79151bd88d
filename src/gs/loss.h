// Means of the photometric comparison of one view.
#pragma once

namespace vexa::gs {

struct LossMeans {
    double l1 = 0;    // mean |x - y| over every value
    double mse = 0;   // mean (clamp(x, 0, 1) - y)^2
    double ssim = 0;  // mean SSIM over every pixel and channel
};

// Weights of the training loss (1 - λ)·L1 + λ·(1 - SSIM) and the regulariser
// gradients added before the activations' derivatives.
struct LossWeights {
    float ssimWeight = 0;
    float opacityRegGrad = 0;
    float scaleRegGrad = 0;
};

// Peak signal-to-noise ratio of the record's mse; 100 for a perfect match.
double psnr(const LossMeans& means);

}  // namespace vexa::gs

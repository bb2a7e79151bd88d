// 11-tap Gaussian window (sigma 1.5) of the SSIM statistics, offsets -5 .. +5.
const float kSsimWeights[11] = float[11](0.00102838, 0.00759876, 0.03600077, 0.10936069, 0.21300554,
                                         0.26601172, 0.21300554, 0.10936069, 0.03600077, 0.00759876,
                                         0.00102838);

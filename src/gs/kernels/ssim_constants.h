// Constants of the SSIM blur kernels shared with the C++ side.
#ifndef VEXA_GS_KERNELS_SSIM_CONSTANTS_H
#define VEXA_GS_KERNELS_SSIM_CONSTANTS_H

#ifdef __cplusplus
namespace vexa::gs {
#define SSIM_CONST inline constexpr
#else
#define SSIM_CONST const
#endif

// Taps on each side of a window's centre.
SSIM_CONST int kSsimRadius = 5;
// Outputs one invocation of a blur kernel computes along its row or column.
SSIM_CONST int kSsimRun = 48;

#ifdef __cplusplus
#undef SSIM_CONST
// Invocations of a blur kernel along a row or column of this length.
inline constexpr unsigned ssimRuns(unsigned length) { return (length + kSsimRun - 1) / kSsimRun; }
}  // namespace vexa::gs
#endif

#endif

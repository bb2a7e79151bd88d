// Push-constant block of the projection kernels (forward and backward).
#pragma once

#include <cstdint>

#include "gs/host_types.h"

namespace vexa::gs {

// 112 bytes, shared byte for byte with the kernels.
struct ProjectParams {
    float row0[4];    // R[0], R[1], R[2], t[0]
    float row1[4];    // R[3], R[4], R[5], t[1]
    float row2[4];    // R[6], R[7], R[8], t[2]
    float intr[4];    // fx, fy, cx, cy
    float clip[4];    // near, far, low-pass, maximum radius
    float centre[4];  // camera centre -Rᵀ·t, then 0
    uint32_t count, width, height, shDegree;
};
static_assert(sizeof(ProjectParams) == 112, "ProjectParams must match the kernels' push block");

inline constexpr float kNearPlane = 0.01f;
inline constexpr float kFarPlane = 10000.0f;
inline constexpr float kLowPass = 0.3f;
inline constexpr int32_t kTileSize = 16;

ProjectParams makeProjectParams(const Camera& cam, uint32_t count, int32_t shDegree);

}  // namespace vexa::gs

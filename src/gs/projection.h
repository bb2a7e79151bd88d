// Push-constant block of the projection kernels (forward and backward).
#pragma once

#include <cstdint>

#include "gs/host_types.h"
#include "gs/kernels/push_blocks.h"
#include "gs/kernels/raster_constants.h"

namespace vexa::gs {

using ProjectParams = ProjectPush;

inline constexpr float kNearPlane = 0.01f;
inline constexpr float kFarPlane = 10000.0f;
inline constexpr float kLowPass = 0.3f;

// The depths a view draws between: the training views' planes unless a
// viewer of scenes of another scale sets its own.
struct DepthRange {
    float nearZ = kNearPlane;
    float farZ = kFarPlane;
};

// Viewers that cull by centre draw only the splats whose centre lies within
// this share of the view around its middle (a tenth of a side past each edge).
inline constexpr float kViewerCullShare = 1.2f;
// The camera's centre in the world, -Rᵀt.
void cameraCentre(const Camera& cam, float centre[3]);
// Whether two views look the same way: their axes differ by less than half
// the first view's width.
bool lookAlike(const Camera& a, const Camera& b);
// Where world point `p` falls on `cam`'s image: pixel (u, v) at depth z;
// false when it lies behind the camera.
bool projectPoint(const Camera& cam, const float p[3], float& u, float& v, float& z);
// Whether `mean` lies in front of `cam` with its centre on screen within
// `share` of the view around its middle: the splats viewers culling by
// centre keep at that share.
bool centredWithin(const Camera& cam, const float* mean, float share);

// Whether splat i (host parameters) reaches the view as the projection
// kernel draws it: in front of the near plane, its footprint (the Jacobian
// clamped to 1.3 times the view, the low-pass added, out to where its alpha
// falls below 1/255) overlapping the image.
bool reachesView(const HostSplats& splats, size_t i, const Camera& cam);

// `centreCull` > 0 keeps only the splats centred within that share of the
// view, as kViewerCullShare; 0 keeps every splat that reaches the view.
ProjectParams makeProjectParams(const Camera& cam, uint32_t count, int32_t shDegree, DepthRange range = {},
                                float centreCull = 0.0f);

}  // namespace vexa::gs

// The space the camera moved through. Between two consecutive photos the
// camera passed through space it saw empty, but no training view looks at
// that space from close by: splats there are seen only from far away, where
// they pass for far content, and they veil a view taken between the two.
// Views placed along the path, each clear up to the depth its neighbours saw
// clear, find them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gs/host_types.h"
#include "scene/colmap_model.h"
#include "scene/dataset.h"

namespace vexa::gs {

struct PathView {
    Camera camera;
    float clear = 0;  // depth up to which the view is empty
};

// The nearest depth at which a sparse point or the centre of a splat at
// least half opaque lies in the view; 0 when none. Sparse points miss
// smooth surfaces the splats have since found.
float nearestDepth(const Camera& cam, const colmap::Points& points, const HostSplats& splats);

// Views at a quarter, half and three quarters of the way between each two
// consecutive training views (in their capture order; the last and the
// first too when the capture returns to its start, the two no farther apart
// than some step along the way) that look the same way, within half the
// view's width. The position and the rotation are
// interpolated; intrinsics are the first view's. A view's clear depth is
// what both ends saw clear (see nearestDepth) less its distance from each:
// views whose neighbours saw nothing clear, or saw nothing, give none.
std::vector<PathView> pathViews(const std::vector<std::unique_ptr<TrainingView>>& views, const colmap::Points& points,
                                const HostSplats& splats);

// Whether splat i lies in front of the view, nearer than its clear depth,
// with its footprint (three standard deviations, projected as the renderer
// does) reaching the image.
bool onPath(const HostSplats& splats, size_t i, const PathView& view);

// Marks dead every splat on the path (see onPath) of any of the views;
// returns how many.
uint64_t retireOnPath(HostSplats& splats, const std::vector<PathView>& views);

}  // namespace vexa::gs

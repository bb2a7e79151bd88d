// Points on textured surfaces the sparse points miss. Feature matching finds
// little on repeated patterns (brick, tiles, planks): their features look
// alike, so a wall may hold a handful of sparse points and its splats grow
// from elsewhere, at the wrong depth, where only the lines along the camera's
// motion fit every view. A plane sweep finds such surfaces: a patch of a view
// reprojected at its true depth looks the same in the views beside it, and
// at few other depths.
#pragma once

#include <memory>
#include <vector>

#include "scene/colmap_model.h"
#include "scene/dataset.h"

namespace vexa::gs {

struct SurfaceSeedOptions {
    float nearDepth = 0.25f;  // swept depths, in world units
    float farDepth = 100.0f;
    int depths = 64;         // swept evenly in inverse depth
    int spacing = 6;         // least pixels between the samples of a view
    int samplesAcross = 54;  // most samples across a view's width
    int widest = 640;        // views are swept at the first level at most this wide
    size_t neighbours = 6;   // views beside each, nearest first
};

// The samples of each view lie on a grid of cells `spacing` pixels or more
// apart (`samplesAcross` at most across); cells holding a sparse point are
// skipped. A sample's depth is the one whose 7x7 patch, reprojected as a
// plane facing the view, correlates best with the same place in the views
// beside it (nearest centres, axes apart by less than half the view's
// width). It counts only views in which the patch changes along the line its
// match moves on, at least two; it is kept when the patch is textured, the
// mean correlation is high, and no depth tried away from it comes close. A
// sample becomes a point when a view beside found the same surface from its
// own samples. Returns the points, coloured by their view's pixel.
colmap::Points surfaceSeeds(const std::vector<std::unique_ptr<TrainingView>>& views, const colmap::Points& points,
                            const SurfaceSeedOptions& options);

}  // namespace vexa::gs

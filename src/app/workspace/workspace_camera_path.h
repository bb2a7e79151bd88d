// The camera path the viewport draws over a COLMAP model: one marker per
// registered image, the common up direction and the point the cameras look at.
#pragma once

#include <optional>

#include "app/workspace/viewport.h"
#include "scene/colmap_model.h"

namespace vexa {

// Nothing when no image has a camera that gives a focal length; such images
// are skipped.
std::optional<Viewport::CameraPath> cameraPathFromModel(const gs::colmap::Model& model);

}  // namespace vexa

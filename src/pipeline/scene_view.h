// One render-only scene of the Engine on the GPU. Worker thread only.
#pragma once

#include <memory>
#include <optional>

#include "gs/gaussian_model.h"
#include "gs/recorder.h"
#include "gs/renderer.h"
#include "pipeline/engine.h"

namespace vexa {

struct Engine::SceneView {
    gs::GaussianModel model;  // no gradients or optimiser state
    std::unique_ptr<gs::Renderer> renderer;
    std::unique_ptr<gs::Recorder> recorder;
    int32_t shDegree = 3;
    float background[3] = {0, 0, 0};
    std::optional<ContentSphere> content;
};

}  // namespace vexa

// An App given what start-up gives it on the local Vulkan driver: the GPU
// context, the Engine, the Pipeline and the Viewport, and taken down in order.
#pragma once

#include <cstdlib>
#include <memory>

#include "app/app.h"
#include "app/workspace/viewport.h"
#include "gs/vk_context.h"
#include "pipeline/engine.h"
#include "pipeline/pipeline.h"

namespace vexa::test {

inline void startEngines(App& app) {
    gs::disableImplicitLayers();
    gs::VkContextOptions options;
    gs::applyEnvironment(options, [](const char* name) { return std::getenv(name); });
    app.context = std::make_unique<gs::VkContext>(options);
    app.engine = std::make_unique<Engine>(*app.context, app.log);
    app.pipeline = std::make_unique<Pipeline>(*app.engine, app.log, app.settings);
    app.viewport = std::make_unique<Viewport>(*app.context);
}

inline void stopEngines(App& app) {
    app.pipeline.reset();
    app.viewport.reset();
    app.engine.reset();
    app.context.reset();
}

}  // namespace vexa::test

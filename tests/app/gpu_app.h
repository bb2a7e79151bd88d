// An App given what start-up gives it on the local Vulkan driver: the GPU
// context, the Engine, the Pipeline and the Viewport, and taken down in order.
#pragma once

#include <cstdlib>
#include <memory>

#include "app/app.h"
#include "gs/vk_context.h"

namespace vexa::test {

inline void startEngines(App& app) {
    gs::disableImplicitLayers();
    gs::VkContextOptions options;
    gs::applyEnvironment(options, [](const char* name) { return std::getenv(name); });
    app.startServices(std::make_unique<gs::VkContext>(options));
}

inline void stopEngines(App& app) { app.stopServices(); }

}  // namespace vexa::test

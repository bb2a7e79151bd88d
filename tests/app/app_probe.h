// Lends an App an Engine that outlives it, so tests can share one Engine
// (building its kernels costs seconds) without a window or a Viewport.
#pragma once

#include <memory>

#include "app/app.h"
#include "pipeline/engine.h"
#include "pipeline/pipeline.h"

namespace vexa {

struct AppProbe {
    static void lendEngine(App& app, Engine& engine) {
        app.enginePtr.reset(&engine);
        app.pipelinePtr = std::make_unique<Pipeline>(engine, app.logStore, app.preferences);
    }
    // The Pipeline goes; the Engine is handed back to its owner.
    static void takeEngineBack(App& app) {
        app.pipelinePtr.reset();
        (void)app.enginePtr.release();
    }
};

}  // namespace vexa

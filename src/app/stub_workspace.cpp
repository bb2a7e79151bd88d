// Placeholder bodies for the workspace, the sidebar and its cards.
#include "app/app.h"
#include "app/viewport.h"
#include "pipeline/engine.h"

namespace vexa {

// Interim: the viewport alone.
void App::workspace() {
    if (viewport && engine) viewport->draw(*engine, engine->status(), engine->sceneInfo());
}
void App::viewportPanel() {}
void App::syncViewport() {}
void App::loadSparseForViewport(bool) {}
void App::consolePanel() {}
void App::sidebar() {}
void App::sourcesCard(const Project&) {}
void App::ingestCard(Project&, bool&) {}
void App::sparseCard(Project&, bool&) {}
void App::trainingCard(Project&, bool&) {}
void App::outputCard(const Project&) {}

}  // namespace vexa

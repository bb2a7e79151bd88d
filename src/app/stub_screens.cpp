// Placeholder bodies for the opening paths, top bar, home screen and dialogs.
#include "app/app.h"
#include "pipeline/engine.h"

namespace vexa {

void App::queueOpen(const std::vector<std::string>& paths) {
    // The lock keeps pendingOpens whole when calls come from different threads. Each call adds its
    // paths as one entry, so paths that arrived together stay together.
    std::lock_guard<std::mutex> lock(openMutex);
    pendingOpens.push_back(paths);
}
void App::dropCallback(GLFWwindow*, int, const char**) {}
// Interim: a scene file is shown on its own.
void App::openPaths(const std::vector<std::string>& paths) {
    if (paths.empty() || !engine) return;
    // Only the first path is opened; others in the list are ignored.
    const std::string& path = paths.front();
    // The comparison is case-sensitive, and a name must be longer than 4 characters, so "a.ply" is
    // shown while a bare ".ply" goes to the error.
    if (path.size() > 4 && (path.ends_with(".ply") || path.ends_with(".vexa"))) {
        viewedScene = path;
        engine->showSplatFile(path);
    } else {
        showError("Cannot open " + path);
    }
}
void App::openProject(Project&&) {}
void App::openProjectFolder(const std::string&) {}
void App::closeProject() {}
std::string App::dialogStartFolder() { return {}; }
void App::rememberFolder(const std::string&) {}
void App::newFromMedia() {}
void App::openExistingProject() {}
void App::importColmap() {}
void App::reveal(const std::string&) {}
void App::topBar() {}
void App::statusBar() {}
void App::homeScreen() {}
std::string App::statusText() { return {}; }
void App::runAll() {}
void App::openBatch() {}
bool App::hasSparseModel(const Project&) { return false; }
void App::dialogs() {}

}  // namespace vexa

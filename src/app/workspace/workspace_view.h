// The workspace view: its state between frames (what the viewport shows, the
// layout, the drawers, the counts read from the project's files, the scan
// and the sidebar's held edits) and its drawing, over the services the App
// hands it each frame.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/workspace/sidebar_state.h"
#include "pipeline/stage.h"

namespace vexa {

namespace gs {
class VkContext;
}
class BatchQueue;
class Engine;
class LogStore;
class Pipeline;
class Viewport;
class WorkspaceScanner;
struct ConsoleState;
struct WorkspaceScan;
struct Project;

// What the workspace reads and asks for; the App fills it each frame.
struct WorkspaceServices {
    LogStore& log;
    Pipeline* pipeline = nullptr;
    Engine* engine = nullptr;
    // Its worker may open another project between two frames.
    const BatchQueue& batch;
    // The Pipeline, the Engine or the batch works.
    std::function<bool()> busy;
    // Starts stages of the open project (ShellActions::runStages).
    std::function<void(Stage from, Stage to)> run;
    const std::string& colmapPath;  // "" when COLMAP was not found
    uint64_t vramBytes = 0;         // of the GPU in use; 0 without one
    std::function<void(const std::string&)> reveal;
};

class WorkspaceView {
public:
    // `wake` is called on the scan's thread as each scan finishes.
    explicit WorkspaceView(std::function<void()> wake);
    ~WorkspaceView();
    WorkspaceView(const WorkspaceView&) = delete;
    WorkspaceView& operator=(const WorkspaceView&) = delete;

    // The sidebar | viewport / console layout filling the current window.
    void draw(const WorkspaceServices& services, ConsoleState& console);
    // The stage cards, or the scene card of a file viewed without a project.
    void sidebar(const WorkspaceServices& services);
    void sourcesCard(const Project& project);

    // The splitters at their first places, at the current scale.
    void resetLayout();
    // The interface scale changed by `ratio`: the splitters keep their places,
    // also those the window's limits held in at the other scale.
    void rescale(float ratio);
    // A scene file is viewed without a project.
    void viewScene(const std::string& path);
    // The project or the scene is closed.
    void close();

    // The 3D view on the GPU context, made at start-up and released before
    // the Engine goes.
    void attachViewport(gs::VkContext& context);
    void releaseViewport();
    // A view of a scene was asked for and its frame has not arrived yet.
    bool awaitingFrame() const;
    // Waits for a scan in flight and drops the scanner.
    void stopScanner();

    std::string viewedScene;   // a scene file viewed without a project; "" otherwise
    std::string workspaceKey;  // the project folder or scene the state below belongs to
    std::string viewportKey;   // what the Engine was last asked to show
    bool detailsVisible = true;
    bool ingestDrawerOpen = true;
    bool sparseDrawerOpen = false;
    bool trainingDrawerOpen = false;
    // The sizes shown, within the window's limits; set them to move a splitter.
    float sidebarWidth = 0;
    float consoleHeight = 0;
    int32_t sparseImageCount = 0;
    int32_t sparsePointCount = 0;
    int32_t extractedFrames = 0;

private:
    void viewportPanel(const WorkspaceServices& services, ConsoleState& console);
    void syncViewport(const WorkspaceServices& services);
    void applyScan(LogStore& log, const WorkspaceScan& scan);
    void loadSparseForViewport(const WorkspaceServices& services, bool reframe);
    void ingestCard(const WorkspaceServices& services, Project& project, bool& changed);
    void sparseCard(const WorkspaceServices& services, Project& project, bool& changed);
    void trainingCard(const WorkspaceServices& services, Project& project, bool& changed);
    void outputCard(const WorkspaceServices& services, const Project& project);
    bool hasSparseModel(const WorkspaceServices& services, const Project& project) const;
    // Made on first use; a finished scan wakes the loop.
    WorkspaceScanner& scanner();
    // Takes a size set since the last frame (a drag, a reset) as the one chosen.
    void takeChosenSizes();

    // The splitters' places as last chosen, which the shown sizes follow as
    // far as the window's limits let them, and the sizes last shown.
    float chosenSidebar = 0;
    float chosenConsole = 0;
    float shownSidebar = -1;
    float shownConsole = -1;

    std::function<void()> wake;
    std::unique_ptr<Viewport> viewport;
    // When the sparse model was last loaded, and when the frame count was
    // last refreshed while frames are prepared.
    uint64_t lastSparseGeneration = ~uint64_t{0};
    double lastFrameRefresh = 0;
    // Counts frames and reads the camera path off the interface thread.
    std::shared_ptr<WorkspaceScanner> workspaceScanner;
    SidebarState sidebarState;
};

}  // namespace vexa

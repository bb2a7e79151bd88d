// src/app: the shell (App, top bar, status bar, home screen, opening paths, choosers).
//
// The desktop program's shell: owns the window, the GPU context, the Engine,
// the Pipeline, the viewport and the batch, and draws the interface each frame.
#pragma once

#include <vulkan/vulkan.h>

#include <imgui.h>
#include <backends/imgui_impl_vulkan.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/dialogs/chooser_prompt.h"
#include "app/window/texture.h"
#include "app/workspace/sidebar_state.h"
#include "base/log_store.h"
#include "pipeline/batch_queue.h"
#include "project/settings.h"

struct GLFWwindow;

namespace vexa {

namespace gs {
class VkContext;
}
class Engine;
class Pipeline;
class Viewport;
class InterfaceRenderer;
class WorkspaceScanner;
struct Project;

// Runs one frame's drawing; an exception ends the windows and stacks it left
// open (so the frame can still be rendered) and is passed to onError.
void drawGuarded(const std::function<void()>& draw, const std::function<void(const std::string&)>& onError);

// GLFW error callback: prints the code and description on standard error.
void glfwErrorCallback(int code, const char* description);
// Vulkan result callback of the interface renderer.
void checkVkResult(VkResult result);

class App {
public:
    App();
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Start-up, then the main loop; 0 when the window closes, 1 when start-up fails.
    int run(const std::string& openPath);
    void shutdown();
    void drawFrame();
    bool busy() const;
    // A training run is paused: busy, but nothing on screen changes until
    // the user resumes or stops it.
    bool trainingPaused() const;
    // Busy and not merely paused: the loop keeps drawing frames.
    bool working() const;
    // Wakes the main loop from its wait; any thread may call it. Does nothing
    // unless the loop's window system is up.
    static void wakeLoop();
    static void setLoopWakeable(bool wakeable);
    void showError(const std::string& message);

    // Window, presentation and interface set-up.
    void createWindow();
    void initVulkan();
    void initInterface();
    void rebuildSwapchain(int width, int height);
    void renderFrame(ImDrawData* drawData);
    void presentFrame();
    float contentScale() const;
    float uiScale() const;
    void setTextSize(float size);
    void applyScaleChange();
    static void contentScaleCallback(GLFWwindow* window, float xScale, float yScale);

    // Opening paths.
    void queueOpen(const std::vector<std::string>& paths);
    static void dropCallback(GLFWwindow* window, int count, const char** paths);
    // `dropped`: the paths came by drag and drop (the error wording says so).
    void openPaths(const std::vector<std::string>& paths, bool dropped = true);
    void openProject(Project&& project);
    void openProjectFolder(const std::string& folder);
    void closeProject();
    std::string dialogStartFolder();
    void rememberFolder(const std::string& chosen);
    void newFromMedia();
    void openExistingProject();
    void importColmap();
    void reveal(const std::string& path);
    // Logs what background work reported (a failed "Show in folder") and
    // puts it in the status bar, or in the error box on the home screen,
    // which has none; once a frame.
    void collectReports();
    // A project or a scene is open: the workspace and its status bar show.
    bool workspaceMode() const;

    // Top bar, status bar, home screen.
    void topBar();
    void statusBar();
    void homeScreen();
    std::string statusText();
    void runAll();
    void openBatch();
    bool hasSparseModel(const Project& project);

    // Modal dialogs and the batch window.
    void dialogs();

    // Workspace, viewport panel and console.
    void workspace();
    void viewportPanel();
    void syncViewport();
    void loadSparseForViewport(bool reframe);
    void consolePanel();

    // Sidebar and stage cards.
    void sidebar();
    void sourcesCard(const Project& project);
    void ingestCard(Project& project, bool& changed);
    void sparseCard(Project& project, bool& changed);
    void trainingCard(Project& project, bool& changed);
    void outputCard(const Project& project);

    // Loop and frame steps.
    void logDevices();
    int mainLoop();
    double eventWaitSeconds();
    void waitForEvents();
    bool cpuDevice() const;
    void guardedDrawFrame();
    void textSizeKeys();
    void stopWorkers();
    int32_t chooseDeviceIndex();
    void frameFailed(VkResult result, const char* step);

    // Status bar: memory figures for the whole program, refreshed at most
    // every 2 seconds.
    struct MemoryFigures {
        double refreshed = -10;
        uint64_t resident = 0;
        uint64_t gpuUsed = 0;
        uint64_t gpuBudget = 0;
    };

    // Services and preferences.
    std::unique_ptr<gs::VkContext> context;
    LogStore log{5000};
    Settings settings;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<Pipeline> pipeline;
    BatchQueue batch;
    std::string colmapPath;
    std::string ffmpegPath;
    Texture appMarkTexture;

    // Home screen.
    int32_t homeSelection = 0;

    // Workspace view: what the viewport shows and the sidebar's layout.
    std::unique_ptr<Viewport> viewport;
    std::string viewedScene;
    std::string workspaceKey;
    std::string viewportKey;
    bool consoleVisible = true;
    bool detailsVisible = true;
    bool ingestDrawerOpen = true;
    bool sparseDrawerOpen = false;
    bool trainingDrawerOpen = false;
    float sidebarWidth = 0;
    float consoleHeight = 0;
    int32_t sparseImageCount = 0;
    int32_t sparsePointCount = 0;
    int32_t extractedFrames = 0;

    // Console view.
    uint64_t lastConsoleSequence = 0;
    std::unordered_map<uint64_t, float> consoleRowHeights;
    float consoleWrapWidth = -1;
    bool consoleFollow = true;
    // The console's view sat at its bottom at the end of the last frame, and
    // its scroll position then.
    bool consolePinned = true;
    float consoleLastScroll = 0;

    // Dialog flags and the texts they show.
    std::string errorText;
    bool showAbout = false;
    bool showCli = false;
    bool showMcp = false;
    bool showBatchWindow = false;
    bool showBatchChooser = false;
    double snippetCopiedAt = -10;
    bool showPreferences = false;
    bool showReplace = false;
    bool showAlreadyProject = false;
    std::string alreadyProjectFolder;
    PathPrompt pathPrompt;

private:
    // Window host: the window, its swapchain and the interface renderer.
    GLFWwindow* window = nullptr;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    ImGui_ImplVulkanH_Window mainWindow;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    bool swapchainRebuild = false;
    int32_t minImageCount = 2;
    // Our Dear ImGui renderer on the window's render pass (the Debian
    // back end cannot draw user textures).
    std::unique_ptr<InterfaceRenderer> renderer;
    Texture homeBackgroundTexture;
    float fontScale = 1.0f;
    bool fontsDirty = false;
    // Set when the device was lost or a frame could not be submitted: the
    // loop ends and shuts down in order.
    bool deviceFailed = false;
    std::string deviceError;
    // Interface time until which the loop keeps redrawing after an event.
    double livelyUntil = 0;
    // The last frame's end and its cost in seconds, and whether input came
    // since: a run working on a CPU device paces the frames by them.
    double frameEndedAt = 0;
    double frameSeconds = 0;
    bool inputSeen = false;
    static void noteInput(GLFWwindow* window);

    // Paths dropped or passed in, opened on the interface thread.
    std::mutex openMutex;
    std::vector<std::vector<std::string>> pendingOpens;

    // Workspace view, kept between frames.
    uint64_t lastSparseGeneration = ~uint64_t{0};
    // When the frame count was last refreshed while frames are prepared.
    double lastFrameRefresh = 0;
    // Counts frames and reads the camera path off the interface thread.
    std::shared_ptr<WorkspaceScanner> workspaceScanner;
    // Made on first use; a finished scan wakes the loop.
    WorkspaceScanner& scanner();
    SidebarState sidebarState;

    // Status bar.
    MemoryFigures memoryFigures;
    // A report shown in place of the status for a few seconds.
    std::string statusNotice;
    double statusNoticeTime = 0;
    // Failures of background "Show in folder" runs, waiting for collectReports.
    struct RevealReports {
        std::mutex mutex;
        std::vector<std::string> failures;
    };
    std::shared_ptr<RevealReports> revealReports = std::make_shared<RevealReports>();
};

}  // namespace vexa

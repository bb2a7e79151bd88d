// src/app: the shell (App, top bar, status bar, home screen, opening paths, choosers).
//
// The desktop program's shell: owns the services (the GPU context, the log,
// the preferences, the Engine, the Pipeline, the batch and the helper
// programs' paths) and one member for each screen's state, and each frame
// hands every screen the parts of the services it uses.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/dialogs/dialog_windows.h"
#include "app/shell_actions.h"
#include "app/tool_paths.h"
#include "app/window/window_host.h"
#include "app/workspace/console.h"
#include "app/workspace/workspace_view.h"
#include "base/log_store.h"
#include "pipeline/batch_queue.h"
#include "project/settings.h"

namespace vexa {

namespace gs {
class VkContext;
}
class Engine;
class Pipeline;
struct Project;

// Runs one frame's drawing; an exception ends the windows and stacks it left
// open (so the frame can still be rendered) and is passed to onError.
void drawGuarded(const std::function<void()>& draw, const std::function<void(const std::string&)>& onError);

// The status bar's memory figures for the whole program, refreshed at most
// every 2 seconds, and a report shown in place of the status for a while.
struct StatusBarState {
    double refreshed = -10;
    uint64_t resident = 0;
    uint64_t gpuUsed = 0;
    uint64_t gpuBudget = 0;
    std::string notice;
    // When the notice came, on the steady clock: the interface's own time
    // runs slow while the window idles.
    std::chrono::steady_clock::time_point noticeTime;

    static constexpr std::chrono::seconds kNoticeShown{8};
    // How long the notice still shows; zero once it is gone.
    std::chrono::steady_clock::duration noticeLeft() const;
};

// With VEXA_FRAME_LOG set (benchmarks), the time each frame was shown,
// whether a run worked meanwhile and what the frame cost from the end of its
// wait, a line each, to the file it names.
class FrameLog {
public:
    FrameLog();
    ~FrameLog();
    FrameLog(const FrameLog&) = delete;
    FrameLog& operator=(const FrameLog&) = delete;
    void shown(double begun, double seconds, bool working);

private:
    FILE* file = nullptr;
};

class App final : private ShellActions {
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

    // The Engine, the Pipeline and the Viewport on a GPU context (start-up,
    // and tests without a window), and their stop in order: the batch worker
    // first, then the Pipeline, the Viewport and the Engine; the context is
    // handed back.
    void startServices(std::unique_ptr<gs::VkContext> gpu);
    std::unique_ptr<gs::VkContext> stopServices();

    // Opening paths.
    void queueOpen(const std::vector<std::string>& paths);
    // `dropped`: the paths came by drag and drop (the error wording says so).
    void openPaths(const std::vector<std::string>& paths, bool dropped = true);
    void openProject(Project&& project) override;
    void openProjectFolder(const std::string& folder) override;
    void closeProject();
    void reveal(const std::string& path) override;
    void showError(const std::string& title, const std::string& message) override;
    void runAll() override;
    void runStages(Stage from, Stage to) override;
    // runStages, or first "Solve the cameras again?" when the run would
    // make a trained result outdated.
    void requestStages(Stage from, Stage to);
    // Logs what background work reported (a failed "Show in folder") and
    // puts it in the status bar, or in the error box on the home screen,
    // which has none; once a frame.
    void collectReports();
    float uiScale() const override;
    // A project or a scene is open: the workspace and its status bar show.
    bool workspaceMode() const;

    // The screens, each drawn with the parts of the services it uses.
    void topBar();
    void statusBar();
    void homeScreen();
    void drawWorkspace();
    void drawDialogs();
    std::string statusText();
    WorkspaceServices workspaceServices();
    DialogServices dialogServices();

    // The services, for the program's tests.
    LogStore& log() { return logStore; }
    Settings& settings() { return preferences; }
    BatchQueue& batch() { return batchQueue; }
    Pipeline* pipeline() const { return pipelinePtr.get(); }
    Engine* engine() const { return enginePtr.get(); }
    ToolPaths& tools() { return toolPaths; }

    // Each screen's state.
    WindowHost host;
    WorkspaceView workspace{&App::wakeLoop};
    ConsoleState console;
    DialogState dialogs;
    int32_t homeSelection = 0;  // the home screen's selected card

private:
    friend struct AppProbe;  // tests: an Engine shared between tests

    // Failures of background "Show in folder" runs, waiting for collectReports.
    struct RevealReports {
        std::mutex mutex;
        std::vector<std::string> failures;
    };

    // Start-up and the loop.
    void logDevices();
    void createContext();
    void startEngines();
    int mainLoop();
    double eventWaitSeconds();
    bool cpuDevice() const;
    void guardedDrawFrame();
    void textSizeKeys();
    int32_t chooseDeviceIndex();

    // Shell actions the screens call.
    void openBatch();
    void newFromMedia();
    void openExistingProject();
    void importColmap();
    std::string dialogStartFolder() override;
    void rememberFolder(const std::string& chosen) override;
    void setTextSize(float size) override;
    float contentScale() const override;

    // Services and preferences.
    std::unique_ptr<gs::VkContext> contextPtr;
    LogStore logStore{5000};
    Settings preferences;
    std::unique_ptr<Engine> enginePtr;
    std::unique_ptr<Pipeline> pipelinePtr;
    BatchQueue batchQueue;
    ToolPaths toolPaths;

    // Paths dropped or passed in, opened on the interface thread.
    std::mutex openMutex;
    std::vector<std::vector<std::string>> pendingOpens;

    StatusBarState statusBarState;
    FrameLog frameLog;
    // Frames in a row drawn at once because the one before asked for another.
    int settlingFrames = 0;
    std::shared_ptr<RevealReports> revealReports = std::make_shared<RevealReports>();
};

}  // namespace vexa

// The App's lifecycle: construction, start-up, the main loop, the frame's
// root window and the shutdown order.
#include "app/app.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <backends/imgui_impl_glfw.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

#include "app/kit/imgui_compat.h"
#include "app/kit/ui_theme.h"
#include "app/window/window_rules.h"
#include "base/platform_paths.h"
#include "base/tool_search.h"
#include "base/version.h"
#include "capture/ffmpeg_log.h"
#include "gs/vk_context.h"
#include "pipeline/engine.h"
#include "pipeline/pipeline.h"

namespace vexa {

using ui::px;

namespace {
constexpr float kLongestFrameSeconds = 0.1f;
// Frames in a row drawn at once for a layout that settles.
constexpr int kSettlingFrames = 2;

// Whether GLFW is up: worker threads wake the loop only then.
std::mutex wakeMutex;
bool loopWakeable = false;
}  // namespace

void App::wakeLoop() {
    std::lock_guard<std::mutex> lock(wakeMutex);
    if (loopWakeable) glfwPostEmptyEvent();
}

void App::setLoopWakeable(bool wakeable) {
    std::lock_guard<std::mutex> lock(wakeMutex);
    loopWakeable = wakeable;
}

App::App() : preferences(Settings::load()) {
    toolPaths.colmap = resolveColmap(preferences.colmapPath).path;
    toolPaths.ffmpeg = resolveFfmpeg(preferences.ffmpegPath).path;
}

App::~App() { shutdown(); }

void App::showError(const std::string& title, const std::string& message) {
    dialogs.errorTitle = title;
    dialogs.errorText = message;
    logStore.add(LogLevel::Error, message);
}

bool App::workspaceMode() const { return (pipelinePtr && pipelinePtr->hasProject()) || !workspace.viewedScene.empty(); }

bool App::busy() const {
    return (pipelinePtr && pipelinePtr->isRunning()) || (enginePtr && enginePtr->isBusy()) || batchQueue.isRunning();
}

bool App::trainingPaused() const { return enginePtr && enginePtr->status().state == TrainState::Paused; }

bool App::working() const { return busy() && !trainingPaused(); }

void App::logDevices() {
    try {
        const std::vector<gs::DeviceInfo> devices = gs::VkContext::listDevices();
        for (size_t i = 0; i < devices.size(); ++i) {
            std::string line = "Vulkan device [" + std::to_string(i) + "]: " + devices[i].describe();
            if (!devices[i].driver.empty()) line += " \xC2\xB7 driver " + devices[i].driver;
            logStore.add(LogLevel::Info, line);
        }
    } catch (const std::exception& error) {
        logStore.add(LogLevel::Warning, std::string("Could not list Vulkan devices: ") + error.what());
    }
}

FrameLog::FrameLog() {
    if (const char* path = std::getenv("VEXA_FRAME_LOG")) file = std::fopen(path, "w");
}

FrameLog::~FrameLog() {
    if (file) std::fclose(file);
}

void FrameLog::shown(double begun, double seconds, bool working) {
    if (!file) return;
    std::fprintf(file, "%.4f %d %.4f\n", seconds, working ? 1 : 0, seconds - begun);
    std::fflush(file);
}

int App::run(const std::string& openPath) {
    logStore.openFile(configDir() + "/logs/VexaGrove.log");
    startupHook("VexaGrove", &logStore);
    const FfmpegLogRoute ffmpegLog(&logStore);  // library messages join the console
    logStore.add(LogLevel::Info, std::string("VexaGrove ") + programVersion + " starting");
    try {
        logDevices();
        logStore.add(LogLevel::Info, "Creating the window");
        host.create([this](const std::vector<std::string>& paths) { queueOpen(paths); });
        setLoopWakeable(true);
        logStore.add(LogLevel::Info, "Creating the Vulkan device");
        createContext();
        logStore.add(LogLevel::Info, "Setting up the interface");
        host.initInterface(uiScale(), logStore);
        workspace.resetLayout();
        logStore.add(LogLevel::Info, "Building the GPU kernels");
        startEngines();
        // A result from a worker shows at once, also while the loop waits.
        logStore.setListener(&App::wakeLoop);
        pipelinePtr->setChangeListener(&App::wakeLoop);
        logStore.add(LogLevel::Info, "Ready");
    } catch (const std::exception& error) {
        logStore.add(LogLevel::Error, std::string("Could not start: ") + error.what());
        std::fprintf(stderr, "VexaGrove could not start: %s\n", error.what());
        return 1;
    }
    if (!openPath.empty()) openPaths({openPath}, false);  // before the first frame, which shows the outcome
    if (toolPaths.colmap.empty())
        logStore.add(LogLevel::Warning,
                     "COLMAP was not found. Sparse reconstruction needs it: set its folder in Preferences.");
    return mainLoop();
}

void App::startServices(std::unique_ptr<gs::VkContext> gpu) {
    contextPtr = std::move(gpu);
    startEngines();
}

void App::startEngines() {
    enginePtr = std::make_unique<Engine>(*contextPtr, logStore);
    pipelinePtr = std::make_unique<Pipeline>(*enginePtr, logStore, preferences);
    workspace.attachViewport(*contextPtr);
}

// Stops everything that may still use the Pipeline or the Engine, then
// destroys them: the batch worker is joined before they go.
std::unique_ptr<gs::VkContext> App::stopServices() {
    batchQueue.stopAndWait();
    std::unique_ptr<Pipeline> oldPipeline = std::move(pipelinePtr);
    oldPipeline.reset();
    workspace.releaseViewport();
    std::unique_ptr<Engine> oldEngine = std::move(enginePtr);
    oldEngine.reset();
    workspace.stopScanner();  // waits for a scan in flight
    return std::move(contextPtr);
}

// The device index from the preferences, or automatic choice (-1) with a
// warning when it names no device of this machine.
int32_t App::chooseDeviceIndex() {
    const int32_t wanted = preferences.deviceIndex;
    if (wanted < 0) return -1;
    size_t count = 0;
    try {
        count = gs::VkContext::listDevices().size();
    } catch (const std::exception&) {
        return wanted;  // cannot tell; let the context decide
    }
    if (static_cast<size_t>(wanted) < count) return wanted;
    logStore.add(LogLevel::Warning, "The GPU chosen in Preferences (device " + std::to_string(wanted) +
                                        ") is not available; choosing one automatically.");
    return -1;
}

// The GPU context the window can present with, and the window's surface and
// swapchain on it.
void App::createContext() {
    gs::VkContextOptions options;
    options.instanceExtensions = WindowHost::instanceExtensions();
    options.graphics = true;
    options.deviceIndex = chooseDeviceIndex();
    try {
        contextPtr = std::make_unique<gs::VkContext>(options);
    } catch (const std::exception& error) {
        if (options.deviceIndex < 0) throw;
        logStore.add(LogLevel::Warning, std::string("The GPU chosen in Preferences could not be used (") +
                                            error.what() + "); choosing one automatically.");
        options.deviceIndex = -1;
        contextPtr = std::make_unique<gs::VkContext>(options);
    }
    host.attach(*contextPtr);
    logStore.add(LogLevel::Info, "GPU: " + contextPtr->info.describe() +
                                     (contextPtr->sharedQueue() ? " (one queue shared by UI and training)"
                                                                : " (separate compute queue)"));
}

float App::contentScale() const { return host.contentScale(); }

float App::uiScale() const { return ui::wantedUiScale(preferences.uiScale, preferences.textSize, contentScale()); }

void App::setTextSize(float size) {
    preferences.textSize = ui::snapTextSize(size);
    preferences.save();
    host.markScaleChanged();
}

// How long the loop may sleep waiting for events (window_rules.h).
double App::eventWaitSeconds() {
    const double now = glfwGetTime();
    LoopFacts facts;
    facts.working = working();
    facts.cpuDevice = cpuDevice();
    facts.sinceFrame = now - host.lastFrameEnd();
    facts.frameCost = host.lastFrameCost();
    facts.settling = settlingFrames > 0;
    facts.lively = host.lively(now) || (enginePtr && enginePtr->loadingScene.load()) || workspace.awaitingFrame() ||
                   now - dialogs.snippetCopiedAt < 2.5;
    facts.noticeLeft = std::chrono::duration<double>(statusBarState.noticeLeft()).count();
    return loopWaitSeconds(facts);
}

bool App::cpuDevice() const { return contextPtr && contextPtr->info.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU; }

int App::mainLoop() {
    while (true) {
        if (host.closeRequested() || host.deviceFailed()) {
            if (pipelinePtr && pipelinePtr->isRunning()) pipelinePtr->cancel();
            if (host.deviceFailed()) {
                std::fprintf(stderr, "VexaGrove stopped: %s\n", host.deviceError().c_str());
                logStore.add(LogLevel::Error, host.deviceError());
                return 1;
            }
            return 0;
        }
        // A paced frame waits its turn: input and the run's end end the
        // wait, the other wakes of the work in the background do not.
        if (working() && cpuDevice()) {
            host.waitForInput(eventWaitSeconds(), [this] { return !busy(); });
        } else {
            host.waitForEvents(eventWaitSeconds());
        }

        host.fitSwapchain();
        if (host.iconified()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }

        std::vector<std::vector<std::string>> opens;
        {
            std::lock_guard<std::mutex> lock(openMutex);
            opens.swap(pendingOpens);
        }
        for (const std::vector<std::string>& paths : opens) openPaths(paths);

        if (host.scaleChanged()) workspace.rescale(host.applyScale(uiScale()));
        ImGui_ImplGlfw_NewFrame();
        host.feedInput();
        // A slow pass (a font rebuild after a text-size key) must not count as
        // a key held past the repeat delay: one press stays one step.
        ImGui::GetIO().DeltaTime = std::min(ImGui::GetIO().DeltaTime, kLongestFrameSeconds);
        ImGui::NewFrame();
        guardedDrawFrame();
        ImGui::Render();
        // A size or scroll this frame set shows in the next: it comes at
        // once, a few frames in a row at most, and this one is not shown
        // (an overlay that grew would show cut).
        settlingFrames = ui::compat::takeFrameRequest() && settlingFrames < kSettlingFrames ? settlingFrames + 1 : 0;
        if (settlingFrames > 0) continue;
        ImDrawData* drawData = ImGui::GetDrawData();
        if (drawData->DisplaySize.x > 0 && drawData->DisplaySize.y > 0) {
            host.renderFrame(drawData);
            host.presentFrame();
            frameLog.shown(host.lastFrameStart(), host.lastFrameEnd(), working());
        }
    }
}

void drawGuarded(const std::function<void()>& draw, const std::function<void(const std::string&)>& onError) {
    try {
        draw();
    } catch (const std::exception& error) {
        ImGui::ErrorCheckEndFrameRecover(nullptr);
        onError(error.what());
    }
}

// A failure while building the frame is shown in the error box.
void App::guardedDrawFrame() {
    drawGuarded([this] { drawFrame(); }, [this](const std::string& message) { showError(kInterfaceFailed, message); });
}

void App::textSizeKeys() {
    const ImGuiIO& io = ImGui::GetIO();
    if (!io.KeyCtrl || io.WantTextInput) return;
    using ui::compat::Key;
    using ui::compat::keyPressed;
    const float size = preferences.textSize;
    if (keyPressed(Key::Equal, true) || keyPressed(Key::KeypadAdd, true)) setTextSize(size + ui::kTextSizeStep);
    if (keyPressed(Key::Minus, true) || keyPressed(Key::KeypadSubtract, true)) setTextSize(size - ui::kTextSizeStep);
    if (keyPressed(Key::Num0, true) || keyPressed(Key::Keypad0, true)) setTextSize(ui::kDefaultTextSize);
}

void App::drawFrame() {
    textSizeKeys();
    collectReports();

    const ImGuiViewport* main = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(main->WorkPos);
    ImGui::SetNextWindowSize(main->WorkSize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    const bool workspaceMode = this->workspaceMode();
    // On the home screen the arrows and Enter belong to the cards: keyboard
    // navigation would move a second highlight over the top bar's buttons.
    const ImGuiWindowFlags homeKeys = workspaceMode ? 0 : ImGuiWindowFlags_NoNavInputs;
    // No background of its own: the frame is cleared to the same colour, and
    // at large sizes every layer drawn over the whole window costs.
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground | homeKeys;
    ImGui::Begin("##main", nullptr, flags);
    ImGui::PopStyleVar(4);

    topBar();
    const float statusHeight = workspaceMode ? px(24) : 0.0f;
    ImGui::SetCursorPos(ImVec2(0, px(46)));
    const float contentHeight = std::max(ImGui::GetWindowHeight() - px(46) - statusHeight, 1.0f);
    // The workspace lays itself out in the window; the home screen scrolls
    // when the window is too small for it.
    ImGui::BeginChild("##content", ImVec2(std::max(ImGui::GetWindowWidth(), 1.0f), contentHeight), false,
                      workspaceMode ? ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse : homeKeys);
    if (workspaceMode) {
        drawWorkspace();
        ImGui::EndChild();
        // Right under the content, not an item spacing further down.
        ImGui::SetCursorPos(ImVec2(0, px(46) + contentHeight));
        statusBar();
    } else {
        homeScreen();
        ImGui::EndChild();
    }
    ImGui::End();
    drawDialogs();
}

WorkspaceServices App::workspaceServices() {
    return WorkspaceServices{
        .log = logStore,
        .pipeline = pipelinePtr.get(),
        .engine = enginePtr.get(),
        .batch = batchQueue,
        .busy = [this] { return busy(); },
        .run = [this](Stage from, Stage to) { requestStages(from, to); },
        .colmapPath = toolPaths.colmap,
        .vramBytes = contextPtr ? contextPtr->info.vramBytes : 0,
        .reveal = [this](const std::string& path) { reveal(path); },
    };
}

DialogServices App::dialogServices() {
    return DialogServices{
        .settings = preferences,
        .tools = toolPaths,
        .log = logStore,
        .batch = batchQueue,
        .pipeline = pipelinePtr.get(),
        .engine = enginePtr.get(),
        .device = contextPtr ? &contextPtr->info : nullptr,
        .appMark = host.appMark(),
        .shell = *this,
    };
}

void App::drawWorkspace() { workspace.draw(workspaceServices(), console); }

void App::drawDialogs() { vexa::drawDialogs(dialogs, dialogServices()); }

void App::shutdown() {
    if (!contextPtr) return;
    std::unique_ptr<gs::VkContext> gpu;
    try {
        gpu = stopServices();
        gs::waitDeviceIdle(*gpu);
        host.releaseGpu();
        gpu.reset();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "VexaGrove: an error while closing: %s\n", error.what());
        gpu.release();
        contextPtr.release();
    }
    logStore.setListener(nullptr);
    setLoopWakeable(false);
    host.closeWindow();
    preferences.save();
}

}  // namespace vexa

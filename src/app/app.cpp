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
#include <exception>
#include <mutex>
#include <thread>

#include "app/kit/imgui_compat.h"
#include "app/kit/ui_theme.h"
#include "app/window/interface_renderer.h"
#include "app/workspace/viewport.h"
#include "base/platform_paths.h"
#include "base/tool_search.h"
#include "base/version.h"
#include "capture/ffmpeg_log.h"
#include "gs/vk_context.h"
#include "pipeline/engine.h"
#include "pipeline/live_view_budget.h"
#include "pipeline/pipeline.h"

namespace vexa {

using ui::px;

namespace {
constexpr float kLongestFrameSeconds = 0.1f;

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

App::App() : settings(Settings::load()) {
    colmapPath = resolveColmap(settings.colmapPath).path;
    ffmpegPath = resolveFfmpeg(settings.ffmpegPath).path;
}

App::~App() { shutdown(); }

void App::showError(const std::string& message) {
    errorText = message;
    log.add(LogLevel::Error, message);
}

bool App::workspaceMode() const { return (pipeline && pipeline->hasProject()) || !viewedScene.empty(); }

bool App::busy() const {
    return (pipeline && pipeline->isRunning()) || (engine && engine->isBusy()) || batch.running.load();
}

bool App::trainingPaused() const { return engine && engine->status().state == TrainState::Paused; }

bool App::working() const { return busy() && !trainingPaused(); }

void App::logDevices() {
    try {
        const std::vector<gs::DeviceInfo> devices = gs::VkContext::listDevices();
        for (size_t i = 0; i < devices.size(); ++i) {
            std::string line = "Vulkan device [" + std::to_string(i) + "]: " + devices[i].describe();
            if (!devices[i].driver.empty()) line += " \xC2\xB7 driver " + devices[i].driver;
            log.add(LogLevel::Info, line);
        }
    } catch (const std::exception& error) {
        log.add(LogLevel::Warning, std::string("Could not list Vulkan devices: ") + error.what());
    }
}

int App::run(const std::string& openPath) {
    log.openFile(configDir() + "/logs/VexaGrove.log");
    startupHook("VexaGrove", &log);
    const FfmpegLogRoute ffmpegLog(&log);  // library messages join the console
    log.add(LogLevel::Info, std::string("VexaGrove ") + programVersion + " starting");
    try {
        logDevices();
        log.add(LogLevel::Info, "Creating the window");
        createWindow();
        setLoopWakeable(true);
        log.add(LogLevel::Info, "Creating the Vulkan device");
        initVulkan();
        log.add(LogLevel::Info, "Setting up the interface");
        initInterface();
        log.add(LogLevel::Info, "Building the GPU kernels");
        engine = std::make_unique<Engine>(*context, log);
        engine->visualizer.store(settings.visualizer);
        pipeline = std::make_unique<Pipeline>(*engine, log, settings);
        viewport = std::make_unique<Viewport>(*context);
        // A result from a worker shows at once, also while the loop waits.
        log.setListener(&App::wakeLoop);
        pipeline->setChangeListener(&App::wakeLoop);
        log.add(LogLevel::Info, "Ready");
    } catch (const std::exception& error) {
        log.add(LogLevel::Error, std::string("Could not start: ") + error.what());
        std::fprintf(stderr, "VexaGrove could not start: %s\n", error.what());
        return 1;
    }
    if (!openPath.empty()) openPaths({openPath}, false);  // before the first frame, which shows the outcome
    if (colmapPath.empty())
        log.add(LogLevel::Warning,
                "COLMAP was not found. Sparse reconstruction needs it: set its folder in Preferences.");
    return mainLoop();
}

// How long the loop may sleep waiting for events. While something runs the
// loop polls (paced on a CPU device so training keeps the cores); while
// something on screen still changes it redraws 20 times a second; otherwise,
// a paused run included, it sleeps until an event or a long timeout.
double App::eventWaitSeconds() {
    const double now = glfwGetTime();
    if (working() && cpuDevice()) {
        // The interface draws on the cores the run trains on: its frames keep
        // to their share of the time (live_view_budget.h).
        const auto cost =
            std::chrono::duration_cast<LiveViewClock::duration>(std::chrono::duration<double>(frameSeconds));
        return frameEndedAt +
               std::chrono::duration<double>(shareWait(cost, kInterfaceShare, kInterfaceInterval)).count() - now;
    }
    if (working()) return 0.0;
    const bool lively = now < livelyUntil || (engine && engine->loadingScene.load()) ||
                        (viewport && viewport->awaitingFrame()) || now - snippetCopiedAt < 2.5;
    return lively ? 0.05 : 2.0;
}

void App::noteInput(GLFWwindow* window) {
    if (auto* app = static_cast<App*>(glfwGetWindowUserPointer(window))) app->inputSeen = true;
}

bool App::cpuDevice() const { return context && context->info.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU; }

void App::waitForEvents() {
    const double wait = eventWaitSeconds();
    const double before = glfwGetTime();
    if (wait <= 0) {
        glfwPollEvents();
    } else if (working() && cpuDevice()) {
        // The frame waits its turn: input ends the wait, the wakes of the
        // work in the background do not.
        inputSeen = false;
        for (double left = wait; left > 0 && !inputSeen && !glfwWindowShouldClose(window);
             left = before + wait - glfwGetTime())
            glfwWaitEventsTimeout(left);
    } else {
        glfwWaitEventsTimeout(wait);
        // Woken before the timeout: an event came, so the interface may
        // still settle (hover, focus, popups) for a short while.
        if (glfwGetTime() - before < wait * 0.95) livelyUntil = glfwGetTime() + 1.0;
    }
}

int App::mainLoop() {
    while (true) {
        if (glfwWindowShouldClose(window) || deviceFailed) {
            if (pipeline && pipeline->isRunning()) pipeline->cancel();
            if (deviceFailed) {
                std::fprintf(stderr, "VexaGrove stopped: %s\n", deviceError.c_str());
                log.add(LogLevel::Error, deviceError);
                return 1;
            }
            return 0;
        }
        waitForEvents();

        int width = 0, height = 0;
        glfwGetFramebufferSize(window, &width, &height);
        if (width > 0 && height > 0 && (swapchainRebuild || width != mainWindow.Width || height != mainWindow.Height)) {
            rebuildSwapchain(width, height);
            swapchainRebuild = false;
        }
        if (glfwGetWindowAttrib(window, GLFW_ICONIFIED) != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }

        std::vector<std::vector<std::string>> opens;
        {
            std::lock_guard<std::mutex> lock(openMutex);
            opens.swap(pendingOpens);
        }
        for (const std::vector<std::string>& paths : opens) openPaths(paths);

        if (fontsDirty) applyScaleChange();
        ImGui_ImplGlfw_NewFrame();
        // A slow pass (a font rebuild after a text-size key) must not count as
        // a key held past the repeat delay: one press stays one step.
        ImGui::GetIO().DeltaTime = std::min(ImGui::GetIO().DeltaTime, kLongestFrameSeconds);
        ImGui::NewFrame();
        guardedDrawFrame();
        ImGui::Render();
        ImDrawData* drawData = ImGui::GetDrawData();
        if (drawData->DisplaySize.x > 0 && drawData->DisplaySize.y > 0) {
            const double start = glfwGetTime();
            renderFrame(drawData);
            presentFrame();
            frameEndedAt = glfwGetTime();
            frameSeconds = frameEndedAt - start;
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
    drawGuarded([this] { drawFrame(); }, [this](const std::string& message) { showError(message); });
}

void App::textSizeKeys() {
    const ImGuiIO& io = ImGui::GetIO();
    if (!io.KeyCtrl || io.WantTextInput) return;
    using ui::compat::Key;
    using ui::compat::keyPressed;
    if (keyPressed(Key::Equal, true) || keyPressed(Key::KeypadAdd, true)) setTextSize(settings.textSize + 0.1f);
    if (keyPressed(Key::Minus, true) || keyPressed(Key::KeypadSubtract, true)) setTextSize(settings.textSize - 0.1f);
    if (keyPressed(Key::Num0, true) || keyPressed(Key::Keypad0, true)) setTextSize(1.0f);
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
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::Begin("##main", nullptr, flags);
    ImGui::PopStyleVar(4);

    topBar();
    const bool workspaceMode = this->workspaceMode();
    const float statusHeight = workspaceMode ? px(24) : 0.0f;
    ImGui::SetCursorPos(ImVec2(0, px(46)));
    const float contentHeight = std::max(ImGui::GetWindowHeight() - px(46) - statusHeight, 1.0f);
    // The workspace lays itself out in the window; the home screen scrolls
    // when the window is too small for it.
    ImGui::BeginChild("##content", ImVec2(std::max(ImGui::GetWindowWidth(), 1.0f), contentHeight), false,
                      workspaceMode ? ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse : 0);
    if (workspaceMode) {
        workspace();
        ImGui::EndChild();
        // Right under the content, not an item spacing further down.
        ImGui::SetCursorPos(ImVec2(0, px(46) + contentHeight));
        statusBar();
    } else {
        homeScreen();
        ImGui::EndChild();
    }
    ImGui::End();
    dialogs();
}

void App::shutdown() {
    if (!context) return;
    try {
        stopWorkers();
        {
            std::lock_guard<std::mutex> lock(context->mainMutex);
            std::unique_lock<std::mutex> compute;
            if (context->computeMutex != &context->mainMutex)
                compute = std::unique_lock<std::mutex>(*context->computeMutex);
            vkDeviceWaitIdle(context->device);
        }
        appMarkTexture.reset();
        homeBackgroundTexture.reset();
        if (ImGui::GetCurrentContext()) {
            renderer.reset();
            if (ImGui::GetIO().BackendPlatformUserData) ImGui_ImplGlfw_Shutdown();
            ImGui::DestroyContext();
        }
        if (mainWindow.Swapchain || mainWindow.Surface || surface)
            ImGui_ImplVulkanH_DestroyWindow(context->instance, context->device, &mainWindow, nullptr);
        surface = VK_NULL_HANDLE;
        if (descriptorPool) vkDestroyDescriptorPool(context->device, descriptorPool, nullptr);
        descriptorPool = VK_NULL_HANDLE;
        context.reset();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "VexaGrove: an error while closing: %s\n", error.what());
        context.release();
    }
    log.setListener(nullptr);
    setLoopWakeable(false);
    if (window) glfwDestroyWindow(window);
    glfwTerminate();
    window = nullptr;
    settings.save();
}

// Stops everything that may still use the Pipeline or the Engine, then
// destroys them: the batch worker is joined before they go.
void App::stopWorkers() {
    batch.stopRequested.store(true);
    if (pipeline) pipeline->cancel();
    if (batch.worker.joinable()) batch.worker.join();
    std::unique_ptr<Pipeline> oldPipeline = std::move(pipeline);
    oldPipeline.reset();
    std::unique_ptr<Viewport> oldViewport = std::move(viewport);
    oldViewport.reset();
    std::unique_ptr<Engine> oldEngine = std::move(engine);
    oldEngine.reset();
    workspaceScanner.reset();  // waits for a scan in flight
}

}  // namespace vexa

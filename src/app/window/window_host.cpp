// The window host's set-up and scale: the window, its surface and swapchain,
// Dear ImGui with the interface renderer, and the teardown.
#include "app/window/window_host.h"

#define GLFW_INCLUDE_VULKAN
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "app/kit/imgui_compat.h"
#include "app/kit/ui_theme.h"
#include "app/window/interface_renderer.h"
#include "app/window/window_rules.h"
#include "base/log_store.h"
#include "gs/vk_context.h"

namespace vexa {

void glfwErrorCallback(int code, const char* description) {
    std::fprintf(stderr, "GLFW error %d: %s\n", code, description ? description : "");
}

// A suboptimal swapchain can still present, so it is not reported. Other results are printed and
// execution continues.
void checkVkResult(VkResult result) {
    if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR) std::fprintf(stderr, "[vulkan] VkResult %d\n", result);
}

namespace {

// Valid after glfwInit(). create() uses the answer to leave out positioning the window and setting
// its icon, which GLFW does not offer on Wayland.
bool onWayland() {
#if GLFW_VERSION_MAJOR > 3 || (GLFW_VERSION_MAJOR == 3 && GLFW_VERSION_MINOR >= 4)
    return glfwGetPlatform() == GLFW_PLATFORM_WAYLAND;
#else
    return false;  // this GLFW only speaks X11 (XWayland on Wayland sessions)
#endif
}

// The icon is optional: an unknown name or undecodable bytes leave the default one. GLFW copies
// the pixels, so they can be freed straight away.
void setWindowIcon(GLFWwindow* window) {
    const EmbeddedAsset* mark = findEmbeddedAsset("AppMark.png");
    if (!mark) return;
    GLFWimage icon{};
    int channels = 0;
    icon.pixels =
        stbi_load_from_memory(mark->bytes, static_cast<int>(mark->size), &icon.width, &icon.height, &channels, 4);
    if (!icon.pixels) return;
    glfwSetWindowIcon(window, 1, &icon);
    stbi_image_free(icon.pixels);
}

}  // namespace

// Constructor and destructor are defined here because the unique_ptr member needs the full
// InterfaceRenderer type, which the header only declares. The ordered teardown is releaseGpu(),
// then closeWindow().
WindowHost::WindowHost() = default;

WindowHost::~WindowHost() = default;

// The order matters: the error callback comes first so that a failing glfwInit() is explained, and
// the hints must follow glfwInit() and precede the window's creation.
void WindowHost::create(std::function<void(const std::vector<std::string>&)> dropped) {
    onDrop = std::move(dropped);
    glfwSetErrorCallback(glfwErrorCallback);
    if (!glfwInit()) throw std::runtime_error("Could not initialise the windowing system (GLFW).");
    if (!glfwVulkanSupported())
        throw std::runtime_error("No Vulkan loader found. Install or update the graphics driver.");
    // GLFW would otherwise create an OpenGL context, and a window that has one cannot be given a
    // Vulkan surface.
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    // The window stays hidden until it has been sized and centred, so it does not visibly jump.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
#if GLFW_VERSION_MAJOR > 3 || (GLFW_VERSION_MAJOR == 3 && GLFW_VERSION_MINOR >= 4)
    glfwWindowHintString(GLFW_WAYLAND_APP_ID, kAppIdentifier);
#endif
    glfwWindowHintString(GLFW_X11_CLASS_NAME, kAppIdentifier);
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "vexagrove");
    const bool wayland = onWayland();

    int x = 0, y = 0, w = 0, h = 0;
    float sx = 1, sy = 1;
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    if (monitor) {
        glfwGetMonitorWorkarea(monitor, &x, &y, &w, &h);
        glfwGetMonitorContentScale(monitor, &sx, &sy);
        if (sx <= 0) sx = 1;
        if (sy <= 0) sy = 1;
    }
    // False without a monitor or with an empty work area; the window's position is then left to
    // the system.
    const bool workArea = monitor && w >= 1 && h >= 1;
    const WindowSize size = initialWindowSize(workArea, w, h, sx, sy);
    window = glfwCreateWindow(size.width, size.height, "VexaGrove", nullptr, nullptr);
    if (!window) throw std::runtime_error("Could not create the window.");
    glfwSetWindowSizeLimits(window, kMinWindowWidth, kMinWindowHeight, GLFW_DONT_CARE, GLFW_DONT_CARE);
    if (workArea && !wayland) {
        int ww = 0, wh = 0;
        glfwGetWindowSize(window, &ww, &wh);
        // The size is read back because scaling or the limits may have changed it. In a work area
        // 1920 wide starting at x = 0, a 1280 wide window lands at (1920 - 1280) / 2 = 320.
        glfwSetWindowPos(window, x + (w - ww) / 2, y + (h - wh) / 2);
    }
    glfwShowWindow(window);
    // The static callbacks find their host through this pointer, so the host must stay at this
    // address while the window can deliver events.
    glfwSetWindowUserPointer(window, this);
    glfwSetDropCallback(window, dropCallback);
    // Input ends a paced frame's wait (App::waitForEvents); the interface's
    // callbacks, installed later, call these first.
    glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) { noteInput(w); });
    glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int, int, int) { noteInput(w); });
    glfwSetScrollCallback(window, [](GLFWwindow* w, double, double) { noteInput(w); });
    glfwSetKeyCallback(window, [](GLFWwindow* w, int, int, int, int) { noteInput(w); });
    glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int) { noteInput(w); });
    if (!wayland) setWindowIcon(window);
}

// Needs glfwInit() to have run. GLFW owns the returned names, so they are copied; when it cannot
// make Vulkan surfaces, count is 0 and the list is empty.
std::vector<std::string> WindowHost::instanceExtensions() {
    uint32_t count = 0;
    const char** names = glfwGetRequiredInstanceExtensions(&count);
    std::vector<std::string> list;
    for (uint32_t i = 0; i < count; ++i) list.emplace_back(names[i]);
    return list;
}

// Runs after create(), on an instance made with instanceExtensions(). The swapchain comes last, as
// it needs the surface, format and present mode chosen before it.
void WindowHost::attach(gs::VkContext& gpu) {
    context = &gpu;
    gs::vkCheck(glfwCreateWindowSurface(context->instance, window, nullptr, &surface), "glfwCreateWindowSurface");
    mainWindow.Surface = surface;
    VkBool32 supported = VK_FALSE;
    // Presentation support depends on the queue family and the surface together, so it can be
    // asked only once the surface exists.
    vkGetPhysicalDeviceSurfaceSupportKHR(context->physicalDevice, context->mainFamily, surface, &supported);
    if (!supported) throw std::runtime_error("The selected GPU cannot present to this window.");

    descriptorPool = createTextureDescriptorPool(context->device);

    // UNORM formats store the interface's colours as given; an sRGB format would encode them a
    // second time and wash them out.
    const VkFormat formats[2] = {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM};
    mainWindow.SurfaceFormat = ImGui_ImplVulkanH_SelectSurfaceFormat(context->physicalDevice, surface, formats, 2,
                                                                     VK_COLOR_SPACE_SRGB_NONLINEAR_KHR);
    // FIFO is the one mode each Vulkan presentation implementation must offer; it ties presenting
    // to the display's refresh.
    const VkPresentModeKHR modes[1] = {VK_PRESENT_MODE_FIFO_KHR};
    mainWindow.PresentMode = ImGui_ImplVulkanH_SelectPresentMode(context->physicalDevice, surface, modes, 1);
    const ImVec4 clear = ui::windowBackground;
    mainWindow.ClearValue.color = {{clear.x, clear.y, clear.z, clear.w}};

    int width = 0, height = 0;
    // Swapchain images are sized in pixels, which can differ from the window's own units on a
    // scaled display.
    glfwGetFramebufferSize(window, &width, &height);
    rebuildSwapchain(width, height);
}

void WindowHost::rebuildSwapchain(int width, int height) {
    // The rebuild waits for the whole device: no queue may be used meanwhile.
    context->withQueuesHeld([&] {
        ImGui_ImplVulkanH_CreateOrResizeWindow(context->instance, context->physicalDevice, context->device, &mainWindow,
                                               context->mainFamily, nullptr, width, height,
                                               static_cast<uint32_t>(minImageCount));
    });
    mainWindow.FrameIndex = 0;
}

void WindowHost::fitSwapchain() {
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    // A minimised window can report a 0 x 0 framebuffer, which is no valid swapchain size. The
    // rebuild request then stays set until there is an area again.
    if (width > 0 && height > 0 && (swapchainRebuild || width != mainWindow.Width || height != mainWindow.Height)) {
        rebuildSwapchain(width, height);
        swapchainRebuild = false;
    }
}

bool WindowHost::closeRequested() const { return glfwWindowShouldClose(window) != 0; }

bool WindowHost::iconified() const { return glfwGetWindowAttrib(window, GLFW_ICONIFIED) != 0; }

void WindowHost::waitForEvents(double seconds) {
    // Queued changes are handed out over several frames, so sleeping here would delay a release
    // whose press was just shown.
    if (inputPending()) seconds = 0;
    const double before = glfwGetTime();
    if (seconds <= 0) {
        glfwPollEvents();
    } else {
        glfwWaitEventsTimeout(seconds);
        // Woken before the timeout: an event came, so the interface may
        // still settle (hover, focus, popups) for a short while.
        if (glfwGetTime() - before < seconds * 0.95) livelyUntil = glfwGetTime() + 1.0;
    }
    frameStartedAt = glfwGetTime();
}

void WindowHost::waitForInput(double seconds, const std::function<bool()>& ended) {
    if (inputPending()) seconds = 0;
    const double before = glfwGetTime();
    // Cleared so that only input delivered during this wait ends it.
    inputSeen = false;
    // The remaining time is measured from the start, so unrelated wakes do not lengthen the wait:
    // of 0.1 s, a wake after 0.03 s leaves 0.07 s. ended is tested before each sleep, the first
    // included, and may be empty.
    for (double left = seconds; left > 0 && !inputSeen && !glfwWindowShouldClose(window) && !(ended && ended());
         left = before + seconds - glfwGetTime())
        glfwWaitEventsTimeout(left);
    // The loop does not run for a zero wait, yet the window's events must still be handled.
    if (seconds <= 0) glfwPollEvents();
    frameStartedAt = glfwGetTime();
}

// Needs create() and attach() first, for the window and the render pass. Inside, the context
// precedes the theme, and the theme precedes the font atlas built from it.
void WindowHost::initInterface(float scale, LogStore& log) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // A null name keeps Dear ImGui from reading or writing a settings file.
    io.IniFilename = nullptr;
    ui::applyTheme(scale);
    glfwSetWindowContentScaleCallback(window, contentScaleCallback);
    // Set before Dear ImGui's back end, which calls them from its own.
    glfwSetCursorPosCallback(window, cursorCallback);
    // Like the cursor and key callbacks beside it, this replaces the one from create() and calls
    // noteInput() itself, so input still ends a paced wait.
    glfwSetMouseButtonCallback(window, buttonCallback);
    glfwSetKeyCallback(window, keyCallback);
    ImGui_ImplGlfw_InitForVulkan(window, true);
    renderer = std::make_unique<InterfaceRenderer>(*context, mainWindow.RenderPass, descriptorPool);
    renderer->createFontsTexture();
    try {
        // Loaded once the renderer exists, because upload() asks the current renderer for the
        // descriptor that makes an image drawable.
        appMarkTexture.loadEmbedded(*context, "AppMark.png");
        homeBackgroundTexture.loadEmbedded(*context, "HomeBackground.jpg");
    } catch (const std::exception& error) {
        log.add(LogLevel::Warning, std::string("Could not load a built-in image: ") + error.what());
    }
}

// Works from the dependants down: the textures return their descriptors through the renderer, and
// the renderer must be gone before its pool and device objects. The checks let it run after a
// start-up that stopped part way.
void WindowHost::releaseGpu() {
    appMarkTexture.reset();
    homeBackgroundTexture.reset();
    if (ImGui::GetCurrentContext()) {
        renderer.reset();
        // The user data is set once the GLFW back end has started; shutting down a back end that
        // did not start would trip its assertion.
        if (ImGui::GetIO().BackendPlatformUserData) ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
    }
    if (context) {
        if (mainWindow.Swapchain || mainWindow.Surface || surface)
            ImGui_ImplVulkanH_DestroyWindow(context->instance, context->device, &mainWindow, nullptr);
        surface = VK_NULL_HANDLE;
        if (descriptorPool) vkDestroyDescriptorPool(context->device, descriptorPool, nullptr);
        descriptorPool = VK_NULL_HANDLE;
        // Forgetting the context makes a second call skip this block.
        context = nullptr;
    }
}

// Comes after releaseGpu(), since the surface must be destroyed before its window. glfwTerminate()
// is harmless when GLFW did not start.
void WindowHost::closeWindow() {
    if (window) glfwDestroyWindow(window);
    glfwTerminate();
    window = nullptr;
}

float WindowHost::contentScale() const {
    if (!window) return 1.0f;
    float sx = 1, sy = 1;
    glfwGetWindowContentScale(window, &sx, &sy);
    // Only the horizontal scale is used: 1.5 stays 1.5, while 0.75 becomes 1.
    return std::max(1.0f, sx);
}

float WindowHost::applyScale(float scale) {
    // Cleared before the comparison, so a request that turns out to change nothing is settled too.
    fontsDirty = false;
    const float current = ui::scale();
    if (std::fabs(scale - current) < 0.001f) return 1.0f;
    // Frames already submitted may still sample the old atlas, so the queue must drain before it
    // is destroyed.
    context->waitMainIdle();
    renderer->destroyFontsTexture();
    ui::applyTheme(scale);
    renderer->createFontsTexture();
    // current was read before the theme changed: going from 1 to 1.5 returns 1.5, and going back
    // returns about 0.667.
    return scale / current;
}

// GLFW's path array is valid only during the callback, so the paths are copied; null entries are
// left out.
void WindowHost::dropCallback(GLFWwindow* window, int count, const char** paths) {
    auto* host = static_cast<WindowHost*>(glfwGetWindowUserPointer(window));
    if (!host || !host->onDrop || count <= 0 || !paths) return;
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i)
        if (paths[i]) list.emplace_back(paths[i]);
    host->onDrop(list);
}

void WindowHost::feedInput() {
    if (!ui::compat::kBackendQueuesMouse) {
        bool live[MouseQueue::kButtons];
        // These readings count only when no queued change is left to show; until then next()
        // answers from the queue.
        for (int i = 0; i < MouseQueue::kButtons; ++i) live[i] = glfwGetMouseButton(window, i) == GLFW_PRESS;
        applyMouse(mouse.next(live), ImGui::GetIO());
    }
    if (!ui::compat::kBackendQueuesKeys) applyKeys(keys.next(), ImGui::GetIO());
}

void WindowHost::noteInput(GLFWwindow* window) {
    if (auto* host = static_cast<WindowHost*>(glfwGetWindowUserPointer(window))) host->inputSeen = true;
}

// Storing the position as it arrives lets a following button event be stamped with the place it
// happened, even if the pointer moves on within the same frame.
void WindowHost::cursorCallback(GLFWwindow* window, double x, double y) {
    noteInput(window);
    if (auto* host = static_cast<WindowHost*>(glfwGetWindowUserPointer(window)))
        host->mouse.moved(static_cast<float>(x), static_cast<float>(y));
}

void WindowHost::buttonCallback(GLFWwindow* window, int button, int action, int) {
    noteInput(window);
    if (action != GLFW_PRESS && action != GLFW_RELEASE) return;
    if (auto* host = static_cast<WindowHost*>(glfwGetWindowUserPointer(window)))
        host->mouse.button(button, action == GLFW_PRESS);
}

void WindowHost::keyCallback(GLFWwindow* window, int key, int, int action, int) {
    noteInput(window);
    if (action != GLFW_PRESS && action != GLFW_RELEASE) return;  // repeats are the interface's own
    // A key GLFW does not know arrives as -1, which the queue's range check drops.
    if (auto* host = static_cast<WindowHost*>(glfwGetWindowUserPointer(window)))
        host->keys.key(key, action == GLFW_PRESS);
}

// Only marks the change: the atlas may be in use by the frame being built, so the rebuild is left
// to applyScale().
void WindowHost::contentScaleCallback(GLFWwindow* window, float, float) {
    if (auto* host = static_cast<WindowHost*>(glfwGetWindowUserPointer(window))) host->markScaleChanged();
}

}  // namespace vexa

// Window, GPU context with presentation, swapchain, frame submission and the
// interface's set-up and scale.
#define GLFW_INCLUDE_VULKAN
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "app/app.h"
#include "app/kit/ui_theme.h"
#include "app/window/interface_renderer.h"
#include "app/window/texture.h"
#include "app/window/window_rules.h"
#include "gs/vk_context.h"

namespace vexa {

// A missing description prints as empty text, since handing a null pointer to %s is undefined.
void glfwErrorCallback(int code, const char* description) {
    std::fprintf(stderr, "GLFW error %d: %s\n", code, description ? description : "");
}

// Reports failures without throwing, so the caller carries on. VK_SUBOPTIMAL_KHR is let through
// because presentation still worked, only with a swapchain that no longer matches the surface
// exactly.
void checkVkResult(VkResult result) {
    if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR) std::fprintf(stderr, "[vulkan] VkResult %d\n", result);
}

namespace {

// Valid only after glfwInit, because the platform is picked there. The version test keeps GLFW
// older than 3.4, which has no glfwGetPlatform, compiling.
bool onWayland() {
#if GLFW_VERSION_MAJOR > 3 || (GLFW_VERSION_MAJOR == 3 && GLFW_VERSION_MINOR >= 4)
    return glfwGetPlatform() == GLFW_PLATFORM_WAYLAND;
#else
    return false;  // this GLFW only speaks X11 (XWayland on Wayland sessions)
#endif
}

// An icon that is absent or does not decode leaves the window with its default one, with no error
// raised.
void setWindowIcon(GLFWwindow* window) {
    const EmbeddedAsset* mark = findEmbeddedAsset("AppMark.png");
    if (!mark) return;
    GLFWimage icon{};
    int channels = 0;
    // The final 4 forces RGBA output whatever the file holds, which is the layout GLFWimage
    // expects.
    icon.pixels =
        stbi_load_from_memory(mark->bytes, static_cast<int>(mark->size), &icon.width, &icon.height, &channels, 4);
    if (!icon.pixels) return;
    glfwSetWindowIcon(window, 1, &icon);
    // GLFW copies the pixels during the call above, so they can be freed at once.
    stbi_image_free(icon.pixels);
}

}  // namespace

void App::createWindow() {
    // Installed before glfwInit, which GLFW allows, so that errors during initialisation are
    // printed too.
    glfwSetErrorCallback(glfwErrorCallback);
    if (!glfwInit()) throw std::runtime_error("Could not initialise the windowing system (GLFW).");
    if (!glfwVulkanSupported())
        throw std::runtime_error("No Vulkan loader found. Install or update the graphics driver.");
    // Vulkan draws into this window, so GLFW must not create an OpenGL context for it; a window
    // that has one cannot get a Vulkan surface.
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    // Created hidden so that the window does not visibly jump when it is centred below.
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
        // A scale of zero or less is replaced by 1 before it reaches initialWindowSize.
        if (sx <= 0) sx = 1;
        if (sy <= 0) sy = 1;
    }
    // Without a monitor, or with an empty work area, the size is chosen without these figures and
    // the window is not centred.
    const bool workArea = monitor && w >= 1 && h >= 1;
    const WindowSize size = initialWindowSize(workArea, w, h, sx, sy);
    window = glfwCreateWindow(size.width, size.height, "VexaGrove", nullptr, nullptr);
    if (!window) throw std::runtime_error("Could not create the window.");
    glfwSetWindowSizeLimits(window, kMinWindowWidth, kMinWindowHeight, GLFW_DONT_CARE, GLFW_DONT_CARE);
    // Wayland gives clients no way to place their own windows, so centring is left out there.
    if (workArea && !wayland) {
        int ww = 0, wh = 0;
        // The size is read back because GLFW_SCALE_TO_MONITOR can make it differ from the one
        // asked for. A 1280 wide window in a 1920 wide work area starting at 0 lands at x = 320.
        glfwGetWindowSize(window, &ww, &wh);
        glfwSetWindowPos(window, x + (w - ww) / 2, y + (h - wh) / 2);
    }
    glfwShowWindow(window);
    // Set before any callback is installed: contentScaleCallback finds the App through this
    // pointer.
    glfwSetWindowUserPointer(window, this);
    glfwSetDropCallback(window, dropCallback);
    // Input ends a paced frame's wait (App::waitForEvents); the interface's
    // callbacks, installed later, call these first.
    glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) { noteInput(w); });
    glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int, int, int) { noteInput(w); });
    glfwSetScrollCallback(window, [](GLFWwindow* w, double, double) { noteInput(w); });
    glfwSetKeyCallback(window, [](GLFWwindow* w, int, int, int, int) { noteInput(w); });
    glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int) { noteInput(w); });
    // Wayland has no per-window icon for GLFW to set.
    if (!wayland) setWindowIcon(window);
}

// The device index from the preferences, or automatic choice (-1) with a
// warning when it names no device of this machine.
int32_t App::chooseDeviceIndex() {
    const int32_t wanted = settings.deviceIndex;
    // A negative preference already means automatic, so it passes without a warning.
    if (wanted < 0) return -1;
    size_t count = 0;
    try {
        count = gs::VkContext::listDevices().size();
    } catch (const std::exception&) {
        return wanted;  // cannot tell; let the context decide
    }
    // Indices start at 0: with two devices, 1 is accepted, while 2 falls through to the warning.
    if (static_cast<size_t>(wanted) < count) return wanted;
    log.add(LogLevel::Warning, "The GPU chosen in Preferences (device " + std::to_string(wanted) +
                                   ") is not available; choosing one automatically.");
    return -1;
}

void App::initVulkan() {
    uint32_t extensionCount = 0;
    // These are the instance extensions GLFW needs for a window surface; without them
    // glfwCreateWindowSurface below would fail.
    const char** extensions = glfwGetRequiredInstanceExtensions(&extensionCount);
    gs::VkContextOptions options;
    for (uint32_t i = 0; i < extensionCount; ++i) options.instanceExtensions.emplace_back(extensions[i]);
    options.graphics = true;
    options.deviceIndex = chooseDeviceIndex();
    try {
        context = std::make_unique<gs::VkContext>(options);
    } catch (const std::exception& error) {
        // With automatic choice already in use there is nothing else to try, so the error goes to
        // the caller. A named device gets one retry with automatic choice, and a failure of that
        // second attempt also propagates.
        if (options.deviceIndex < 0) throw;
        log.add(LogLevel::Warning, std::string("The GPU chosen in Preferences could not be used (") + error.what() +
                                       "); choosing one automatically.");
        options.deviceIndex = -1;
        context = std::make_unique<gs::VkContext>(options);
    }

    // The surface needs the instance, so it can only be made once the context exists. The device
    // was therefore picked without knowing the surface, and the support query below has to confirm
    // that its main queue family can present.
    gs::vkCheck(glfwCreateWindowSurface(context->instance, window, nullptr, &surface), "glfwCreateWindowSurface");
    mainWindow.Surface = surface;
    VkBool32 supported = VK_FALSE;
    vkGetPhysicalDeviceSurfaceSupportKHR(context->physicalDevice, context->mainFamily, surface, &supported);
    if (!supported) throw std::runtime_error("The selected GPU cannot present to this window.");

    descriptorPool = createTextureDescriptorPool(context->device);

    // UNORM formats store the interface's colours as written, where an sRGB format would encode
    // them a second time. The first of the two that the surface offers is taken.
    const VkFormat formats[2] = {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM};
    mainWindow.SurfaceFormat = ImGui_ImplVulkanH_SelectSurfaceFormat(context->physicalDevice, surface, formats, 2,
                                                                     VK_COLOR_SPACE_SRGB_NONLINEAR_KHR);
    // FIFO waits for vertical blank and is the one mode Vulkan requires every presenting device to
    // support.
    const VkPresentModeKHR modes[1] = {VK_PRESENT_MODE_FIFO_KHR};
    mainWindow.PresentMode = ImGui_ImplVulkanH_SelectPresentMode(context->physicalDevice, surface, modes, 1);
    const ImVec4 clear = ui::windowBackground;
    mainWindow.ClearValue.color = {{clear.x, clear.y, clear.z, clear.w}};

    int width = 0, height = 0;
    // The swapchain is measured in framebuffer pixels, which can differ from the window size on
    // scaled displays.
    glfwGetFramebufferSize(window, &width, &height);
    rebuildSwapchain(width, height);
    log.add(LogLevel::Info, "GPU: " + context->info.describe() +
                                (context->computeMutex == &context->mainMutex ? " (one queue shared by UI and training)"
                                                                              : " (separate compute queue)"));
}

// Used for the first swapchain as well as for later sizes. The Dear ImGui helper waits for the
// whole device to go idle, and Vulkan demands that no other thread submits to any queue meanwhile,
// so both queue mutexes are held.
void App::rebuildSwapchain(int width, int height) {
    std::lock_guard<std::mutex> mainLock(context->mainMutex);
    std::unique_lock<std::mutex> computeLock;
    // With one shared queue both pointers name the same mutex, and locking it twice from this
    // thread would deadlock. Otherwise the order is main first, then compute.
    if (context->computeMutex != &context->mainMutex)
        computeLock = std::unique_lock<std::mutex>(*context->computeMutex);
    ImGui_ImplVulkanH_CreateOrResizeWindow(context->instance, context->physicalDevice, context->device, &mainWindow,
                                           context->mainFamily, nullptr, width, height,
                                           static_cast<uint32_t>(minImageCount));
    // The images have been replaced, so frame counting starts again at the first one.
    mainWindow.FrameIndex = 0;
}

// Runs after initVulkan, because the renderer needs the render pass and descriptor pool made
// there.
void App::initInterface() {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Keeps Dear ImGui from writing its own layout file.
    io.IniFilename = nullptr;
    fontScale = uiScale();
    ui::applyTheme(fontScale);
    glfwSetWindowContentScaleCallback(window, contentScaleCallback);
    // Passing true installs Dear ImGui's callbacks, which chain to those already set. The input
    // callbacks of createWindow must therefore be in place by now.
    ImGui_ImplGlfw_InitForVulkan(window, true);
    // Built before the images below are loaded, since textures register with the current renderer.
    renderer = std::make_unique<InterfaceRenderer>(*context, mainWindow.RenderPass, descriptorPool);
    renderer->createFontsTexture();
    // Built-in images are decoration: a failure is logged and start-up goes on.
    try {
        appMarkTexture.loadEmbedded(*context, "AppMark.png");
        homeBackgroundTexture.loadEmbedded(*context, "HomeBackground.jpg");
    } catch (const std::exception& error) {
        log.add(LogLevel::Warning, std::string("Could not load a built-in image: ") + error.what());
    }
    sidebarWidth = ui::px(400);
    consoleHeight = ui::px(200);
}

// Only the horizontal scale counts, and it never falls below 1: 0.75 becomes 1, while 1.5 stays.
// Before the window exists the answer is 1.
float App::contentScale() const {
    if (!window) return 1.0f;
    float sx = 1, sy = 1;
    glfwGetWindowContentScale(window, &sx, &sy);
    return std::max(1.0f, sx);
}

float App::uiScale() const { return ui::wantedUiScale(settings.uiScale, settings.textSize, contentScale()); }

// Only marks the fonts as out of date; applyScaleChange does the rebuilding.
void App::setTextSize(float size) {
    settings.textSize = ui::snapTextSize(size);
    settings.save();
    fontsDirty = true;
}

void App::applyScaleChange() {
    // Cleared before the early return, so a change that ends in the same scale does not stay
    // pending.
    fontsDirty = false;
    const float scale = uiScale();
    if (std::fabs(scale - fontScale) < 0.001f) return;
    {
        std::lock_guard<std::mutex> lock(context->mainMutex);
        // Submitted frames may still sample the font texture, so the queue must drain before it is
        // destroyed. The mutex keeps other threads off the queue during the wait.
        vkQueueWaitIdle(context->mainQueue);
    }
    renderer->destroyFontsTexture();
    // Taken before fontScale is overwritten. Going from 1.0 to 1.5 gives 1.5, so a sidebar of 400
    // becomes 600 and a width that was changed earlier keeps its proportion.
    const float ratio = scale / fontScale;
    fontScale = scale;
    ui::applyTheme(scale);
    renderer->createFontsTexture();
    sidebarWidth *= ratio;
    consoleHeight *= ratio;
}

void App::contentScaleCallback(GLFWwindow* window, float, float) {
    // Only sets a flag, because the callback can arrive while events are being processed, possibly
    // before the renderer exists.
    if (auto* app = static_cast<App*>(glfwGetWindowUserPointer(window))) app->fontsDirty = true;
}

}  // namespace vexa

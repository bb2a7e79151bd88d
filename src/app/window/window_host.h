// The window host: the GLFW window, its Vulkan surface and swapchain, the
// interface renderer on the window's render pass, the built-in images, the
// interface scale the fonts were built at, and whether the device failed.
#pragma once

#include <vulkan/vulkan.h>

#include <imgui.h>
#include <backends/imgui_impl_vulkan.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/window/key_queue.h"
#include "app/window/mouse_queue.h"
#include "app/window/texture.h"

struct GLFWwindow;

namespace vexa {

namespace gs {
class VkContext;
}
class InterfaceRenderer;
class LogStore;

// GLFW error callback: prints the code and description on standard error.
void glfwErrorCallback(int code, const char* description);
// Vulkan result callback of the interface renderer.
void checkVkResult(VkResult result);

class WindowHost {
public:
    WindowHost();
    ~WindowHost();
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    // Opens the window (hidden from the drop and scale callbacks until they
    // are set); `onDrop` receives the paths dropped on it.
    void create(std::function<void(const std::vector<std::string>&)> onDrop);
    // The instance extensions the window needs of the GPU context.
    static std::vector<std::string> instanceExtensions();
    // The surface, swapchain and texture pool on the context.
    void attach(gs::VkContext& context);
    // Dear ImGui with the fonts at `scale`, the renderer and the built-in
    // images (a failure to load one is a warning in `log`).
    void initInterface(float scale, LogStore& log);
    // Frees the built-in images, ends Dear ImGui and frees what was made on
    // the context; the device must be idle.
    void releaseGpu();
    // Closes the window and ends GLFW.
    void closeWindow();

    bool closeRequested() const;
    bool iconified() const;
    // Rebuilds the swapchain when the framebuffer size changed or a frame
    // asked for it.
    void fitSwapchain();
    void renderFrame(ImDrawData* drawData);
    void presentFrame();

    // Sleeps in the event wait for at most `seconds` (polls at 0, and while
    // mouse or key changes wait); an event before the timeout keeps the interface
    // lively for a second.
    void waitForEvents(double seconds);
    // Sleeps for `seconds` unless input comes first, or `ended` holds after a
    // wake (a run's end): the other wakes of work in the background do not end
    // it (a paced frame waits its turn).
    void waitForInput(double seconds, const std::function<bool()>& ended);
    // When the last frame began (its wait ended) and ended, and the most one
    // of the last few cost from
    // the end of the wait before it (it varies with the work it waits
    // behind), in seconds of glfwGetTime.
    double lastFrameStart() const { return frameStartedAt; }
    double lastFrameEnd() const { return frameEndedAt; }
    double lastFrameCost() const { return *std::max_element(frameSeconds.begin(), frameSeconds.end()); }
    // After the platform back end's new frame: the frame's mouse buttons,
    // one queued change at the place it happened, and its keys.
    void feedInput();
    bool lively(double now) const { return now < livelyUntil; }

    // The window's content scale, at least 1.
    float contentScale() const;
    // The fonts are rebuilt at the next applyScale: the text size or the
    // monitor's scale changed.
    void markScaleChanged() { fontsDirty = true; }
    bool scaleChanged() const { return fontsDirty; }
    // Rebuilds the theme and the fonts at `scale` when it differs from the
    // current one; the ratio of the new scale to the old, or 1.
    float applyScale(float scale);

    // Set when the device was lost or a frame could not be submitted: the
    // loop ends and shuts down in order.
    bool deviceFailed() const { return failed; }
    const std::string& deviceError() const { return failure; }

    const Texture& appMark() const { return appMarkTexture; }
    const Texture& homeBackground() const { return homeBackgroundTexture; }

private:
    static void dropCallback(GLFWwindow* window, int count, const char** paths);
    static void contentScaleCallback(GLFWwindow* window, float xScale, float yScale);
    static void cursorCallback(GLFWwindow* window, double x, double y);
    static void buttonCallback(GLFWwindow* window, int button, int action, int mods);
    static void keyCallback(GLFWwindow* window, int key, int scancode, int action, int mods);
    bool inputPending() const { return mouse.pending() || keys.pending(); }
    static void noteInput(GLFWwindow* window);
    void rebuildSwapchain(int width, int height);
    void frameFailed(VkResult result, const char* step);

    gs::VkContext* context = nullptr;
    GLFWwindow* window = nullptr;
    std::function<void(const std::vector<std::string>&)> onDrop;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    ImGui_ImplVulkanH_Window mainWindow;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    bool swapchainRebuild = false;
    int32_t minImageCount = 2;
    // Our Dear ImGui renderer on the window's render pass (the Debian
    // back end cannot draw user textures).
    std::unique_ptr<InterfaceRenderer> renderer;
    Texture appMarkTexture;
    Texture homeBackgroundTexture;
    bool fontsDirty = false;
    bool failed = false;
    std::string failure;
    // Interface time until which the loop keeps redrawing after an event.
    double livelyUntil = 0;
    MouseQueue mouse;
    KeyQueue keys;
    // The end of the last wait, the last frame's end and cost, and whether
    // input came since the paced wait began.
    double frameStartedAt = 0;
    double frameEndedAt = 0;
    std::array<double, 8> frameSeconds{};
    uint64_t frameCount = 0;
    bool inputSeen = false;
};

}  // namespace vexa

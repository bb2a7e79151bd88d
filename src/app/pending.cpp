// Temporary bodies until the shell lands.
#include "app/app.h"
#include "app/viewport.h"
#include "gs/vk_context.h"
#include "pipeline/engine.h"
#include "pipeline/pipeline.h"
#include "app/imgui_renderer.h"

namespace vexa {

void glfwErrorCallback(int, const char*) {}
void checkVkResult(VkResult) {}
App::App() {}
App::~App() {}
// main returns this value as the exit status of the process, and 1 is the same status it gives
// after an exception.
int App::run(const std::string&) { return 1; }
void App::shutdown() {}
void App::drawFrame() {}
// With false, the busy tests in openPaths and closeProject let the call through, and the stage
// cards leave their settings enabled.
bool App::busy() const { return false; }
// A new message replaces the one before it.
void App::showError(const std::string& message) { errorText = message; }
void App::createWindow() {}
void App::initVulkan() {}
void App::initInterface() {}
void App::rebuildSwapchain(int, int) {}
void App::renderFrame(ImDrawData*) {}
void App::presentFrame() {}
float App::contentScale() const { return 1; }
// A scale of 1 leaves sizes as they are.
float App::uiScale() const { return 1; }
void App::setTextSize(float) {}
void App::applyScaleChange() {}
void App::contentScaleCallback(GLFWwindow*, float, float) {}

// A single entry with null pointers and size zero, since a C++ array needs at least one element.
EmbeddedAsset embeddedAssets[] = {{nullptr, nullptr, 0}};
// Gives null whatever the name, so the result has to be tested before it is used.
const EmbeddedAsset* findEmbeddedAsset(const char*) { return nullptr; }
Texture::~Texture() {}
// False tells the caller that no texture was made; loadEmbedded answers in the same way.
bool Texture::upload(gs::VkContext&, const void*, int32_t, int32_t) { return false; }
bool Texture::loadEmbedded(gs::VkContext&, const char*) { return false; }
void Texture::reset() {}

// Stores the address and not a copy, so the context must outlive the viewport.
Viewport::Viewport(gs::VkContext& context) : ctx(&context) {}
Viewport::~Viewport() {}
void Viewport::draw(Engine&, const TrainStatus&, const Engine::SceneInfo&) {}
void Viewport::setCameras(CameraPath, bool) {}
void Viewport::frameScene() {}
gs::Camera Viewport::viewCamera(int, int) const { return {}; }
void Viewport::handleInput(const Input&) {}
void Viewport::uploadFrame(const PreviewFrame&) {}
void Viewport::releaseTarget() {}
void Viewport::drawOverlay(ImDrawList*, ImVec2, ImVec2) {}

}  // namespace vexa
namespace vexa {
ImguiRenderer::ImguiRenderer(gs::VkContext& context, VkRenderPass, VkDescriptorPool p) : ctx(context), pool(p) {}
ImguiRenderer::~ImguiRenderer() {}
void ImguiRenderer::createFontsTexture() {}
void ImguiRenderer::destroyFontsTexture() {}
// The null handle names no descriptor set, so it must not be bound for drawing.
VkDescriptorSet ImguiRenderer::addTexture(VkSampler, VkImageView, VkImageLayout) { return VK_NULL_HANDLE; }
void ImguiRenderer::removeTexture(VkDescriptorSet) {}
void ImguiRenderer::render(ImDrawData*, VkCommandBuffer, uint32_t) {}
// Null stands for no current renderer; test for it before use.
ImguiRenderer* ImguiRenderer::current() { return nullptr; }
}  // namespace vexa

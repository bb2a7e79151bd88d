// Interim bodies until the interface kit lands.
#include <GLFW/glfw3.h>

#include "app/imgui_compat.h"
#include "app/ui_theme.h"

namespace vexa::ui {
namespace {
// The factor px() multiplies by. It is 1 until the first applyTheme call, so sizes come out
// unscaled before that.
float currentScale = 1.0f;
}
float px(float v) { return v * currentScale; }
void applyTheme(float scale) {
    currentScale = scale;
    // ScaleAllSizes multiplies whatever sizes the style holds, so the style goes back to its
    // defaults first. Without that, two calls with 1.5 would leave the sizes at 2.25.
    ImGui::GetStyle() = ImGuiStyle();
    ImGui::GetStyle().ScaleAllSizes(scale);
    ImGui::GetIO().FontGlobalScale = scale;
}
namespace compat {
// A key without a case gives GLFW_KEY_UNKNOWN, which is -1. The index tests in keyPressed and
// keyDown turn that into false, so ImGui is not asked about a negative index.
int keyIndex(Key key) {
    switch (key) {
        case Key::Equal: return GLFW_KEY_EQUAL;
        case Key::Minus: return GLFW_KEY_MINUS;
        case Key::KeypadAdd: return GLFW_KEY_KP_ADD;
        case Key::KeypadSubtract: return GLFW_KEY_KP_SUBTRACT;
        case Key::Num0: return GLFW_KEY_0;
        case Key::Keypad0: return GLFW_KEY_KP_0;
        case Key::W: return GLFW_KEY_W;
        case Key::S: return GLFW_KEY_S;
        case Key::F: return GLFW_KEY_F;
        default: return GLFW_KEY_UNKNOWN;
    }
}
bool keyPressed(Key key, bool repeat) {
    const int index = keyIndex(key);
    return index >= 0 && ImGui::IsKeyPressed(index, repeat);
}
bool keyDown(Key key) {
    const int index = keyIndex(key);
    return index >= 0 && ImGui::IsKeyDown(index);
}
}  // namespace compat
}  // namespace vexa::ui

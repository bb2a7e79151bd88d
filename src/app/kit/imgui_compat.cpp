/*
 * Gives callers one set of functions over ImGui versions that differ in hover delays, key codes,
 * ellipses and self-sizing children, with the branches chosen at compile time. Keys go through
 * keyIndex to whatever number the ImGui in use expects. Before 19000 a self-sizing child is drawn
 * at the size endAutoChild measured on an earlier frame, and a frame request is raised when that
 * size was missing or too small. The measured sizes, the stack of open children and the request
 * flag are plain statics without locking, so all of this belongs on the interface's thread.
 */
#include "app/kit/imgui_compat.h"

#include <cmath>
#include <unordered_map>
#include <utility>
#include <vector>

#include <GLFW/glfw3.h>
#include <imgui_internal.h>

namespace vexa::ui::compat {
namespace {

bool itemHoveredFor(float seconds) {
    if (!ImGui::IsItemHovered()) return false;
#if IMGUI_VERSION_NUM >= 18900
    (void)seconds;
    return true;  // the caller's flags are applied by the modern wrappers below
#else
    const ImGuiContext& g = *GImGui;
    // This is the most recently submitted item, so the test has to follow its item directly.
    const ImGuiID id = g.LastItemData.ID;
    // Items without an id (plain text) have no hover timer: show at once.
    if (id == 0 || g.HoveredId != id) return id == 0;
    // The timer belongs to the hovered id and starts again when another item takes over, so the
    // wait is counted per item.
    return g.HoveredIdTimer >= seconds;
#endif
}

#if IMGUI_VERSION_NUM < 18700
// This switch and namedKey list the same keys and a build compiles just one of them, so a new Key
// has to be added to both.
int glfwCode(Key key) {
    switch (key) {
    case Key::LeftArrow: return GLFW_KEY_LEFT;
    case Key::RightArrow: return GLFW_KEY_RIGHT;
    case Key::UpArrow: return GLFW_KEY_UP;
    case Key::DownArrow: return GLFW_KEY_DOWN;
    case Key::Enter: return GLFW_KEY_ENTER;
    case Key::KeypadEnter: return GLFW_KEY_KP_ENTER;
    case Key::Space: return GLFW_KEY_SPACE;
    case Key::Escape: return GLFW_KEY_ESCAPE;
    case Key::Equal: return GLFW_KEY_EQUAL;
    case Key::Minus: return GLFW_KEY_MINUS;
    case Key::KeypadAdd: return GLFW_KEY_KP_ADD;
    case Key::KeypadSubtract: return GLFW_KEY_KP_SUBTRACT;
    case Key::Num0: return GLFW_KEY_0;
    case Key::Keypad0: return GLFW_KEY_KP_0;
    case Key::W: return GLFW_KEY_W;
    case Key::A: return GLFW_KEY_A;
    case Key::S: return GLFW_KEY_S;
    case Key::D: return GLFW_KEY_D;
    case Key::Q: return GLFW_KEY_Q;
    case Key::E: return GLFW_KEY_E;
    case Key::F: return GLFW_KEY_F;
    case Key::R: return GLFW_KEY_R;
    }
    // A negative result makes keyPressed and keyDown answer false instead of indexing the key
    // array.
    return -1;
}
#else
ImGuiKey namedKey(Key key) {
    switch (key) {
    case Key::LeftArrow: return ImGuiKey_LeftArrow;
    case Key::RightArrow: return ImGuiKey_RightArrow;
    case Key::UpArrow: return ImGuiKey_UpArrow;
    case Key::DownArrow: return ImGuiKey_DownArrow;
    case Key::Enter: return ImGuiKey_Enter;
    case Key::KeypadEnter: return ImGuiKey_KeypadEnter;
    case Key::Space: return ImGuiKey_Space;
    case Key::Escape: return ImGuiKey_Escape;
    case Key::Equal: return ImGuiKey_Equal;
    case Key::Minus: return ImGuiKey_Minus;
    case Key::KeypadAdd: return ImGuiKey_KeypadAdd;
    case Key::KeypadSubtract: return ImGuiKey_KeypadSubtract;
    case Key::Num0: return ImGuiKey_0;
    case Key::Keypad0: return ImGuiKey_Keypad0;
    case Key::W: return ImGuiKey_W;
    case Key::A: return ImGuiKey_A;
    case Key::S: return ImGuiKey_S;
    case Key::D: return ImGuiKey_D;
    case Key::Q: return ImGuiKey_Q;
    case Key::E: return ImGuiKey_E;
    case Key::F: return ImGuiKey_F;
    case Key::R: return ImGuiKey_R;
    }
    return ImGuiKey_None;
}
#endif

// Measured content sizes of auto-sized children, by window id.
std::unordered_map<ImGuiID, ImVec2>& measuredSizes() {
    // Entries stay after their child stops being shown, so it reopens at its last size; only
    // forgetAutoChildSizes removes them.
    static std::unordered_map<ImGuiID, ImVec2> sizes;
    return sizes;
}

// Carries what beginAutoChild was given over to endAutoChild, where the current window is the
// child and the same id string would hash to another key. A stack, because such children can be
// nested.
struct AutoChild {
    ImGuiID id;
    bool autoWidth;
    bool autoHeight;
};
std::vector<AutoChild>& autoChildStack() {
    static std::vector<AutoChild> stack;
    return stack;
}

}  // namespace

bool itemHoveredShortDelay() {
#if IMGUI_VERSION_NUM >= 18900
    // NoSharedDelay makes every item wait for itself; otherwise moving over from a neighbour whose
    // delay had just passed would show the tooltip at once.
    return ImGui::IsItemHovered(ImGuiHoveredFlags_DelayShort | ImGuiHoveredFlags_NoSharedDelay);
#else
    return itemHoveredFor(kHoverDelayShort);
#endif
}

bool itemHoveredNormalDelay() {
#if IMGUI_VERSION_NUM >= 18900
    return ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal);
#else
    return itemHoveredFor(kHoverDelayNormal);
#endif
}

// The number is a GLFW code before 18700 and an ImGuiKey from then on, so it means something only
// to the ImGui this was built with.
int keyIndex(Key key) {
#if IMGUI_VERSION_NUM < 18700
    return glfwCode(key);
#else
    return static_cast<int>(namedKey(key));
#endif
}

void setKeyState(ImGuiIO& io, int code, bool down) {
#if IMGUI_VERSION_NUM < 18700
    // GLFW reports an unknown key as -1, which must not reach the array. The codes are the ones
    // glfwCode returns, so keys stored here are found by keyPressed and keyDown.
    if (code >= 0 && code < IM_ARRAYSIZE(io.KeysDown)) io.KeysDown[code] = down;
#else
    (void)io, (void)code, (void)down;
#endif
}

bool keyPressed(Key key, bool repeat) {
    const int index = keyIndex(key);
    if (index < 0) return false;
#if IMGUI_VERSION_NUM < 18700
    return ImGui::IsKeyPressed(index, repeat);
#else
    return ImGui::IsKeyPressed(static_cast<ImGuiKey>(index), repeat);
#endif
}

bool keyDown(Key key) {
    const int index = keyIndex(key);
    if (index < 0) return false;
#if IMGUI_VERSION_NUM < 18700
    return ImGui::IsKeyDown(index);
#else
    return ImGui::IsKeyDown(static_cast<ImGuiKey>(index));
#endif
}

void addEllipse(ImDrawList* list, ImVec2 centre, ImVec2 radii, ImU32 color, float rotation, int segments,
                float thickness) {
#if IMGUI_VERSION_NUM >= 19000
    list->AddEllipse(centre, radii, color, rotation, segments, thickness);
#else
    // Fewer than three points enclose no area, so 24 are used instead.
    if (segments < 3) segments = 24;
    const float c = std::cos(rotation), s = std::sin(rotation);
    for (int i = 0; i < segments; ++i) {
        // Stops one step short of the full turn; the closed stroke joins the last point to the
        // first. With 24 segments, i = 6 is a quarter turn and gives the lowest point of an
        // unrotated ellipse.
        const float a = 2.0f * IM_PI * static_cast<float>(i) / static_cast<float>(segments);
        const float x = std::cos(a) * radii.x, y = std::sin(a) * radii.y;
        list->PathLineTo(ImVec2(centre.x + x * c - y * s, centre.y + x * s + y * c));
    }
    list->PathStroke(color, ImDrawFlags_Closed, thickness);
#endif
}

bool beginAutoChild(const char* id, bool autoWidth, bool autoHeight, bool border, ImGuiWindowFlags flags) {
#if IMGUI_VERSION_NUM >= 19000
    ImGuiChildFlags childFlags = ImGuiChildFlags_AlwaysUseWindowPadding;
    if (border) childFlags |= ImGuiChildFlags_Borders;
    if (autoWidth) childFlags |= ImGuiChildFlags_AutoResizeX;
    if (autoHeight) childFlags |= ImGuiChildFlags_AutoResizeY;
    // A size of 0 on an axis without auto-resize takes the space that is left in the parent.
    return ImGui::BeginChild(id, ImVec2(0, 0), childFlags, flags);
#else
    // Taken before BeginChild, while the parent's id stack is still the current one.
    const ImGuiID key = ImGui::GetID(id);
    ImVec2 size(0, 0);  // full width
    auto found = measuredSizes().find(key);
    // An unmeasured child starts one pixel wide, because 0 would mean the full width. With 8
    // pixels of padding, content of 200 by 50 is then stored as 216 by 66 for the next frame.
    if (autoWidth) size.x = found != measuredSizes().end() ? found->second.x : 1.0f;
    if (autoHeight) size.y = found != measuredSizes().end() ? found->second.y : 1.0f;
    // Pushed whatever BeginChild returns, so endAutoChild has to be called even when the result is
    // false.
    autoChildStack().push_back({key, autoWidth, autoHeight});
    // Sized to its content, it never scrolls: a scrollbar shown while the
    // size catches up would narrow the content and change its height again.
    flags |= ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    return ImGui::BeginChild(id, size, border, flags | ImGuiWindowFlags_AlwaysUseWindowPadding);
#endif
}

ImVec2 endAutoChild() {
#if IMGUI_VERSION_NUM >= 19000
    const ImVec2 wanted = ImGui::GetWindowSize();
#else
    IM_ASSERT(!autoChildStack().empty() && "endAutoChild without beginAutoChild");
    if (autoChildStack().empty()) {
        ImGui::EndChild();
        return ImGui::GetItemRectSize();
    }
    const AutoChild child = autoChildStack().back();
    autoChildStack().pop_back();
    // The window must be read before EndChild makes the parent current again.
    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    // A child scrolled out of view lays nothing out: it keeps the size it
    // had, or it would shrink to its padding and move everything below it.
    const auto known = measuredSizes().find(child.id);
    if (window->SkipItems && known != measuredSizes().end()) {
        ImGui::EndChild();
        return known->second;
    }
    const ImVec2 padding = window->WindowPadding;
    const ImVec2 content(window->DC.CursorMaxPos.x - window->DC.CursorStartPos.x,
                         window->DC.CursorMaxPos.y - window->DC.CursorStartPos.y);
    // The cursor extent leaves out the padding, so both sides are added, then the sum is rounded
    // to whole pixels: 100.4 with padding 8 gives 116.
    ImVec2 wanted(std::floor(content.x + padding.x * 2.0f + 0.5f), std::floor(content.y + padding.y * 2.0f + 0.5f));
    // An axis that is not automatic keeps the size it was drawn at; beginAutoChild does not read
    // that stored value.
    if (!child.autoWidth) wanted.x = window->Size.x;
    if (!child.autoHeight) wanted.y = window->Size.y;
    // Drawn this frame at the size it had: content that grew is cut until the next.
    if (known == measuredSizes().end() || wanted.x > known->second.x || wanted.y > known->second.y) requestNextFrame();
    // Stored after the comparison, since `known` points at this same entry. A child that shrank
    // asks for no frame and takes its smaller size whenever the next one is drawn.
    measuredSizes()[child.id] = wanted;
#endif
    ImGui::EndChild();
    return wanted;
}

namespace {
// A flag and not a count: several children asking in one frame cause a single extra one.
bool nextFrameRequested = false;
}  // namespace

void requestNextFrame() { nextFrameRequested = true; }

// Reads and clears in one step, so a second call returns false until something asks again.
bool takeFrameRequest() { return std::exchange(nextFrameRequested, false); }

// Every self-sizing child then starts from one pixel again on its automatic axes and requests a
// further frame. From 19000 on nothing is stored and this changes nothing.
void forgetAutoChildSizes() { measuredSizes().clear(); }

void setSeparatorTextBorderSize(ImGuiStyle& style, float size) {
#if IMGUI_VERSION_NUM >= 18900
    style.SeparatorTextBorderSize = size;
#else
    (void)style;
    (void)size;
#endif
}

}  // namespace vexa::ui::compat

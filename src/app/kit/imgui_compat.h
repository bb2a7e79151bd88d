// Every difference between the Dear ImGui this program is built against
// (1.86 on Debian 12) and newer releases (1.90 and later) lives here, keyed on
// IMGUI_VERSION_NUM, so that the rest of the interface code is version-free.
#pragma once

#include <cstdint>

#include <imgui.h>
#include <vulkan/vulkan.h>

namespace vexa::ui::compat {

// The texture id Dear ImGui's Vulkan backend expects for a descriptor set.
inline ImTextureID toTextureId(VkDescriptorSet set) {
#if IMGUI_VERSION_NUM >= 19100
    return (ImTextureID)(uint64_t)set;
#else
    return (ImTextureID)set;
#endif
}

// The colour slot of the keyboard-navigation cursor.
#if IMGUI_VERSION_NUM >= 19100
inline constexpr ImGuiCol kColNavCursor = ImGuiCol_NavCursor;
#else
inline constexpr ImGuiCol kColNavCursor = ImGuiCol_NavHighlight;
#endif

// The platform back end queues mouse events with the place each happened
// and hands them to the interface one change a frame (1.87 and later); on
// 1.86 it reads the pointer once a frame and the window queues them itself.
inline constexpr bool kBackendQueuesMouse = IMGUI_VERSION_NUM >= 18700;
// Likewise for keys: newer back ends queue them so that a press and its
// release reach the interface in different frames; on 1.86 the window does.
inline constexpr bool kBackendQueuesKeys = IMGUI_VERSION_NUM >= 18700;

// Hover delays: how long the last item must stay hovered before a tooltip.
inline constexpr float kHoverDelayShort = 0.15f;
inline constexpr float kHoverDelayNormal = 0.40f;

// The last item is hovered and has been for the short delay, with its own
// timer (a tooltip seen on one item does not shorten the next item's wait).
bool itemHoveredShortDelay();
// The last item is hovered and has been for the normal delay.
bool itemHoveredNormalDelay();

// Keys the interface reacts to, independent of how the release names them.
enum class Key {
    LeftArrow,
    RightArrow,
    UpArrow,
    DownArrow,
    Enter,
    KeypadEnter,
    Space,
    Escape,
    Equal,
    Minus,
    KeypadAdd,
    KeypadSubtract,
    Num0,
    Keypad0,
    W,
    A,
    S,
    D,
    Q,
    E,
    F,
    R,
};
// Key went down this frame (with repeat when asked).
bool keyPressed(Key key, bool repeat = true);
// Key is held.
bool keyDown(Key key);
// The platform key code Dear ImGui tracks for `key` (GLFW key codes with the
// GLFW backend on 1.86); tests press keys through it.
int keyIndex(Key key);
// Sets the state of a platform key code in the interface's input, where the
// release reads key states from the platform (1.86); elsewhere nothing.
void setKeyState(ImGuiIO& io, int code, bool down);

// An ellipse outline with radii (rx, ry), turned by `rotation` radians.
void addEllipse(ImDrawList* list, ImVec2 centre, ImVec2 radii, ImU32 color, float rotation, int segments,
                float thickness);

// A child window sized from its content, the way ImGuiChildFlags_AutoResizeX/Y
// with Borders and AlwaysUseWindowPadding size one on newer releases. On 1.86
// it takes the size its content had on the previous frame (full width and a
// one-pixel height before it has been measured once), so it settles one frame
// after it first appears. Pair every call with endAutoChild.
bool beginAutoChild(const char* id, bool autoWidth, bool autoHeight, bool border, ImGuiWindowFlags flags = 0);
// Ends the child; returns the size it wants (its measured size on 1.86).
ImVec2 endAutoChild();
// Asks for the next frame at once: what this frame set shows only in the next
// (a scroll, or the new size of an auto-sized child, which asks by itself
// when it grew).
void requestNextFrame();
// Whether a frame asked for the next since the last call; clears the request.
bool takeFrameRequest();
// Forgets the measured sizes, which belong to the ImGui context they were
// measured in: call when that context is destroyed.
void forgetAutoChildSizes();

// Sets the style's separator-text border size where the release has one.
void setSeparatorTextBorderSize(ImGuiStyle& style, float size);

}  // namespace vexa::ui::compat

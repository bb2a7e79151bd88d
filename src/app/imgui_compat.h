// Interim copy of the interface kit's compatibility declarations the shell uses.
#pragma once

#include <cstdint>

#include <imgui.h>
#include <vulkan/vulkan.h>

namespace vexa::ui::compat {

inline ImTextureID toTextureId(VkDescriptorSet set) { return (ImTextureID)set; }

enum class Key {
    LeftArrow, RightArrow, UpArrow, DownArrow,
    Enter, KeypadEnter, Space, Escape,
    Equal, Minus, KeypadAdd, KeypadSubtract, Num0, Keypad0,
    W, A, S, D, Q, E, F, R,
};
bool keyPressed(Key key, bool repeat = true);
bool keyDown(Key key);
int keyIndex(Key key);

}  // namespace vexa::ui::compat

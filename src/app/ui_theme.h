// Interim copy of the interface kit's theme declarations the shell uses.
#pragma once

#include <imgui.h>

namespace vexa::ui {

inline const ImVec4 windowBackground{0.118f, 0.118f, 0.122f, 1.0f};
float px(float v);
void applyTheme(float scale);

}  // namespace vexa::ui

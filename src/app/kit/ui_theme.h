// The interface's scale, palette, theme and fonts: one global UI scale that
// every size goes through (px), the fixed named colours, the twelve font slots
// and applyTheme, which restyles Dear ImGui and reloads the fonts for a scale.
#pragma once

#include <string>
#include <vector>

#include <imgui.h>

namespace vexa::ui {

// Palette (red, green, blue, alpha).
inline const ImVec4 raised{0.235f, 0.235f, 0.245f, 1.0f};
inline const ImVec4 surface{0.176f, 0.176f, 0.184f, 1.0f};
inline const ImVec4 sunken{0.086f, 0.086f, 0.094f, 1.0f};
inline const ImVec4 cardBackground{0.118f, 0.118f, 0.122f, 1.0f};
inline const ImVec4 panel{0.157f, 0.157f, 0.165f, 1.0f};
inline const ImVec4 windowBackground{0.118f, 0.118f, 0.122f, 1.0f};
inline const ImVec4 textFaint{0.42f, 0.42f, 0.45f, 1.0f};
inline const ImVec4 textDim{0.62f, 0.62f, 0.65f, 1.0f};
inline const ImVec4 textBright{0.92f, 0.92f, 0.93f, 1.0f};
inline const ImVec4 purple{0.75f, 0.35f, 0.95f, 1.0f};
inline const ImVec4 indigo{0.37f, 0.36f, 0.90f, 1.0f};
inline const ImVec4 teal{0.25f, 0.78f, 0.88f, 1.0f};
inline const ImVec4 yellow{1.0f, 0.84f, 0.04f, 1.0f};
inline const ImVec4 orange{1.0f, 0.62f, 0.04f, 1.0f};
inline const ImVec4 red{1.0f, 0.27f, 0.23f, 1.0f};
inline const ImVec4 green{0.19f, 0.82f, 0.35f, 1.0f};
inline const ImVec4 accent{0.04f, 0.52f, 1.0f, 1.0f};

// Font slots, filled by applyTheme in this order (regular12 is ImGui's default
// font). Valid until the next applyTheme.
inline ImFont* regular12 = nullptr;
inline ImFont* bold12 = nullptr;
inline ImFont* regular11 = nullptr;
inline ImFont* bold11 = nullptr;
inline ImFont* regular10 = nullptr;
inline ImFont* regular9 = nullptr;
inline ImFont* bold9 = nullptr;
inline ImFont* mono11 = nullptr;
inline ImFont* mono10 = nullptr;
inline ImFont* mono9 = nullptr;
inline ImFont* bold14 = nullptr;
inline ImFont* regular21 = nullptr;

// The current UI scale (1 until the first applyTheme).
float scale();
// v design pixels at the current scale.
float px(float v);
// `c` with its alpha multiplied by `alpha`, through ImGui::GetColorU32.
ImU32 color(const ImVec4& c, float alpha = 1.0f);

// Limits of the preferences that size the interface. Above the largest scale
// the twelve fonts no longer fit a 4096 × 4096 atlas, the largest texture every
// Vulkan device takes; below the smallest the text cannot be read.
inline constexpr float kMinUiScale = 0.5f;
inline constexpr float kMaxUiScale = 3.0f;

// The text size rule: a factor on the scale within [kMinTextSize,
// kMaxTextSize], 1 by default, changed a step at a time by the Preferences
// stepper and by Ctrl + and Ctrl −, and stored snapped to a grain.
inline constexpr float kMinTextSize = 0.6f;
inline constexpr float kMaxTextSize = 2.5f;
inline constexpr float kDefaultTextSize = 1.0f;
inline constexpr float kTextSizeStep = 0.1f;
inline constexpr float kTextSizeGrain = 0.05f;

// The text size a preference stands for: rounded to the grain (halves away
// from zero) and clamped to [kMinTextSize, kMaxTextSize]; not-a-number gives 1.
float snapTextSize(float textSize);
// The UI scale wanted from the preferences: the preference scale when above 0,
// else the window's content scale, each clamped to [kMinUiScale, kMaxUiScale],
// times the text size clamped to [kMinTextSize, kMaxTextSize]; the product is
// clamped to [kMinUiScale, kMaxUiScale]. Non-finite inputs fall back to 1.
float wantedUiScale(float preferenceScale, float textSize, float contentScale);

// The pixel size a font of nominal size `size` is built at for `uiScale`.
float fontPixelSize(float size, float uiScale);

// The font files tried, in order, for each family.
const std::vector<std::string>& regularFontCandidates();
const std::vector<std::string>& boldFontCandidates();
const std::vector<std::string>& monoFontCandidates();

// Adds one font of nominal `size` (at the current scale) to ImGui's atlas from
// the first candidate whose file reads as a TrueType font; ImGui's built-in
// font at that size when none does. Never returns null.
ImFont* loadFont(const std::vector<std::string>& candidates, float size);

// Sets the scale (clamped to [kMinUiScale, kMaxUiScale]), rebuilds ImGui's style
// from defaults with this program's look and reloads all twelve fonts. Needs a
// current ImGui context; the caller rebuilds and uploads the atlas texture.
void applyTheme(float scale);

}  // namespace vexa::ui

// Accent colour of each stage of a project.
namespace vexa::stageColors {
inline const ImVec4 sources = ui::yellow;
inline const ImVec4 frames = ui::teal;
inline const ImVec4 sparse = ui::indigo;
inline const ImVec4 train = ui::purple;
}  // namespace vexa::stageColors

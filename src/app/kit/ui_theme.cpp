/*
 * Keeps one global UI scale and builds ImGui's style and fonts from it. applyTheme stores the
 * clamped scale first, because loadFont reads it for every font, then empties the atlas and fills
 * the font slots again. A candidate font file is read into memory and checked before ImGui gets
 * it, and the built-in font stands in when no candidate passes. Separate small functions turn the
 * user's preferences into a text size and a scale without touching ImGui.
 */
#include "app/kit/ui_theme.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/kit/imgui_compat.h"

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <imstb_truetype.h>

namespace vexa::ui {
namespace {

// Written by applyTheme alone and already clamped there, so readers multiply by it without
// checking.
float gScale = 1.0f;

// Glyph ranges of every font: Latin-1, Latin Extended-A, punctuation, arrows,
// mathematical operators and geometric shapes.
const ImWchar kGlyphRanges[] = {
    0x0020, 0x00FF, 0x0100, 0x017F, 0x2010, 0x2044, 0x2190, 0x21FF, 0x2200, 0x22FF, 0x25A0, 0x25FF, 0,
};

// The finite test comes first because std::clamp lets not-a-number through. Infinity takes the
// fallback too, not the nearer limit.
float clampFinite(float value, float low, float high, float fallback) {
    if (!std::isfinite(value)) return fallback;
    return std::clamp(value, low, high);
}

bool pathExists(const std::string& path) {
    std::error_code error;
    const auto type = std::filesystem::status(path, error).type();
    // Anything that exists passes, even a directory, which readFontFile then turns away; none is
    // the type of a failed query.
    return type != std::filesystem::file_type::none && type != std::filesystem::file_type::not_found;
}

// Font files store the highest byte first, so the bytes 0x01 0x02 give 258. Nothing is
// bounds-checked here: the caller must know that `bytes` bytes from `at` lie inside `b`, and more
// than four would not fit the result.
uint32_t bigEndian(const std::vector<unsigned char>& b, size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | b[at + static_cast<size_t>(i)];
    return value;
}

// Whether the font's table directory at `offset`, and every table it lists,
// lies inside the file. stb_truetype trusts these offsets, so a truncated file
// would make it (and ImGui's atlas build) read past the end.
bool tablesInsideFile(const std::vector<unsigned char>& bytes, size_t offset) {
    // The directory starts with a 12-byte header that holds the table count at byte 4, so the
    // header must be inside before the count is read.
    if (offset + 12 > bytes.size()) return false;
    const size_t count = bigEndian(bytes, offset + 4, 2);
    // Each table has a 16-byte record; ten tables at offset 0 need 12 + 160 = 172 bytes. Passing
    // this test is what lets the loop read records without further checks.
    if (count == 0 || offset + 12 + 16 * count > bytes.size()) return false;
    for (size_t i = 0; i < count; ++i) {
        const size_t record = offset + 12 + 16 * i;
        // Held in 64 bits so that the sum of two 32-bit values cannot wrap to a small number and
        // pass the test.
        const uint64_t start = bigEndian(bytes, record + 8, 4);
        const uint64_t length = bigEndian(bytes, record + 12, 4);
        if (start + length > bytes.size()) return false;
    }
    return true;
}

// The file's bytes when they hold a TrueType/OpenType font stb_truetype can
// open; empty otherwise. ImGui 1.86 asserts on a file it cannot read or parse,
// so nothing reaches it unchecked.
std::vector<unsigned char> readFontFile(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return {};
    const auto size = std::filesystem::file_size(path, error);
    // The upper limit of 64 MiB bounds the allocation and keeps the size within the int that
    // loadFont passes to ImGui.
    if (error || size < 16 || size > (64u << 20)) return {};
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    std::ifstream in(path, std::ios::binary);
    // A file that became shorter after its size was taken fails here instead of leaving zeros at
    // the end.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) return {};
    const int offset = stbtt_GetFontOffsetForIndex(bytes.data(), 0);
    // A negative offset means stb_truetype did not recognise the format. The table check has to
    // come before stbtt_InitFont, which is not told the buffer's length.
    if (offset < 0 || !tablesInsideFile(bytes, static_cast<size_t>(offset))) return {};
    stbtt_fontinfo info;
    if (!stbtt_InitFont(&info, bytes.data(), offset)) return {};
    // Glyph 0 stands for a missing character, so a font without Latin letters is refused and
    // loadFont goes on to the next candidate.
    if (stbtt_FindGlyphIndex(&info, 'A') == 0) return {};
    return bytes;
}

// These are design pixels at scale 1. ScaleAllSizes multiplies them at the end of applyTheme, so
// using px here would scale them twice.
void setStyleValues(ImGuiStyle& style) {
    style.WindowPadding = ImVec2(12, 12);
    style.WindowRounding = 10;
    style.WindowBorderSize = 1;
    style.ChildRounding = 9;
    style.ChildBorderSize = 1;
    style.PopupRounding = 8;
    style.PopupBorderSize = 1;
    style.FramePadding = ImVec2(8, 3);
    style.FrameRounding = 5;
    style.FrameBorderSize = 0;
    style.ItemSpacing = ImVec2(8, 7);
    style.ItemInnerSpacing = ImVec2(6, 4);
    style.ScrollbarSize = 10;
    style.ScrollbarRounding = 8;
    style.GrabMinSize = 12;
    style.GrabRounding = 10;
    style.TabRounding = 6;
    compat::setSeparatorTextBorderSize(style, 1);
}

// Slots not named here keep what StyleColorsDark gave them, so that call has to come before this
// one.
void setStyleColors(ImGuiStyle& style) {
    ImVec4* c = style.Colors;
    const ImVec4 white(1, 1, 1, 1);
    auto whiteAlpha = [](float a) { return ImVec4(1, 1, 1, a); };
    auto accentAlpha = [](float a) { return ImVec4(accent.x, accent.y, accent.z, a); };
    c[ImGuiCol_Text] = textBright;
    c[ImGuiCol_TextDisabled] = textDim;
    c[ImGuiCol_WindowBg] = ImVec4(0.118f, 0.118f, 0.122f, 1);
    c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_PopupBg] = ImVec4(0.17f, 0.17f, 0.18f, 1);  // dialogs hide what is under them
    c[ImGuiCol_Border] = whiteAlpha(0.09f);
    c[ImGuiCol_FrameBg] = whiteAlpha(0.07f);
    c[ImGuiCol_FrameBgHovered] = whiteAlpha(0.11f);
    c[ImGuiCol_FrameBgActive] = whiteAlpha(0.15f);
    c[ImGuiCol_TitleBg] = surface;
    c[ImGuiCol_TitleBgActive] = surface;
    c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_ScrollbarGrab] = whiteAlpha(0.18f);
    c[ImGuiCol_ScrollbarGrabHovered] = whiteAlpha(0.28f);
    c[ImGuiCol_CheckMark] = white;
    c[ImGuiCol_SliderGrab] = ImVec4(0.9f, 0.9f, 0.92f, 1);
    c[ImGuiCol_SliderGrabActive] = white;
    c[ImGuiCol_Button] = whiteAlpha(0.1f);
    c[ImGuiCol_ButtonHovered] = whiteAlpha(0.16f);
    c[ImGuiCol_ButtonActive] = whiteAlpha(0.22f);
    c[ImGuiCol_Header] = accentAlpha(0.3f);
    c[ImGuiCol_HeaderHovered] = accentAlpha(0.55f);
    c[ImGuiCol_HeaderActive] = accent;
    c[ImGuiCol_Separator] = whiteAlpha(0.1f);
    c[ImGuiCol_PlotHistogram] = accent;
    c[compat::kColNavCursor] = accent;
    c[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 0.45f);
}

}  // namespace

float scale() { return gScale; }

float px(float v) { return v * gScale; }

// GetColorU32 also multiplies in the style's global alpha, so shapes drawn by hand fade together
// with disabled controls.
ImU32 color(const ImVec4& c, float alpha) { return ImGui::GetColorU32(ImVec4(c.x, c.y, c.z, c.w * alpha)); }

float snapTextSize(float textSize) {
    if (std::isnan(textSize)) return 1.0f;
    constexpr float grainsPerUnit = 1.0f / kTextSizeGrain;  // exactly 20
    // The inner clamp turns infinity into an ordinary number before rounding, the outer one
    // applies the real limits. For example 1.13 × 20 = 22.6 rounds to 23, which gives 1.15.
    const float snapped = std::round(std::clamp(textSize, -1000.0f, 1000.0f) * grainsPerUnit) / grainsPerUnit;
    return std::clamp(snapped, kMinTextSize, kMaxTextSize);
}

float wantedUiScale(float preferenceScale, float textSize, float contentScale) {
    const bool usePreference = std::isfinite(preferenceScale) && preferenceScale > 0.0f;
    const float base = clampFinite(usePreference ? preferenceScale : contentScale, kMinUiScale, kMaxUiScale, 1.0f);
    const float text = clampFinite(textSize, kMinTextSize, kMaxTextSize, 1.0f);
    // Two factors within their limits can still multiply past them: a preference of 2 with text
    // size 2 gives 4, cut to 3.
    return std::clamp(base * text, kMinUiScale, kMaxUiScale);
}

// Rounded to whole pixels: size 12 at scale 1 gives 14.16, so 14, and at scale 1.5 it gives 21.24,
// so 21.
float fontPixelSize(float size, float uiScale) { return std::round(size * 1.18f * uiScale); }

const std::vector<std::string>& regularFontCandidates() {
    static const std::vector<std::string> list = {
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
        "/usr/share/fonts/TTF/DejaVuSans.ttf",
        "/usr/share/fonts/noto/NotoSans-Regular.ttf",
        "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
        "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
    };
    return list;
}

const std::vector<std::string>& boldFontCandidates() {
    static const std::vector<std::string> list = {
        "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
        "/usr/share/fonts/TTF/DejaVuSans-Bold.ttf",
        "/usr/share/fonts/noto/NotoSans-SemiBold.ttf",
        "/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf",
        "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf",
    };
    return list;
}

const std::vector<std::string>& monoFontCandidates() {
    static const std::vector<std::string> list = {
        "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
        "/usr/share/fonts/TTF/DejaVuSansMono.ttf",
        "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf",
    };
    return list;
}

ImFont* loadFont(const std::vector<std::string>& candidates, float size) {
    const float pixels = fontPixelSize(size, gScale);
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    for (const std::string& path : candidates) {
        if (!pathExists(path)) continue;
        // Each call reads the file anew, so every size of a family has its own copy of the bytes
        // in the atlas.
        std::vector<unsigned char> bytes = readFontFile(path);
        if (bytes.empty()) continue;
        ImFontConfig config;
        config.OversampleH = 2;
        config.OversampleV = 1;
        std::snprintf(config.Name, sizeof config.Name, "%s, %.0fpx", std::filesystem::path(path).filename().c_str(),
                      pixels);
        // The atlas owns and frees the copy.
        void* data = IM_ALLOC(bytes.size());
        std::memcpy(data, bytes.data(), bytes.size());
        if (ImFont* font =
                atlas->AddFontFromMemoryTTF(data, static_cast<int>(bytes.size()), pixels, &config, kGlyphRanges))
            return font;
        IM_FREE(data);
    }
    ImFontConfig config;
    // Without a size here ImGui would build its built-in font at 13 pixels, whatever the scale.
    config.SizePixels = pixels;
    return atlas->AddFontDefault(&config);
}

void applyTheme(float newScale) {
    gScale = clampFinite(newScale, kMinUiScale, kMaxUiScale, 1.0f);
    // The old default would point at a font that Clear is about to free, so it is dropped first.
    ImGui::GetIO().FontDefault = nullptr;  // the first font loaded below
    ImGui::GetIO().Fonts->Clear();
    ImGuiStyle& style = ImGui::GetStyle();
    // ScaleAllSizes multiplies what it finds. Without this reset, the sizes setStyleValues does
    // not assign would grow again with each call.
    style = ImGuiStyle();

    const auto& regular = regularFontCandidates();
    const auto& bold = boldFontCandidates();
    const auto& mono = monoFontCandidates();
    regular12 = loadFont(regular, 12);
    bold12 = loadFont(bold, 12);
    regular11 = loadFont(regular, 11);
    bold11 = loadFont(bold, 11);
    regular10 = loadFont(regular, 10);
    regular9 = loadFont(regular, 9);
    bold9 = loadFont(bold, 9);
    mono11 = loadFont(mono, 11);
    mono10 = loadFont(mono, 10);
    mono9 = loadFont(mono, 9);
    bold14 = loadFont(bold, 14);
    regular21 = loadFont(regular, 21);

    ImGui::StyleColorsDark(&style);
    setStyleValues(style);
    setStyleColors(style);
    // Comes last so that it reaches every size set above. ImGui rounds the results down: a frame
    // padding of 3 at scale 1.5 becomes 4.
    style.ScaleAllSizes(gScale);
}

}  // namespace vexa::ui

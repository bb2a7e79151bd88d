// Scale, theme and fonts on a real font atlas.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/kit/ui_theme.h"
#include "imgui_harness.h"
#include "support/temp_folder.h"

namespace vexa::ui {
namespace {

namespace fs = std::filesystem;

// Checks that setting the scale rebuilds the fonts and the style from their base values, and that
// loadFont survives unusable files. The font globals are read through slots(), which copies them
// into one static array in a fixed order, matching the size table below. Call it again after every
// setScale: the array keeps the pointers of the last call, and the next call overwrites it.
ImFont* const* slots() {
    static ImFont* list[12];
    ImFont* current[12] = {regular12, bold12, regular11, bold11, regular10, regular9,
                           bold9,     mono11, mono10,    mono9,  bold14,    regular21};
    std::copy(current, current + 12, list);
    return list;
}

// ImGui's font names go on after the file name, for example with the size, so callers compare only
// the beginning.
std::string fontName(const ImFont* font) { return font->ConfigData ? font->ConfigData->Name : ""; }

TEST(KitTheme, TwelveSlotsAtEachScale) {
    test::ImGuiHarness ui;
    struct Row {
        float scale;
        float sizes[12];
    };
    // The sizes are whole pixels but not multiples of the first row: slot 5 goes 11, 16, 21, not
    // 22. A new scale needs its own measured row.
    const Row rows[] = {
        {1.0f, {14, 14, 13, 13, 12, 11, 11, 13, 12, 11, 17, 25}},
        {1.5f, {21, 21, 19, 19, 18, 16, 16, 19, 18, 16, 25, 37}},
        {2.0f, {28, 28, 26, 26, 24, 21, 21, 26, 24, 21, 33, 50}},
    };
    // File names and symbols are checked only where the first candidates are installed; the sizes
    // must hold with any font.
    const bool dejaVu = fs::exists(regularFontCandidates()[0]) && fs::exists(boldFontCandidates()[0]) &&
                        fs::exists(monoFontCandidates()[0]);
    for (const Row& row : rows) {
        ui.setScale(row.scale);
        EXPECT_FLOAT_EQ(scale(), row.scale);
        EXPECT_FLOAT_EQ(px(10), 10 * row.scale);
        ImFont* const* fonts = slots();
        ASSERT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 12);
        EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0], regular12);  // the default font
        for (int i = 0; i < 12; ++i) {
            ASSERT_NE(fonts[i], nullptr);
            EXPECT_EQ(fonts[i]->FontSize, row.sizes[i]) << "slot " << i << " at " << row.scale;
        }
        if (dejaVu) {
            EXPECT_EQ(fontName(regular12).rfind("DejaVuSans.ttf", 0), 0u) << fontName(regular12);
            EXPECT_EQ(fontName(bold14).rfind("DejaVuSans-Bold.ttf", 0), 0u) << fontName(bold14);
            EXPECT_EQ(fontName(mono9).rfind("DejaVuSansMono.ttf", 0), 0u) << fontName(mono9);
            // The interface's symbols are in the atlas.
            for (ImWchar c : {0x00B0, 0x2014, 0x00B7, 0x2192, 0x00D7, 0x2022})
                EXPECT_NE(regular11->FindGlyphNoFallback(c), nullptr) << std::hex << c;
        }
        ui.frame([] { ImGui::TextUnformatted("x"); });
    }
}

TEST(KitTheme, StyleIsRebuiltNotAccumulated) {
    test::ImGuiHarness ui(ImVec2(200, 200), 1.5f);
    // A copy, because GetStyle returns a reference to the one live style that the next setScale
    // rewrites.
    const ImGuiStyle first = ImGui::GetStyle();
    ui.setScale(1.5f);
    const ImGuiStyle& second = ImGui::GetStyle();
    // The base padding of 12 times 1.5 is 18. Scaling the already scaled style again would give
    // 27.
    EXPECT_FLOAT_EQ(second.WindowPadding.x, 18);
    EXPECT_FLOAT_EQ(second.WindowRounding, 15);
    EXPECT_FLOAT_EQ(second.FramePadding.y, first.FramePadding.y);
    EXPECT_FLOAT_EQ(second.ItemSpacing.x, 12);
    EXPECT_FLOAT_EQ(second.GrabMinSize, first.GrabMinSize);
    EXPECT_EQ(second.Colors[ImGuiCol_Header].w, 0.3f);
    EXPECT_EQ(second.Colors[ImGuiCol_Text].x, textBright.x);
    EXPECT_EQ(second.Colors[compat::kColNavCursor].z, accent.z);
    // The packed colour has 8 bits per channel, so 0.5 comes back as about 128/255 = 0.502; the
    // tolerance covers that step.
    EXPECT_NEAR(ImGui::ColorConvertU32ToFloat4(color(accent, 0.5f)).w, 0.5f, 0.003f);
}

TEST(KitTheme, HugeOrBrokenScaleIsClamped) {
    test::ImGuiHarness ui(ImVec2(200, 200), 1000.0f);
    EXPECT_FLOAT_EQ(scale(), kMaxUiScale);
    const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    EXPECT_LE(atlas->TexWidth, 4096);
    EXPECT_LE(atlas->TexHeight, 4096);
    // NaN fails every ordered comparison, so a plain min/max clamp cannot be relied on; it must
    // end up as 1.0, while 0 goes to the lower limit.
    ui.setScale(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(scale(), 1.0f);
    ui.setScale(0.0f);
    EXPECT_FLOAT_EQ(scale(), kMinUiScale);
    ui.frame([] { ImGui::TextUnformatted("x"); });
}

TEST(KitTheme, FontFilesAreCheckedBeforeImGuiSeesThem) {
    test::ImGuiHarness ui(ImVec2(200, 200));
    const test::TempFolder folder;
    const std::string garbage = (folder / "garbage.ttf").string();
    const std::string empty = (folder / "empty.ttf").string();
    const std::string truncated = (folder / "truncated.ttf").string();
    test::writeFile(garbage, "this is not a font file at all, just text");
    test::writeFile(empty, "");
    // Without that font the file is not written, and its path simply acts as a second missing one.
    if (fs::exists(monoFontCandidates()[0]))  // a real font cut short: its tables point past the end
        test::writeFile(truncated, test::readFile(monoFontCandidates()[0]).substr(0, 4096));
    const std::vector<std::string> broken = {(folder / "missing.ttf").string(), garbage, empty, truncated,
                                             folder.path().string()};

    // Clearing frees the harness's fonts, so globals such as regular12 must not be used from here
    // on.
    ImGui::GetIO().Fonts->Clear();
    // No candidate is usable, so the built-in ProggyClean has to be returned instead of null.
    ImFont* fallback = loadFont(broken, 12);
    std::vector<std::string> thenMono = broken;
    thenMono.push_back(monoFontCandidates()[0]);
    // The good file comes last, so it is reached only if each broken one before it is skipped.
    ImFont* mono = loadFont(thenMono, 10);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);  // builds without a failed check
    EXPECT_GT(w * h, 0);
    ASSERT_NE(fallback, nullptr);
    // The 12 asked for becomes 14 pixels, the size regular12 has at scale 1.0.
    EXPECT_EQ(fallback->FontSize, 14);
    EXPECT_EQ(fontName(fallback).find("ProggyClean"), 0u) << fontName(fallback);
    if (fs::exists(monoFontCandidates()[0])) {
        EXPECT_EQ(fontName(mono).rfind("DejaVuSansMono.ttf", 0), 0u);
    }
}

}  // namespace
}  // namespace vexa::ui

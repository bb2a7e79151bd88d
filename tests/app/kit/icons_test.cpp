// The vector icons: every id draws, others draw nothing, and the placed icon
// reserves its box.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/kit/icons.h"
#include "app/kit/ui_theme.h"
#include "imgui_harness.h"

namespace vexa::ui {
namespace {

struct Drawn {
    int vertices = 0;
    ImVec2 min{1e9f, 1e9f}, max{-1e9f, -1e9f};
};

// Draws one icon alone into the host window's list and measures what it added.
Drawn drawAlone(test::ImGuiHarness& ui, int id, ImVec2 centre, float size) {
    Drawn d;
    ui.frame([&] {
        ImDrawList* list = ImGui::GetWindowDrawList();
        const int before = list->VtxBuffer.Size;
        drawIcon(list, IconId(id), IM_COL32_WHITE, centre, size);
        d.vertices = list->VtxBuffer.Size - before;
        for (int i = before; i < list->VtxBuffer.Size; ++i) {
            const ImVec2 p = list->VtxBuffer[i].pos;
            d.min = ImVec2(std::min(d.min.x, p.x), std::min(d.min.y, p.y));
            d.max = ImVec2(std::max(d.max.x, p.x), std::max(d.max.y, p.y));
        }
    });
    return d;
}

TEST(KitIcons, EveryIdDrawsInsideItsSquareAndOthersNothing) {
    test::ImGuiHarness ui(ImVec2(300, 300));
    const ImVec2 centre(150, 150);
    const float size = 40, r = 20;
    for (int id = -1; id <= kIconCount; ++id) {
        const Drawn d = drawAlone(ui, id, centre, size);
        if (id < 0 || id >= kIconCount) {
            EXPECT_EQ(d.vertices, 0) << id;
            continue;
        }
        EXPECT_GT(d.vertices, 0) << id;
        if (id == IconAddMedia) continue;             // its badge leaves the square, below
        const float slack = 2.0f + iconStroke(size);  // strokes and anti-aliasing fringe
        EXPECT_GE(d.min.x, centre.x - r - slack) << id;
        EXPECT_LE(d.max.x, centre.x + r + slack) << id;
        EXPECT_GE(d.min.y, centre.y - r - slack) << id;
        EXPECT_LE(d.max.y, centre.y + r + slack) << id;
    }
    // The add-media badge reaches 1.27 r to the right and 1.12 r below.
    const Drawn badge = drawAlone(ui, IconAddMedia, centre, size);
    EXPECT_NEAR(badge.max.x, centre.x + 1.27f * r, 1.5f);
    EXPECT_NEAR(badge.max.y, centre.y + 1.12f * r, 1.5f);
}

TEST(KitIcons, StrokeHelpGlyphAndPlacedBox) {
    EXPECT_FLOAT_EQ(iconStroke(8), 1.0f);
    EXPECT_FLOAT_EQ(iconStroke(20), 1.8f);

    test::ImGuiHarness ui(ImVec2(300, 300));
    ImVec2 small, large;
    ui.frame([&] {
        icon(IconHelp, textBright, 6);
        small = ImGui::GetItemRectSize();
        icon(IconHelp, textBright, 40);
        large = ImGui::GetItemRectSize();
    });
    EXPECT_FLOAT_EQ(small.x, 6);
    EXPECT_FLOAT_EQ(small.y, ImGui::GetFontSize());  // the font height is kept
    EXPECT_FLOAT_EQ(large.y, 40);
    EXPECT_EQ(ui.countText("?"), 2) << ui.allText();  // the help glyph is drawn as text
}

}  // namespace
}  // namespace vexa::ui

// The start screen: backdrop, logo, heading and the four cards.
#include <algorithm>
#include <cfloat>

#include "app/app.h"
#include "app/kit/icons.h"
#include "app/kit/imgui_compat.h"
#include "app/kit/ui_theme.h"
#include "app/kit/widgets.h"

namespace vexa {

using ui::px;

namespace {

const ImVec4 kHelpYellow{0.98f, 0.80f, 0.18f, 1.0f};

struct HomeCard {
    ui::IconId icon;
    const char* title;
    const char* description;
};

// The order is fixed: homeScreen picks the action by index, and card draws index 0 in the accent
// colour. The count of 4 is repeated in CardGrid, in the drawing loop and as the last index for
// the arrow keys.
constexpr HomeCard kCards[4] = {
    {ui::IconAddMedia, "New from Media",
     "Images, or videos — ordinary and 360°, mixed if you like. Runs the whole pipeline."},
    {ui::IconFolder, "Open Existing Project", "Reopen a VexaGrove project folder and pick up where it left off."},
    {ui::IconNodes, "Import COLMAP Data", "A sparse reconstruction with its images. Skips straight to training."},
    {ui::IconLayers, "Batch",
     "Queue several captures, or folders of COLMAP data. Each becomes its own project and runs unattended."},
};

ImVec2 plus(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }

ImU32 black(int alpha) { return IM_COL32(0, 0, 0, alpha); }

ImU32 white(int alpha) { return IM_COL32(255, 255, 255, alpha); }

// The background image cropped to the region's aspect, darkened towards the
// edges and the middle kept brighter.
void backdrop(const Texture& texture, ImVec2 min, ImVec2 max) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    // Painted first, so the region is still covered when there is no image to draw.
    list->AddRectFilled(min, max, ui::color(ui::windowBackground));
    if (texture.descriptor == VK_NULL_HANDLE || texture.width <= 0 || texture.height <= 0) return;
    // The height is at least 1 because it divides in the aspect ratio below.
    const float width = max.x - min.x, height = std::max(max.y - min.y, 1.0f);
    const float a = static_cast<float>(texture.width) / static_cast<float>(texture.height);
    const float r = width / height;
    ImVec2 uv0(0, 0), uv1(1, 1);
    // The image keeps its full extent on one axis and is cut equally at both ends of the other. An
    // image of aspect 2 in a square region has r / a = 0.5 and shows u from 0.25 to 0.75.
    if (a > r) {
        uv0.x = 0.5f - (r / a) / 2;
        uv1.x = 0.5f + (r / a) / 2;
    } else {
        uv0.y = 0.5f - (a / r) / 2;
        uv1.y = 0.5f + (a / r) / 2;
    }
    list->AddImage(ui::compat::toTextureId(texture.descriptor), min, max, uv0, uv1);
    const float middle = min.y + height / 2;
    // Both gradients have alpha 66 at the middle line, so the halves meet without a visible step.
    list->AddRectFilledMultiColor(min, ImVec2(max.x, middle), black(122), black(122), black(66), black(66));
    list->AddRectFilledMultiColor(ImVec2(min.x, middle), max, black(66), black(66), black(143), black(143));
    const ImVec2 centre((min.x + max.x) / 2, middle);
    // Nested discs add up to a shade with a soft edge: the largest has alpha 2, the smallest alpha
    // 10, and the centre lies under all twelve.
    for (int n = 12; n >= 1; --n) {
        const int alpha = static_cast<int>((1.0f - n / 13.0f) * 9 + 2);
        list->AddCircleFilled(centre, n * px(620) / 12, black(alpha), 64);
    }
}

void logo(const Texture& texture, ImVec2 min, float size) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The shadow is six stacked rectangles, px(6) lower than the mark and reaching px(18) down to
    // px(3) beyond it. They overlap most near the mark, so the shadow fades outwards.
    for (int i = 6; i >= 1; --i) {
        const float grow = px(3) * i;
        list->AddRectFilled(ImVec2(min.x - grow, min.y + px(6) - grow),
                            ImVec2(min.x + size + grow, min.y + px(6) + size + grow), black(12), px(20) + grow);
    }
    if (texture.descriptor != VK_NULL_HANDLE)
        list->AddImage(ui::compat::toTextureId(texture.descriptor), min, ImVec2(min.x + size, min.y + size));
}

// Measures with the given font at its own size, so the font need not be pushed; the height covers
// all wrapped lines.
float wrappedHeight(ImFont* font, const char* text, float width) {
    return font->CalcTextSizeA(font->FontSize, FLT_MAX, width, text).y;
}

// Where a card's description starts: under its title, which may wrap.
float descriptionTop(const HomeCard& c, float width) {
    // A title of one line puts the description at px(66), px(21) below the title's top; each
    // further line adds one font size. The px(28) is the side margin of px(14) taken twice.
    return px(45) + wrappedHeight(ui::bold12, c.title, width - px(28)) + px(21) - ui::bold12->FontSize;
}

// Must use the same offsets and wrap width as card, or the text would run out of the card's bottom
// edge.
float cardHeight(const HomeCard& c, float width) {
    return descriptionTop(c, width) + wrappedHeight(ui::regular11, c.description, width - px(28)) + px(16);
}

// One card; true when it was clicked.
bool card(int index, bool selected, ImVec2 min, ImVec2 size) {
    const HomeCard& c = kCards[index];
    // The cards share the button name "##card", so the index is what tells their ids apart.
    ImGui::PushID(index);
    ImGui::SetCursorScreenPos(min);
    const bool clicked = ImGui::InvisibleButton("##card", size);
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::PopID();

    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 max = plus(min, size);
    // A hovered or selected card has a weaker black fill, which lets more of the backdrop through.
    list->AddRectFilled(min, max, black(hovered || selected ? 0x57 : 0x80), px(10));
    if (index == 0)
        list->AddRect(min, max, ui::color(ui::accent, 0.55f), px(10), 0, px(1.5f));
    else
        list->AddRect(min, max, white(0x24), px(10), 0, px(1));
    // The ring lies px(3) outside the card, and its radius of px(13) is the card's px(10) plus
    // that distance, so the corners stay parallel.
    if (selected)
        list->AddRect(ImVec2(min.x - px(3), min.y - px(3)), ImVec2(max.x + px(3), max.y + px(3)), ui::color(ui::accent),
                      px(13), 0, px(2));
    ui::drawIcon(list, c.icon, index == 0 ? ui::color(ui::accent) : white(0xbf), plus(min, ImVec2(px(25), px(26))),
                 px(20));
    const float wrap = size.x - px(28);
    list->AddText(ui::bold12, ui::bold12->FontSize, plus(min, ImVec2(px(14), px(45))), white(255), c.title, nullptr,
                  wrap);
    list->AddText(ui::regular11, ui::regular11->FontSize, plus(min, ImVec2(px(14), descriptionTop(c, size.x))),
                  white(0xb3), c.description, nullptr, wrap);
    return clicked;
}

// The layout of the cards for a row width: four in a row when each is wide
// enough for its title, else two, else one; every card as tall as the
// tallest one's text needs.
struct CardGrid {
    int columns = 4;
    float width = 0;
    float height = 0;
    float rowWidth = 0;
    // Rounds up: 4, 2 and 1 columns give 1, 2 and 4 rows.
    int rows() const { return (4 + columns - 1) / columns; }
    float blockHeight(float gap) const { return rows() * height + (rows() - 1) * gap; }
};

CardGrid cardGrid(float rowWidth, float gap) {
    CardGrid grid;
    grid.rowWidth = rowWidth;
    // At a scale of 1 with a gap of 12, a row of 940 gives four cards of 226. A row of 600 would
    // give 141, below the minimum of 150, so it falls to two cards of 294.
    for (grid.columns = 4; grid.columns > 1; grid.columns /= 2) {
        grid.width = (rowWidth - (grid.columns - 1) * gap) / grid.columns;
        if (grid.width >= px(150)) break;
    }
    // Needed for a single column: the loop ends on reaching 1 without computing a width for it.
    grid.width = (rowWidth - (grid.columns - 1) * gap) / grid.columns;
    grid.height = px(130);
    for (const HomeCard& c : kCards) grid.height = std::max(grid.height, cardHeight(c, grid.width));
    return grid;
}

}  // namespace

// Draws the whole screen and handles its input on each call. Keys and clicks only record an index
// in `activated`; the matching action starts at the very end, once everything has been drawn.
void App::homeScreen() {
    // The backdrop fills the window; the content scrolls when the window is
    // too small for it.
    backdrop(host.homeBackground(), ImGui::GetWindowPos(), plus(ImGui::GetWindowPos(), ImGui::GetWindowSize()));
    // The cursor moves with the scroll position, so what is placed from here scrolls, while the
    // backdrop used the window's own rectangle and stays put.
    const ImVec2 regionMin = ImGui::GetCursorScreenPos();
    const ImVec2 regionSize(ImGui::GetContentRegionAvail().x, ImGui::GetWindowHeight());

    const float gap = px(12);
    const CardGrid grid = cardGrid(std::min(px(940), regionSize.x - px(60)), gap);
    const float logoSize = px(84);
    // Serves only to centre the content vertically: the cards are then placed from the cursor left
    // by the headings. A change to the spacing below should be carried over here.
    const float block = logoSize + px(10) + px(30) + px(20) + px(26) + grid.blockHeight(gap) + px(26);
    // For a window 900 high and 700 of content the top margin is 100. Content of 1000 would give
    // -50, so the margin stays at px(30) and the rest is reached by scrolling.
    const float top = regionMin.y + std::max((regionSize.y - (block + px(20))) / 2, px(30));

    logo(host.appMark(), ImVec2(regionMin.x + (regionSize.x - logoSize) / 2, top), logoSize);
    ImGui::SetCursorScreenPos(ImVec2(regionMin.x, top + logoSize + px(10)));
    ui::centredText("Create a Gaussian Splat", ImVec4(1, 1, 1, 1), ui::regular21, regionMin.x, regionSize.x);
    ImGui::SetCursorScreenPos(ImVec2(regionMin.x, ImGui::GetCursorScreenPos().y + px(2)));
    ui::centredText("Start from media, reopen a project, or bring your own reconstruction.", ImVec4(1, 1, 1, 0.75f),
                    ui::regular12, regionMin.x, regionSize.x);

    int activated = -1;
    // With any popup open the keys belong to it and must not move the selection or start a card
    // behind it.
    if (!ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) {
        using ui::compat::Key;
        // The arrows step through the cards in index order and stop at the ends; with two columns,
        // Right on the second card goes to the first card of the next row.
        if (ui::compat::keyPressed(Key::LeftArrow)) homeSelection = std::max(0, homeSelection - 1);
        if (ui::compat::keyPressed(Key::RightArrow)) homeSelection = std::min(3, homeSelection + 1);
        if (ui::compat::keyPressed(Key::Enter) || ui::compat::keyPressed(Key::Space)) activated = homeSelection;
    }

    const float cardsTop = ImGui::GetCursorScreenPos().y + px(24);
    const float left = regionMin.x + (regionSize.x - grid.rowWidth) / 2;
    for (int i = 0; i < 4; ++i) {
        // With two columns, card 3 lands in column 1 of row 1.
        const ImVec2 at(left + (i % grid.columns) * (grid.width + gap),
                        cardsTop + (i / grid.columns) * (grid.height + gap));
        // A click overwrites a card chosen by key in the same frame.
        if (card(i, i == homeSelection, at, ImVec2(grid.width, grid.height))) activated = i;
    }
    const float cardsBottom = cardsTop + grid.blockHeight(gap);

    const char* hint = "Or drop a folder or video anywhere in this window.";
    ImGui::PushFont(ui::regular11);
    // Measured with the hint's font pushed. The gap and the icon with its padding are added, so
    // that text and icon are centred as one line.
    const float lineWidth = ImGui::CalcTextSize(hint).x + px(10) + px(17) + 2 * px(3);
    ImGui::SetCursorScreenPos(ImVec2(regionMin.x + (regionSize.x - lineWidth) / 2, cardsBottom + px(26)));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 0.6f));
    ImGui::TextUnformatted(hint);
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::SameLine(0, px(10));
    if (ui::iconButton("##help", ui::IconHelp, kHelpYellow, "About VexaGrove, tips and credits", px(17)))
        dialogs.showAbout = true;
    ImGui::Dummy(ImVec2(0, px(20)));  // the scroll range ends a little below the hint

    if (activated < 0) return;
    // The arrow keys continue from a clicked card too.
    homeSelection = activated;
    switch (activated) {
    case 0: newFromMedia(); break;
    case 1: openExistingProject(); break;
    case 2: importColmap(); break;
    default: openBatch(); break;
    }
}

}  // namespace vexa

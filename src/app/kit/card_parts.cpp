/*
 * Lays out parts of a stage card at the current ImGui cursor, measuring the available width anew
 * on each call. Nothing is kept between frames: the drawer's open flag belongs to the caller. The
 * header consists of ordinary text items, whereas the drawer's label and the statistics are
 * painted on the draw list. Painting there does not advance the cursor, so an invisible button or
 * a dummy reserves the space.
 */
#include "app/kit/card_parts.h"

#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

#include "app/kit/icons.h"
#include "app/kit/ui_theme.h"
#include "app/kit/widgets.h"

namespace vexa {

namespace {

using ui::px;

// An idle card falls to the default, as would a value outside the enumeration.
ImVec4 subtitleColour(ui::CardState cardState) {
    switch (cardState) {
    case ui::CardState::Running: return ui::textBright;
    case ui::CardState::Done: return ui::green;
    case ui::CardState::Failed: return ui::red;
    case ui::CardState::Warning: return ui::orange;
    default: return ui::textDim;
    }
}

}  // namespace

void stageCardHeader(int step, const char* title, const std::string& subtitle, ui::CardState cardState,
                     const ImVec4& accent) {
    ui::stepBadge(step, cardState, accent);
    ImGui::SameLine(0, px(9));
    // Title and subtitle wrap short of the card's button. Where a word of the
    // title does not fit there, they take the card's width and the button,
    // placed on the header's last line, gets a line of its own under them.
    const float x = ImGui::GetCursorPosX();
    const float right = ImGui::GetWindowContentRegionMax().x;
    ImGui::PushFont(ui::bold12);
    // The px(70) is kept for the button. At a scale of 1, with x at 40 and the right edge at 260,
    // the title has 150 beside it; a word 160 wide does not fit, so the title gets the full 220.
    const bool beside = ui::widestWord(title) <= right - px(70) - x;
    const float width = std::max(beside ? right - px(70) - x : right - x, 1.0f);
    const std::vector<std::string> lines = ui::wrapWords(title, width);
    ImGui::PopFont();
    // The group keeps the subtitle aligned under the title instead of returning to the left edge
    // below the badge.
    ImGui::BeginGroup();
    // The same lines joined twice: `block` with line breaks for drawing, `shown` with spaces for
    // comparison with the title.
    std::string block, shown;
    for (const std::string& line : lines) {
        block += (block.empty() ? "" : "\n") + line;
        shown += (shown.empty() ? "" : " ") + line;
    }
    ui::textIn(block, ui::textBright, ui::bold12);
    // A difference means that wrapping altered the text, for instance by cutting it short, so the
    // full title is offered on hover.
    if (shown != title && ImGui::IsItemHovered()) ui::tooltip(title);
    ImGui::PushTextWrapPos(x + width);
    ui::textIn(subtitle, subtitleColour(cardState), ui::regular10);
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    // Reserves the button's own line: one line of its text plus px(2) above and below.
    if (!beside) ImGui::Dummy(ImVec2(0, ui::regular11->FontSize + 2 * px(2)));
}

bool settingsDrawer(bool& open) {
    ImGui::Spacing();
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float avail = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The divider runs px(11) past the content on both sides.
    list->AddLine(ImVec2(pos.x - px(11), pos.y), ImVec2(pos.x + avail + px(11), pos.y), IM_COL32(255, 255, 255, 14));
    ImGui::Dummy(ImVec2(0, px(3)));
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // Toggled before the chevron is drawn, so the icon and the returned value already reflect a
    // click in this frame. The id is fixed, so two drawers in one window need different id scopes.
    if (ImGui::InvisibleButton("##drawer", ImVec2(avail, px(18)))) open = !open;
    ui::drawIcon(list, open ? ui::IconChevronDown : ui::IconChevronRight, ui::color(ui::textDim),
                 ImVec2(p.x + px(4), p.y + px(9)), px(8));
    list->AddText(ui::regular11, ui::regular11->FontSize,
                  ImVec2(p.x + px(13), p.y + px(9) - ui::regular11->FontSize * 0.5f), ui::color(ui::textDim),
                  "Settings");
    if (open) ImGui::Dummy(ImVec2(0, px(2)));
    return open;
}

void statsRow(const std::vector<std::pair<std::string, std::string>>& entries) {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const float rowHeight = px(36);
    const auto valueWidth = [](const std::string& value) {
        return ui::bold11->CalcTextSizeA(ui::bold11->FontSize, FLT_MAX, 0, value.c_str()).x;
    };
    const auto labelWidth = [](const std::string& label) {
        return ui::regular9->CalcTextSizeA(ui::regular9->FontSize, FLT_MAX, 0, label.c_str()).x;
    };
    // As many columns a row as the widest entry fits in; the rest go on
    // further rows.
    float widest = 0;
    for (const auto& [label, value] : entries) widest = std::max({widest, valueWidth(value), labelWidth(label)});
    // At least one column even without entries, as the width is divided by it.
    size_t columns = std::max<size_t>(entries.size(), 1);
    while (columns > 1 && w / float(columns) < widest + px(8)) --columns;
    // Rounded up, so five entries in four columns take two rows; an empty list still gets one
    // blank row.
    const size_t rows = std::max<size_t>((entries.size() + columns - 1) / columns, 1);
    const float h = rowHeight * float(rows);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(pos, ImVec2(pos.x + w, pos.y + h), IM_COL32(255, 255, 255, 12), px(6));
    const float cw = w / float(columns);
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t column = i % columns;
        const float top = pos.y + float(i / columns) * rowHeight;
        const float centre = pos.x + (float(column) + 0.5f) * cw;
        const std::string& label = entries[i].first;
        const std::string& value = entries[i].second;
        list->AddText(ui::bold11, ui::bold11->FontSize, ImVec2(centre - valueWidth(value) * 0.5f, top + px(4)),
                      ui::color(ui::textBright), value.c_str(), value.c_str() + value.size());
        list->AddText(ui::regular9, ui::regular9->FontSize, ImVec2(centre - labelWidth(label) * 0.5f, top + px(20)),
                      ui::color(ui::textDim), label.c_str(), label.c_str() + label.size());
        // Separators stand at the left edge of each column but the first, so a last row that is
        // not full has none after its final entry.
        if (column >= 1) {
            const float x = pos.x + float(column) * cw;
            list->AddLine(ImVec2(x, top + px(7)), ImVec2(x, top + rowHeight - px(7)), IM_COL32(255, 255, 255, 30));
        }
    }
    // Takes up the painted strip's area in the layout, so that the next item starts below it.
    ImGui::Dummy(ImVec2(w, h));
}

}  // namespace vexa

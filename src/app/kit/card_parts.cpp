#include "app/kit/card_parts.h"

#include <algorithm>
#include <cfloat>

#include "app/kit/icons.h"
#include "app/kit/ui_theme.h"
#include "app/kit/widgets.h"

namespace vexa {

namespace {

using ui::px;

ImVec4 subtitleColour(ui::CardState cardState) {
    switch (cardState) {
    case ui::CardState::Running: return ui::textBright;
    case ui::CardState::Done: return ui::green;
    case ui::CardState::Failed: return ui::red;
    default: return ui::textDim;
    }
}

}  // namespace

void stageCardHeader(int step, const char* title, const std::string& subtitle, ui::CardState cardState,
                     const ImVec4& accent) {
    ui::stepBadge(step, cardState, accent);
    ImGui::SameLine(0, px(9));
    ImGui::BeginGroup();
    // Title and subtitle wrap short of the card's button.
    ImGui::PushTextWrapPos(std::max(ImGui::GetWindowContentRegionMax().x - px(70), ImGui::GetCursorPosX() + px(40)));
    ui::textIn(title, ui::textBright, ui::bold12);
    ui::textIn(subtitle, subtitleColour(cardState), ui::regular10);
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
}

bool settingsDrawer(bool& open) {
    ImGui::Spacing();
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float avail = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddLine(ImVec2(pos.x - px(11), pos.y), ImVec2(pos.x + avail + px(11), pos.y), IM_COL32(255, 255, 255, 14));
    ImGui::Dummy(ImVec2(0, px(3)));
    const ImVec2 p = ImGui::GetCursorScreenPos();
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
    const float h = px(36);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(pos, ImVec2(pos.x + w, pos.y + h), IM_COL32(255, 255, 255, 12), px(6));
    const float cw = entries.empty() ? w : w / float(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const float centre = pos.x + (float(i) + 0.5f) * cw;
        const std::string& label = entries[i].first;
        const std::string& value = entries[i].second;
        const float vw = ui::bold11->CalcTextSizeA(ui::bold11->FontSize, FLT_MAX, 0, value.c_str()).x;
        list->AddText(ui::bold11, ui::bold11->FontSize, ImVec2(centre - vw * 0.5f, pos.y + px(4)),
                      ui::color(ui::textBright), value.c_str(), value.c_str() + value.size());
        const float lw = ui::regular9->CalcTextSizeA(ui::regular9->FontSize, FLT_MAX, 0, label.c_str()).x;
        list->AddText(ui::regular9, ui::regular9->FontSize, ImVec2(centre - lw * 0.5f, pos.y + px(20)),
                      ui::color(ui::textDim), label.c_str(), label.c_str() + label.size());
        if (i >= 1) {
            const float x = pos.x + float(i) * cw;
            list->AddLine(ImVec2(x, pos.y + px(7)), ImVec2(x, pos.y + h - px(7)), IM_COL32(255, 255, 255, 30));
        }
    }
    ImGui::Dummy(ImVec2(w, h));
}

}  // namespace vexa

#include "app/kit/dialog_pieces.h"

#include <algorithm>
#include <cfloat>
#include <filesystem>

#include "app/kit/imgui_compat.h"
#include "app/kit/ui_theme.h"
#include "app/kit/widgets.h"

namespace vexa {

namespace {

// Opens popup `id` when asked and it is not open yet.
void openWhen(const char* id, bool openNow) {
    if (openNow && !ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
}

}  // namespace

using ui::px;

void dialogHeading(const char* text) {
    ImGui::Spacing();
    ImGui::PushFont(ui::bold9);
    ImGui::PushStyleColor(ImGuiCol_Text, ui::textDim);
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void dialogBullet(const char* text) {
    ImGui::PushFont(ui::regular11);
    ImGui::PushStyleColor(ImGuiCol_Text, ui::textDim);
    ImGui::TextUnformatted("•");
    ImGui::PopStyleColor();
    ImGui::SameLine(0, px(6));
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopFont();
}

void dialogParagraph(const char* text) {
    ImGui::PushFont(ui::regular11);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopFont();
}

void dialogRow(const char* name, const char* description) {
    ImGui::PushFont(ui::mono11);
    ImGui::TextUnformatted(name);
    ImGui::PopFont();
    ImGui::SameLine(0, px(10));
    ImGui::PushFont(ui::regular11);
    ImGui::PushStyleColor(ImGuiCol_Text, ui::textDim);
    ImGui::TextUnformatted(description);
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

bool dialogDoneButton(float width) {
    const float height = 2 * px(5) + ui::bold12->FontSize;
    const float lastBottom = ImGui::GetCursorPosY();
    const float windowBottom = ImGui::GetWindowHeight();
    ImGui::SetCursorPos(ImVec2(ImGui::GetWindowWidth() - px(20) - width,
                               lastBottom + std::max(0.0f, (windowBottom - lastBottom - height) * 0.5f)));
    return ui::button("Done", ui::ButtonPrimary, ImVec2(width, 0));
}

bool beginDialog(const char* id, bool openNow, bool fixed, ImVec2 size) {
    openWhen(id, openNow);
    const ImGuiViewport* view = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(view->WorkPos.x + view->WorkSize.x * 0.5f, view->WorkPos.y + view->WorkSize.y * 0.5f),
                            ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (size.x > 0) size.x = std::min(size.x, view->WorkSize.x * 0.94f);
    if (size.y > 0) size.y = std::min(size.y, view->WorkSize.y * 0.92f);
    ImGui::SetNextWindowSize(size, ImGuiCond_Appearing);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(px(18), px(20)));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(px(7), px(8)));
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar;
    if (fixed) flags |= ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    const bool open = ImGui::BeginPopupModal(id, nullptr, flags);
    ImGui::PopStyleVar(2);
    return open;
}

bool beginTitledBox(const char* id, bool openNow, float minWidth, float maxWidth) {
    openWhen(id, openNow);
    const ImGuiViewport* view = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(view->WorkPos.x + view->WorkSize.x * 0.5f, view->WorkPos.y + view->WorkSize.y * 0.5f),
                            ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(px(minWidth), 0), ImVec2(px(maxWidth), FLT_MAX));
    return ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

void boxText(const std::string& text, float maxWidth) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + px(maxWidth) - 2 * ImGui::GetStyle().WindowPadding.x);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopTextWrapPos();
}

std::string lastComponent(const std::string& path) {
    std::filesystem::path p(path);
    if (!p.has_filename()) p = p.parent_path();
    return p.filename().string();
}

bool dialogEscape() {
    return ui::compat::keyPressed(ui::compat::Key::Escape, false) &&
           !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
}

}  // namespace vexa

#include "app/kit/dialog_pieces.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <vector>

#include <imgui_internal.h>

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

namespace {

// What a modal was last laid out for, by popup id.
struct DialogPlacement {
    float scale = 0;
    ImVec2 work;
};
std::unordered_map<ImGuiID, DialogPlacement> dialogPlacements;

// A move asked for by keepUnderPointer, by popup window id.
std::unordered_map<ImGuiID, ImVec2> dialogShifts;

// The pointer's place when an item was used, and relative to the item's
// centre in design pixels.
struct PointerAnchor {
    ImGuiID window = 0;
    float scale = 0;
    ImVec2 pointer;
    ImVec2 offset;
    int frame = 0;  // when it was taken
    ImVec2 size;    // the modal's size on the last frame
};
std::optional<PointerAnchor> pointerAnchor;

// A dialog body as last drawn: its content's height, its top and height in
// the modal's content, its child window (none on the frame it is first
// measured, in the modal itself), and a lower height keepUnderPointer asked
// for at one scale, so that the body can scroll an item up to the pointer.
struct BodyLayout {
    float content = 0;
    float top = 0;
    float height = 0;
    ImGuiID child = 0;
    float limit = 0;
    float limitScale = 0;
};
std::unordered_map<ImGuiID, BodyLayout> bodyLayouts;
std::vector<ImGuiID> bodyStack;

BodyLayout* bodyOf(const ImGuiWindow* child) {
    for (auto& [key, layout] : bodyLayouts)
        if (layout.child == child->ID) return &layout;
    return nullptr;
}

ImVec2 workLimit() {
    const ImGuiViewport* view = ImGui::GetMainViewport();
    return ImVec2(view->WorkSize.x * 0.94f, view->WorkSize.y * 0.92f);
}

// `pos` moved so that a window of `size` lies inside the work area (its top
// left corner wins when it cannot).
ImVec2 insideWork(ImVec2 pos, ImVec2 size) {
    const ImGuiViewport* view = ImGui::GetMainViewport();
    pos.x = std::max(view->WorkPos.x, std::min(pos.x, view->WorkPos.x + view->WorkSize.x - size.x));
    pos.y = std::max(view->WorkPos.y, std::min(pos.y, view->WorkPos.y + view->WorkSize.y - size.y));
    return pos;
}

// Places the modal `id` before it begins: centred when it appears, and again
// when the text size or the window changed since the last frame (then also
// sized anew); kept inside the work area, and moved as keepUnderPointer asked.
// `size` is the wanted size, 0 on an axis sized to the content.
void placeDialog(const char* id, ImVec2 size) {
    const ImGuiViewport* view = ImGui::GetMainViewport();
    const ImVec2 centre(view->WorkPos.x + view->WorkSize.x * 0.5f, view->WorkPos.y + view->WorkSize.y * 0.5f);
    const ImVec2 limit = workLimit();
    if (size.x > 0) size.x = std::min(size.x, limit.x);
    if (size.y > 0) size.y = std::min(size.y, limit.y);
    ImGui::SetNextWindowSizeConstraints(ImVec2(size.x > 0 ? size.x : 0, 0),
                                        ImVec2(size.x > 0 ? size.x : limit.x, size.y > 0 ? size.y : limit.y));

    DialogPlacement& placement = dialogPlacements[ImGui::GetID(id)];
    const bool changed =
        placement.scale != ui::scale() || placement.work.x != view->WorkSize.x || placement.work.y != view->WorkSize.y;
    placement = {ui::scale(), view->WorkSize};
    ImGuiWindow* window = ImGui::FindWindowByName(id);
    if (!window || !window->WasActive || changed) {
        if (window && !window->WasActive) dialogShifts.erase(window->ID);  // asked for before it closed
        ImGui::SetNextWindowSize(size, changed ? ImGuiCond_Always : ImGuiCond_Appearing);
        ImGui::SetNextWindowPos(centre, changed ? ImGuiCond_Always : ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
        return;
    }
    ImVec2 pos = window->Pos;
    const auto shift = dialogShifts.find(window->ID);
    if (shift != dialogShifts.end()) {
        pos = ImVec2(pos.x + shift->second.x, pos.y + shift->second.y);
        dialogShifts.erase(shift);
    }
    pos = insideWork(pos, window->Size);
    if (pos.x != window->Pos.x || pos.y != window->Pos.y) ImGui::SetNextWindowPos(pos);
}

}  // namespace

bool beginDialog(const char* id, bool openNow, bool fixed, ImVec2 size) {
    openWhen(id, openNow);
    if (!ImGui::IsPopupOpen(id)) return false;
    placeDialog(id, size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(px(18), px(20)));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(px(7), px(8)));
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar;
    if (fixed) flags |= ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    if (size.y <= 0) flags |= ImGuiWindowFlags_AlwaysAutoResize;
    const bool open = ImGui::BeginPopupModal(id, nullptr, flags);
    ImGui::PopStyleVar(2);
    return open;
}

bool beginTitledBox(const char* id, bool openNow, float minWidth, float maxWidth) {
    openWhen(id, openNow);
    if (!ImGui::IsPopupOpen(id)) return false;
    const float widest = std::min(px(maxWidth), workLimit().x);
    placeDialog(id, ImVec2(0, 0));
    ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(px(minWidth), widest), 0), ImVec2(widest, workLimit().y));
    return ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

void beginDialogBody(const char* id) {
    const ImGuiWindow* modal = ImGui::GetCurrentWindow();
    const ImGuiID key = ImGui::GetID(id);
    const float top = ImGui::GetCursorPosY();
    bodyStack.push_back(key);
    const auto found = bodyLayouts.find(key);
    if (found == bodyLayouts.end() || ImGui::IsWindowAppearing()) {
        // Measured in the modal itself as it appears, so that the modal's
        // first size fits the content.
        bodyLayouts[key] = BodyLayout{0, top, 0};
        return;
    }
    BodyLayout& layout = found->second;
    // What the modal held below the body on the last frame: spacing and the footer.
    const float below = std::max(0.0f, modal->WindowPadding.y + modal->ContentSize.y - (layout.top + layout.height));
    float height = std::min(layout.content, workLimit().y - top - below - modal->WindowPadding.y);
    if (layout.limitScale == ui::scale()) height = std::min(height, layout.limit);
    layout.top = top;
    layout.height = std::max(1.0f, height);
    // Just measured: the child's own measure and scroll are those it had
    // when the dialog was last open.
    if (layout.child == 0) ImGui::SetNextWindowContentSize(ImVec2(0, layout.content));
    ImGui::BeginChild(id, ImVec2(0, layout.height), false);
    layout.child = ImGui::GetCurrentWindow()->ID;
}

void endDialogBody() {
    IM_ASSERT(!bodyStack.empty() && "endDialogBody without beginDialogBody");
    if (bodyStack.empty()) return;
    BodyLayout& layout = bodyLayouts[bodyStack.back()];
    bodyStack.pop_back();
    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    const bool child = window->ID == layout.child;
    // A body that laid nothing out keeps the height it had; rounded up, as the
    // child shows a scrollbar for a fraction of a pixel.
    const float start = child ? window->DC.CursorStartPos.y : window->Pos.y - window->Scroll.y + layout.top;
    if (!window->SkipItems) layout.content = std::ceil(window->DC.CursorMaxPos.y - start);
    if (!child) {
        layout.height = layout.content;
        return;
    }
    ImGui::EndChild();
}

namespace {

// Along one axis, the move closest to `wanted` of a modal at `pos` of `size`
// that keeps it inside the work area, and between `lo` and `hi` too when
// both allow one.
float modalMove(float wanted, float pos, float size, float workPos, float workSize, float lo = -FLT_MAX,
                float hi = FLT_MAX) {
    const auto within = [](float v, float low, float high) { return std::max(low, std::min(v, high)); };
    const float low = workPos - pos, high = workPos + workSize - pos - size;
    if (std::max(low, lo) <= std::min(high, hi)) return within(wanted, std::max(low, lo), std::min(high, hi));
    return within(wanted, low, high);
}

// Puts the last item `move` further, in `window`: the modal moves as far as
// the work area lets it, and a dialog body scrolls for the rest, moving the
// modal no further than keeps the item inside the body's visible part, and
// lowered when the item must go further up than it can scroll.
void moveLastItem(ImGuiWindow* window, ImVec2 move) {
    const ImGuiWindow* root = window->RootWindow;
    const ImGuiViewport* view = ImGui::GetMainViewport();
    BodyLayout* body = bodyOf(window);
    ImVec2 shift(modalMove(move.x, root->Pos.x, root->Size.x, view->WorkPos.x, view->WorkSize.x), 0);
    if (body)
        shift.y = modalMove(move.y, root->Pos.y, root->Size.y, view->WorkPos.y, view->WorkSize.y,
                            ImGui::GetItemRectMax().y + move.y - window->InnerClipRect.Max.y,
                            ImGui::GetItemRectMin().y + move.y - window->InnerClipRect.Min.y);
    else
        shift.y = modalMove(move.y, root->Pos.y, root->Size.y, view->WorkPos.y, view->WorkSize.y);
    dialogShifts[root->ID] = shift;
    const float unmoved = move.y - shift.y;
    if (!body || std::fabs(unmoved) < 0.5f) return;
    const float shortBy = -unmoved - (window->ScrollMax.y - window->Scroll.y);
    if (shortBy > 0.5f) {
        body->limit = window->Size.y - shortBy;
        body->limitScale = ui::scale();
    }
    ImGui::SetScrollY(window, window->Scroll.y - unmoved);
}

}  // namespace

void keepUnderPointer(bool used) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImGuiWindow* root = window->RootWindow;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const ImVec2 centre = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()).GetCenter();
    if (used) {
        if (!ImGui::IsMousePosValid(&mouse)) return;
        pointerAnchor = PointerAnchor{root->ID,
                                      ui::scale(),
                                      mouse,
                                      ImVec2((mouse.x - centre.x) / ui::scale(), (mouse.y - centre.y) / ui::scale()),
                                      ImGui::GetFrameCount(),
                                      root->Size};
        return;
    }
    // The rebuild comes within a frame or two, and the modal takes a few more
    // to settle at its new size; a use that changed no scale (a size at its
    // limit) is forgotten rather than applied to a later change.
    const int age = pointerAnchor ? ImGui::GetFrameCount() - pointerAnchor->frame : 0;
    if (age < 0 || age > 12) pointerAnchor.reset();  // old, or from another interface context
    if (!pointerAnchor || pointerAnchor->window != root->ID || pointerAnchor->scale == ui::scale()) return;
    const bool settled = root->Size.x == pointerAnchor->size.x && root->Size.y == pointerAnchor->size.y;
    pointerAnchor->size = root->Size;
    if (!settled) return;
    const ImVec2 wanted(centre.x + px(pointerAnchor->offset.x), centre.y + px(pointerAnchor->offset.y));
    const ImVec2 move(pointerAnchor->pointer.x - wanted.x, pointerAnchor->pointer.y - wanted.y);
    if (std::fabs(move.x) >= 0.5f || std::fabs(move.y) >= 0.5f) moveLastItem(window, move);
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

// The console under the viewport: a header with hide, "Follow" and "Clear",
// and the program log as timed rows, coloured by level and wrapped.
#include "app/workspace/console.h"

#include <algorithm>
#include <cfloat>
#include <ctime>

#include <imgui.h>

#include "app/kit/icons.h"
#include "app/kit/imgui_compat.h"
#include "app/kit/ui_theme.h"
#include "app/kit/widgets.h"
#include "app/workspace/workspace_state.h"
#include "base/log_store.h"

namespace vexa {

namespace {

using ui::px;

ImVec4 levelColour(int level) {
    if (level == LogLevel::Error) return ui::red;
    if (level == LogLevel::Warning) return ui::orange;
    return ui::textBright;
}

std::string clockText(time_t time) {
    std::tm local{};
    localtime_r(&time, &local);
    char text[16];
    if (std::strftime(text, sizeof text, "%H:%M:%S", &local) == 0) return "";
    return text;
}

// The rows of the log inside "##lines": only those in the visible scroll range
// are drawn; every row's wrapped height is kept by sequence number.
void consoleLines(ConsoleState& console, LogStore& log) {
    const std::vector<LogEntry> entries = log.snapshot();
    ImFont* mono9 = ui::mono9;
    ImFont* mono10 = ui::mono10;
    const float avail = ImGui::GetContentRegionAvail().x;
    const float clockWidth = mono9->CalcTextSizeA(mono9->FontSize, FLT_MAX, 0, "00:00:00").x + px(8);
    // In a narrow console the times give their room to the text.
    const bool clocks = avail - clockWidth >= px(120);
    const float timeWidth = clocks ? clockWidth : 0.0f;
    const float wrap = std::max(avail - timeWidth, std::min(px(80), avail));
    refreshConsoleCache(console.rowHeights, console.wrapWidth, wrap, entries.size());

    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 windowPos = ImGui::GetWindowPos();
    const float scrollY = ImGui::GetScrollY();
    const float windowHeight = ImGui::GetWindowHeight();
    const float x = ImGui::GetCursorPosX();
    float y = ImGui::GetCursorPosY();
    const float lowered = mono10->Ascent - mono9->Ascent;
    for (const LogEntry& entry : entries) {
        const char* begin = entry.text.c_str();
        const char* end = begin + entry.text.size();
        auto cached = console.rowHeights.find(entry.sequence);
        if (cached == console.rowHeights.end())
            cached = console.rowHeights
                         .emplace(entry.sequence, mono10->CalcTextSizeA(mono10->FontSize, FLT_MAX, wrap, begin, end).y)
                         .first;
        const float row = std::max(mono10->FontSize, cached->second);
        if (scrollY <= y + row && y <= scrollY + windowHeight) {
            const ImVec2 at(windowPos.x + x, windowPos.y + y - scrollY);
            if (clocks) {
                const std::string clock = clockText(entry.time);
                list->AddText(mono9, mono9->FontSize, ImVec2(at.x, at.y + lowered), ui::color(ui::textDim),
                              clock.c_str());
            }
            list->AddText(mono10, mono10->FontSize, ImVec2(at.x + timeWidth, at.y), ui::color(levelColour(entry.level)),
                          begin, end, wrap);
        }
        y += row + px(1);
    }
    ImGui::SetCursorPos(ImVec2(x, y));
    ImGui::Dummy(ImVec2(0, 0));
    // Following keeps the bottom in view through new lines and through any
    // change of layout (re-wrapped rows, another height or text size) until
    // the user scrolls away from it. A frame whose height or scale changed
    // may land a little above the new bottom (the last frame's target was
    // measured at the old size): that is no scroll of the user's.
    const uint64_t newest = entries.empty() ? 0 : entries.back().sequence;
    const float scrollMax = ImGui::GetScrollMaxY();
    const bool relaid = windowHeight != console.lastHeight || ui::scale() != console.lastScale;
    const bool scrolledUp = !relaid && scrollY < console.lastScroll - 0.5f && scrollY < scrollMax - 1.0f;
    const bool follow = console.follow && (newest != console.lastSequence || (console.pinned && !scrolledUp));
    if (follow) ImGui::SetScrollHereY(1.0f);
    // The scroll reaches the new lines in the next frame, which comes at once:
    // between paced frames many lines may come.
    if (follow && newest != console.lastSequence) ui::compat::requestNextFrame();
    console.pinned = follow || scrollY >= scrollMax - 1.0f;
    console.lastScroll = scrollY;
    console.lastHeight = windowHeight;
    console.lastScale = ui::scale();
    console.lastSequence = newest;
}

// The header's line: hide at the left, "Clear" at the right and "Follow" left
// of it. Where the panel is too narrow for all, "CONSOLE" is left out first,
// then the label of "Follow" (its box stays, named in its tooltip).
void consoleHeader(ConsoleState& console, LogStore& log, ImVec2 p, float width) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float cy = p.y + px(13);
    const float side = px(9) + 2 * px(3);
    ImGui::SetCursorScreenPos(ImVec2(p.x + px(10), cy - side * 0.5f));
    if (ui::iconButton("##hideconsole", ui::IconChevronDown, ui::textDim, "Hide the console", px(9)))
        console.visible = false;
    const float left = p.x + px(10) + side + px(6);

    ImGui::PushFont(ui::regular10);
    const float clearX = p.x + width - px(16) - ImGui::CalcTextSize("Clear").x;
    ImGui::SetCursorScreenPos(ImVec2(clearX, cy - ImGui::GetFrameHeight() * 0.5f));
    if (ui::button("Clear", ui::ButtonLink)) log.clear();
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(px(2), px(2)));
    const float box = ImGui::GetFrameHeight();
    const float labelled = box + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize("Follow").x;
    const bool withLabel = clearX - px(16) - labelled >= left;
    const float followX = clearX - px(16) - (withLabel ? labelled : box);
    if (followX >= left) {
        ImGui::SetCursorScreenPos(ImVec2(followX, cy - box * 0.5f));
        ImGui::Checkbox(withLabel ? "Follow" : "##follow", &console.follow);
        if (!withLabel) ui::itemTooltip("Follow", false);
    }
    ImGui::PopStyleVar();
    ImGui::PopFont();

    const char* caption = "CONSOLE";
    const float captionWidth = ui::bold9->CalcTextSizeA(ui::bold9->FontSize, FLT_MAX, 0, caption).x;
    if (left + captionWidth + px(8) <= std::min(followX, clearX))
        list->AddText(ui::bold9, ui::bold9->FontSize, ImVec2(left, cy - ui::bold9->FontSize * 0.5f),
                      ui::color(ui::textDim), caption);
}

}  // namespace

void drawConsole(ConsoleState& console, LogStore& log) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(p, ImVec2(p.x + avail.x, p.y + avail.y), ui::color(ui::windowBackground));
    const float header = px(26);
    consoleHeader(console, log, p, avail.x);

    list->AddLine(ImVec2(p.x, p.y + header), ImVec2(p.x + avail.x, p.y + header), IM_COL32(255, 255, 255, 20));
    ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + header + 1));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(px(12), px(6)));
    ImGui::BeginChild("##lines", ImVec2(std::max(avail.x, 1.0f), std::max(avail.y - header - 1, 1.0f)), false,
                      ImGuiWindowFlags_AlwaysUseWindowPadding);
    ImGui::PopStyleVar();
    consoleLines(console, log);
    ImGui::EndChild();
}

}  // namespace vexa

// The console under the viewport: a header with hide, "Follow" and "Clear",
// and the program log as timed rows, coloured by level and wrapped.
#include "app/workspace/console.h"

#include <algorithm>
#include <cfloat>
#include <ctime>

#include <imgui.h>

#include "app/kit/icons.h"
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
    const float timeWidth = mono9->CalcTextSizeA(mono9->FontSize, FLT_MAX, 0, "00:00:00").x + px(8);
    const float wrap = std::max(ImGui::GetContentRegionAvail().x - timeWidth, px(80));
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
            const std::string clock = clockText(entry.time);
            list->AddText(mono9, mono9->FontSize, ImVec2(at.x, at.y + lowered), ui::color(ui::textDim), clock.c_str());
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
    console.pinned = follow || scrollY >= scrollMax - 1.0f;
    console.lastScroll = scrollY;
    console.lastHeight = windowHeight;
    console.lastScale = ui::scale();
    console.lastSequence = newest;
}

}  // namespace

void drawConsole(ConsoleState& console, LogStore& log) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(p, ImVec2(p.x + avail.x, p.y + avail.y), ui::color(ui::windowBackground));
    const float header = px(26);
    const float cy = p.y + px(13);

    const float side = px(9) + 2 * px(3);
    ImGui::SetCursorScreenPos(ImVec2(p.x + px(10), cy - side * 0.5f));
    if (ui::iconButton("##hideconsole", ui::IconChevronDown, ui::textDim, "Hide the console", px(9)))
        console.visible = false;
    list->AddText(ui::bold9, ui::bold9->FontSize, ImVec2(p.x + px(10) + side + px(6), cy - ui::bold9->FontSize * 0.5f),
                  ui::color(ui::textDim), "CONSOLE");

    ImGui::PushFont(ui::regular10);
    const float clearX = p.x + avail.x - px(16) - ImGui::CalcTextSize("Clear").x;
    ImGui::SetCursorScreenPos(ImVec2(clearX, cy - ImGui::GetFrameHeight() * 0.5f));
    if (ui::button("Clear", ui::ButtonLink)) log.clear();
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(px(2), px(2)));
    const float followX = clearX - (ImGui::GetFrameHeight() + px(16) + ImGui::GetStyle().ItemInnerSpacing.x +
                                    ImGui::CalcTextSize("Follow").x);
    ImGui::SetCursorScreenPos(ImVec2(followX, cy - ImGui::GetFrameHeight() * 0.5f));
    ImGui::Checkbox("Follow", &console.follow);
    ImGui::PopStyleVar();
    ImGui::PopFont();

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

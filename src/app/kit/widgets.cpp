/*
 * Draws the program's controls with immediate-mode ImGui: a call lays out, draws and answers input
 * for the current frame. Values are worked out by small functions under "Decisions", which the
 * drawing code calls. The toggle, slider, choice and stepper settings go through settingRow, which
 * places label, help and tag and then runs a callback that draws the control and records a change.
 * Cards and overlays are begin/end pairs on shared stacks, so they must close in reverse order.
 * Sizes and fonts come from the theme, so applyTheme has to run before the first frame.
 */
#include "app/kit/widgets.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <imgui_internal.h>

#include "app/kit/icons.h"
#include "app/kit/imgui_compat.h"
#include "app/kit/ui_theme.h"

namespace vexa::ui {

// Open cards, innermost last. endCard draws the stripe from the entry its beginCard left here.
std::vector<CardEntry> cardStack;
// The size each overlay had when it last closed, by id. It outlives the frame because an overlay's
// size is known only after its contents are laid out, while its position is needed before.
std::map<std::string, ImVec2> overlaySizes;
// Ids of the open overlays, innermost last, so that endOverlay knows under which id to store the
// size.
std::vector<std::string> overlayStack;

namespace {

const ImVec4 kWhite(1, 1, 1, 1);

ImVec2 add(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }

// The part of a label that is shown: everything before "##".
const char* labelEnd(const char* label) {
    // For "Mode##train" this points just after "Mode"; without "##" it is the end of the string.
    const char* hidden = std::strstr(label, "##");
    return hidden ? hidden : label + std::strlen(label);
}

// Pushes of one button style; pop() undoes them.
struct ButtonLook {
    // The number of colour pushes differs by style, four for ButtonPrimary, one for ButtonDanger
    // and none for ButtonNormal, so it is counted for pop.
    int colours = 0;
    bool padding = false;

    explicit ButtonLook(int style) {
        ImFont* font = regular11;
        // A negative padding means that the theme's frame padding stays, which is what a style not
        // listed below gets.
        ImVec2 pad(-1, -1);
        switch (style) {
        case ButtonNormal:
            font = regular12;
            pad = ImVec2(12, 5);
            break;
        case ButtonPrimary:
            font = bold12;
            pad = ImVec2(12, 5);
            pushColour(ImGuiCol_Button, accent);
            pushColour(ImGuiCol_ButtonHovered, ImVec4(0.2f, 0.6f, 1.0f, 1));
            pushColour(ImGuiCol_ButtonActive, ImVec4(0.0f, 0.42f, 0.85f, 1));
            pushColour(ImGuiCol_Text, kWhite);
            break;
        case ButtonDanger:
            font = regular12;
            pad = ImVec2(12, 5);
            pushColour(ImGuiCol_Text, red);
            break;
        case ButtonCompact:
            font = regular11;
            pad = ImVec2(9, 2);
            break;
        case ButtonSmall:
            font = regular10;
            pad = ImVec2(6, 1);
            break;
        case ButtonLink:
            font = regular10;
            pad = ImVec2(0, 0);
            pushColour(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
            pushColour(ImGuiCol_ButtonHovered, ImVec4(0, 0, 0, 0));
            pushColour(ImGuiCol_ButtonActive, ImVec4(0, 0, 0, 0));
            pushColour(ImGuiCol_Text, accent);
            break;
        default: break;
        }
        ImGui::PushFont(font);
        // Zero counts as a padding of its own: ButtonLink pushes (0, 0) so that it takes no more
        // room than its text.
        if (pad.x >= 0) {
            ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(px(pad.x), px(pad.y)));
            padding = true;
        }
    }
    void pushColour(ImGuiCol slot, const ImVec4& value) {
        ImGui::PushStyleColor(slot, value);
        ++colours;
    }
    // There is no destructor to do this, so each ButtonLook needs exactly one pop, after its
    // button is drawn.
    void pop() const {
        if (padding) ImGui::PopStyleVar();
        ImGui::PopFont();
        ImGui::PopStyleColor(colours);
    }
};

}  // namespace

// ---- Decisions ----

float snapSliderValue(float value, float min, float max, float step) {
    // Not-a-number has to go before the clamp, which would pass it on.
    if (std::isnan(value)) value = min;
    value = std::clamp(value, min, max);
    // Steps count from min, not from zero: with min 1 and step 0.5, 2.3 is 2.6 steps up, rounds to
    // 3 and gives 2.5. The clamp is needed when the range is no whole number of steps: from 0 to 1
    // by 0.6, the value 1 rounds up to 1.2 and is cut back to 1.
    if (step > 0) value = std::clamp(min + step * std::round((value - min) / step), min, max);
    return value;
}

int stepperValue(int value, int min, int max, int step, int direction) {
    // Summed in 64 bits so that a value near the end of the int range cannot overflow.
    const long long next = static_cast<long long>(value) + (direction < 0 ? -1LL : 1LL) * step;
    // Only the limit in the direction of travel applies: 9 plus 5 with max 10 stops at 10. A value
    // of 20 above that max, stepped down by 5, goes to 15 and not straight to 10.
    if (direction < 0) return static_cast<int>(std::max<long long>(min, next));
    return static_cast<int>(std::min<long long>(max, next));
}

std::vector<HelpOption> choiceHelpOptions(int index, const std::vector<std::string>& labels,
                                          const std::vector<std::string>& descriptions) {
    std::vector<HelpOption> options;
    // The shorter list decides, so labels without a description at their position get no entry. An
    // index outside the list leaves no entry marked.
    const size_t count = std::min(labels.size(), descriptions.size());
    for (size_t i = 0; i < count; ++i)
        if (!descriptions[i].empty()) options.push_back({labels[i], descriptions[i], static_cast<int>(i) == index});
    return options;
}

std::vector<HelpOption> stepperHelpOptions(int value, int min, int max, int step,
                                           const std::function<std::string(int)>& format) {
    std::vector<HelpOption> options;
    // A step below 1 would keep the loop from ending.
    if (!format || max < min || step < 1) return options;
    // Counting in 64 bits lets v pass a max at the top of the int range and end the loop. A value
    // that lies between two steps marks no entry.
    for (long long v = min; v <= max; v += step) {
        std::string text = format(static_cast<int>(v));
        if (!text.empty()) options.push_back({std::to_string(v), std::move(text), v == value});
    }
    return options;
}

std::string stepBadgeText(int number) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", number);
    // Cut to seven characters to bound the width in the badge: -1234567 becomes "-123456".
    return std::string(text).substr(0, 7);
}

// Gives the filled part's left end in x and its right end in y, measured from the bar's left edge.
ImVec2 progressFill(float fraction, float width, double time) {
    if (fraction >= 0) return ImVec2(0, width * std::min(fraction, 1.0f));
    // A negative fraction means unknown progress, shown as a segment sweeping across 0.8 times a
    // second. u runs from 0 to 1.4 and the segment trails it by 0.4, so it slides in at the left
    // and out at the right. With width 100 at 0.625 seconds, u is 0.7 and the segment spans 30 to
    // 70. The time stays a double until its whole part is gone, so a long session costs no
    // smoothness.
    const double sweep = 0.8 * time;
    const float u = 1.4f * static_cast<float>(sweep - std::floor(sweep));
    return ImVec2(std::max(u - 0.4f, 0.0f) * width, std::min(u, 1.0f) * width);
}

// Gathers the many changes of one drag into a single true, given once no control is held. It has
// to be called in frames without a change too, or the release goes unnoticed; a change with
// nothing held is reported at once.
bool EditCommit::update(bool changedThisFrame, bool controlHeld) {
    if (changedThisFrame) pending_ = true;
    if (!pending_ || controlHeld) return false;
    pending_ = false;
    return true;
}

bool anyControlHeld() { return ImGui::IsAnyItemActive(); }

std::string elide(const std::string& text, float maxWidth) {
    if (ImGui::CalcTextSize(text.c_str(), text.c_str() + text.size()).x <= maxWidth) return text;
    const char* const ellipsis = "…";
    size_t end = text.size();
    while (end > 0) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back over them.
        // Stopping inside a character would leave an invalid string.
        do --end;  // back to the start of a UTF-8 character
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80);
        // Spaces at the cut are dropped, so "Max splats" shortens to "Max…" rather than "Max …".
        std::string cut = text.substr(0, end);
        while (!cut.empty() && cut.back() == ' ') cut.pop_back();
        cut += ellipsis;
        if (ImGui::CalcTextSize(cut.c_str(), cut.c_str() + cut.size()).x <= maxWidth) return cut;
    }
    // The last pass of the loop has already tried the ellipsis alone, so a width too small even
    // for that ends in an empty string.
    return ImGui::CalcTextSize(ellipsis).x <= maxWidth ? ellipsis : "";
}

namespace {

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> list;
    size_t start = 0;
    while (start < text.size()) {
        // After the last word find returns npos, which min turns into the text's length; end + 1
        // then ends the loop. Runs of spaces yield empty pieces, which are skipped.
        const size_t end = std::min(text.find(' ', start), text.size());
        if (end > start) list.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return list;
}

float textWidth(const std::string& text) { return ImGui::CalcTextSize(text.c_str(), text.c_str() + text.size()).x; }

}  // namespace

// Fills lines greedily: a word joins the last line while it fits there with a space before it,
// else it starts a new one. Text without words gives no lines at all, so callers that need one
// must add it.
std::vector<std::string> wrapWords(const std::string& text, float maxWidth) {
    std::vector<std::string> lines;
    for (const std::string& word : words(text)) {
        if (!lines.empty() && textWidth(lines.back() + " " + word) <= maxWidth) {
            lines.back() += " " + word;
            continue;
        }
        // A word wider than maxWidth is shortened, not broken over two lines. rowText notices this
        // by comparing the result with the label.
        lines.push_back(elide(word, maxWidth));
    }
    return lines;
}

// The smallest width at which wrapWords has no word to shorten, measured in the font that is
// current. Empty text gives 0.
float widestWord(const std::string& text) {
    float widest = 0;
    for (const std::string& word : words(text)) widest = std::max(widest, textWidth(word));
    return widest;
}

// ---- Buttons ----

bool button(const char* label, ButtonStyle style, ImVec2 size) {
    const ButtonLook look(style);
    const bool pressed = ImGui::Button(label, size);
    // The pops add no item, so the button is still ImGui's last item and callers can ask for its
    // rectangle.
    look.pop();
    return pressed;
}

bool iconButton(const char* id, IconId iconId, const ImVec4& colour, const char* tooltip, float size) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // A margin of px(3) surrounds the icon, so at scale 1 an icon of 12 gets a square of 18. ImGui
    // asserts on an invisible button of size zero, hence the minimum of 1.
    const float side = std::max(size + 2 * px(3), 1.0f);
    const bool pressed = ImGui::InvisibleButton(id, ImVec2(side, side));
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* list = ImGui::GetWindowDrawList();
    ImVec4 c = colour;
    if (hovered)
        list->AddRectFilled(p, add(p, ImVec2(side, side)), color(ImVec4(1, 1, 1, 0.08f)), px(5));
    else
        c.w *= 0.9f;
    drawIcon(list, iconId, ImGui::GetColorU32(c), add(p, ImVec2(px(3) + size / 2, px(3) + size / 2)), size);
    // Qualified because the parameter `tooltip` hides the function of the same name.
    if (tooltip && compat::itemHoveredNormalDelay()) ui::tooltip(tooltip);
    return pressed;
}

// Call it right after the item, because it reads the last item's id and rectangle, and in every
// frame that shows the item, not just on a press: after a skipped frame the item counts as newly
// shown.
bool settledClick(bool pressed) {
    // Per item in the window's storage: the last frame it showed, and when it
    // came up under the pointer (negative when it came up elsewhere).
    const ImGuiID item = ImGui::GetItemID();
    ImGuiStorage* storage = ImGui::GetStateStorage();
    int* shown = storage->GetIntRef(ImHashStr("##shown", 0, item), -2);
    float* cameUnder = storage->GetFloatRef(ImHashStr("##cameUnder", 0, item), -1.0f);
    const int frame = ImGui::GetFrameCount();
    if (*shown < frame - 1)
        *cameUnder = ImGui::IsMouseHoveringRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), false)
                         ? static_cast<float>(ImGui::GetTime())
                         : -1.0f;
    *shown = frame;
    return pressed && (*cameUnder < 0 || ImGui::GetTime() - *cameUnder >= kSettleSeconds);
}

void tooltip(const char* text) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // The widest text that still leaves the tooltip's padding on the display. On a tiny display
    // this could reach zero or less, where ImGui's wrap position means something else, so four
    // font heights are the minimum.
    const float room = ImGui::GetIO().DisplaySize.x - 2 * (style.WindowPadding.x + style.DisplaySafeAreaPadding.x);
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(std::max(room, ImGui::GetFontSize() * 4));
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

void itemTooltip(const char* text, bool disabled) {
    // ImGui reports no hover for a disabled item unless the flag asks for it. Such a tooltip shows
    // at once, others after the normal delay.
    const bool due =
        disabled ? ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) : compat::itemHoveredNormalDelay();
    if (due) tooltip(text);
}

bool iconLabelButton(const char* label, IconId iconId, ButtonStyle style) {
    // The leading spaces keep room for the icon, which is drawn over the finished button.
    const std::string padded = std::string("      ") + label;
    const float x = ImGui::GetCursorScreenPos().x;
    const bool pressed = button(padded.c_str(), style);
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    const float size = 0.42f * (max.y - min.y);
    // px(12) matches the side padding ButtonLook gives the normal, primary and danger styles, so
    // the icon starts where the text would.
    drawIcon(ImGui::GetWindowDrawList(), iconId, ImGui::GetColorU32(style == ButtonPrimary ? kWhite : textBright),
             ImVec2(x + px(12) + size / 2, (min.y + max.y) / 2), size);
    return pressed;
}

// ---- Small displays ----

void spinner(const ImVec4& colour, float radius) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float side = std::max(2 * radius, 1.0f);
    // The room is reserved first; the spokes go straight to the draw list, which does not move the
    // layout cursor.
    ImGui::Dummy(ImVec2(side, side));
    const ImVec2 c = add(p, ImVec2(radius, radius));
    // Six radians a second, a little less than one full turn.
    const float spin = 6.0f * static_cast<float>(ImGui::GetTime());
    ImDrawList* list = ImGui::GetWindowDrawList();
    for (int i = 0; i < 8; ++i) {
        const float a = static_cast<float>(i) * IM_PI / 4 + spin;
        const ImVec2 dir(std::cos(a), std::sin(a));
        ImVec4 spoke = colour;
        // The opacity rises from a quarter at spoke 0 to full at spoke 7. The angle grows the same
        // way as the rotation, so the bright spoke leads and the others fade behind it.
        spoke.w *= 0.25f + 0.75f * static_cast<float>(i) / 7.0f;
        list->AddLine(add(c, ImVec2(dir.x * 0.45f * radius, dir.y * 0.45f * radius)),
                      add(c, ImVec2(dir.x * radius, dir.y * radius)), ImGui::GetColorU32(spoke),
                      std::max(1.0f, 0.22f * radius));
    }
}

void textIn(std::string_view text, const ImVec4& colour, ImFont* font) {
    if (font) ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    // A string_view need not end in a zero byte, so the end is passed along.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    if (font) ImGui::PopFont();
}

void centredText(std::string_view text, const ImVec4& colour, ImFont* font, float left, float width) {
    // Pushed before measuring, since a width taken in another font would put the text off centre.
    // `left` is a screen position: text 80 wide in a width of 200 from 100 starts at 160. Wider
    // text sticks out equally on both sides.
    ImGui::PushFont(font);
    const float textWidth = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
    ImGui::SetCursorScreenPos(ImVec2(left + (width - textWidth) / 2, ImGui::GetCursorScreenPos().y));
    textIn(text, colour);
    ImGui::PopFont();
}

void caption(const char* text, const ImVec4& colour) {
    // ImGui adds the spacing when the text is submitted, so it sets the gap below the caption even
    // though it is popped straight afterwards.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(px(8), px(4)));
    ImGui::PushTextWrapPos(0.0f);  // at the window's edge
    textIn(text, colour, bold9);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleVar();
}

void note(const std::string& text, const ImVec4& colour, bool warning) {
    ImGui::PushFont(regular10);
    if (warning) {
        // The icon is an item of its own ahead of the text, so the text begins to its right and
        // wraps in the room that is left.
        icon(IconWarning, colour, px(10));
        ImGui::SameLine(0, px(4));
    }
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void note(const PanelNote& panelNote) { note(panelNote.text, panelNote.color, panelNote.warning); }

void progressBar(float fraction, float height) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    const float h = px(height);
    // Reserved before the early return, so the layout is the same when there is nothing to draw.
    ImGui::Dummy(ImVec2(w, h));
    if (w <= 0 || h <= 0) return;
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(p, add(p, ImVec2(w, h)), color(ImVec4(1, 1, 1, 0.1f)), h / 2);
    const ImVec2 span = progressFill(fraction, w, ImGui::GetTime());
    // The span is empty at the start of each sweep, when both ends are 0, and for a progress of 0.
    if (span.y > span.x)
        list->AddRectFilled(ImVec2(p.x + span.x, p.y), ImVec2(p.x + span.y, p.y + h), color(accent), h / 2);
}

// Done, Warning and Failed replace the number with an icon on a full-colour disc. The other states
// show the number, white on the full stage colour while running, else in the stage colour on a 16%
// tint of it.
void stepBadge(int number, CardState state, const ImVec4& colour) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float side = px(21);
    ImGui::Dummy(ImVec2(side, side));
    const ImVec2 c = add(p, ImVec2(side / 2, side / 2));
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImU32 white = ImGui::GetColorU32(kWhite);
    if (state == CardState::Done) {
        list->AddCircleFilled(c, px(10.5f), color(green), 32);
        drawIcon(list, IconCheck, white, c, px(10));
        return;
    }
    if (state == CardState::Warning) {
        list->AddCircleFilled(c, px(10.5f), color(orange), 32);
        drawIcon(list, IconWarning, white, c, px(12));
        return;
    }
    if (state == CardState::Failed) {
        list->AddCircleFilled(c, px(10.5f), color(red), 32);
        drawIcon(list, IconClose, white, c, px(8));
        return;
    }
    const bool active = state == CardState::Running;
    list->AddCircleFilled(c, px(10.5f), color(colour, active ? 1.0f : 0.16f), 32);
    const std::string text = stepBadgeText(number);
    ImFont* font = bold11 ? bold11 : ImGui::GetFont();
    // Measured with the same font and size that AddText gets below, because drawing into the list
    // ignores the font pushed in ImGui and a mismatch would put the number off centre.
    const ImVec2 size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, text.c_str());
    list->AddText(font, font->FontSize, ImVec2(c.x - size.x / 2, c.y - size.y / 2),
                  active ? white : ImGui::GetColorU32(colour), text.c_str());
}

// ---- Setting rows ----

void helpOptions(const std::string& title, const std::vector<HelpOption>& options) {
    // ImGui takes the wrap position from the window's left side, so the cursor's x is added to get
    // a width. A list of options gets more room than a lone text.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + px(options.empty() ? 250 : 320));
    ImGui::PushFont(regular11);
    ImGui::TextUnformatted(title.c_str(), title.c_str() + title.size());
    ImGui::PopFont();
    if (!options.empty()) ImGui::Separator();
    for (const HelpOption& option : options) {
        const ImVec2 start = ImGui::GetCursorScreenPos();
        if (option.current)
            drawIcon(ImGui::GetWindowDrawList(), IconCheck, ImGui::GetColorU32(textBright),
                     add(start, ImVec2(px(5), px(8))), px(9));
        // The indent leaves a gutter in which the tick of the current option was drawn, so labels
        // line up with or without one.
        ImGui::Indent(px(14));
        textIn(option.label, ImGui::GetStyleColorVec4(ImGuiCol_Text), bold11);
        textIn(option.description, textDim, regular11);
        ImGui::Unindent(px(14));
    }
    ImGui::PopTextWrapPos();
}

namespace {

// The "?" of a setting at the cursor, centred on a line of `lineHeight`.
void helpBadge(const std::string& help, const std::vector<HelpOption>& options, float lineHeight) {
    const float b = px(12);
    // Kept because the badge is drawn lower than the line's top and the cursor has to come back
    // afterwards.
    const ImVec2 back = ImGui::GetCursorPos();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + (lineHeight - b) / 2));
    // These ids are the same for each setting; the PushID in settingRow keeps the rows apart.
    if (ImGui::InvisibleButton("##help", ImVec2(b, b))) ImGui::OpenPopup("##helppop");
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 min = ImGui::GetItemRectMin();
    drawIcon(ImGui::GetWindowDrawList(), IconHelp,
             ImGui::GetColorU32(ImVec4(0.62f, 0.62f, 0.65f, hovered ? 1.0f : 0.8f)), add(min, ImVec2(b / 2, b / 2)), b);
    // While the popup is open the tooltip stays away, or the same help would show twice.
    const bool popupOpen = ImGui::IsPopupOpen("##helppop");
    if (!popupOpen && compat::itemHoveredShortDelay()) {
        ImGui::BeginTooltip();
        helpOptions(help, options);
        ImGui::EndTooltip();
    }
    if (ImGui::BeginPopup("##helppop")) {
        helpOptions(help, options);
        ImGui::EndPopup();
    }
    ImGui::SetCursorPos(back);
    // Stands in for the badge as an item as high as the line, so that a tag placed next to it with
    // SameLine lines up with the label and not with the lowered badge.
    ImGui::Dummy(ImVec2(b, lineHeight));
}

// How a setting's label, badge and tag share the room left of the control.
struct RowText {
    std::vector<std::string> lines;  // the label, wrapped
    bool cut = false;                // a word of it did not fit
    bool controlBeside = true;       // else the control goes under the label
    bool tagBeside = true;           // the tag follows the last line, else it has a line of its own
    std::string tag;
};

// Settles the row's layout before anything is drawn, measuring in the fonts settingRow draws with;
// another font in either place would make texts overlap.
RowText rowText(const std::string& label, bool hasHelp, const char* tag, float width, float columnWidth) {
    RowText row;
    const float badge = hasHelp ? px(4) + px(12) : 0.0f;
    // At scale 1 a row of 300 with a column of 132 leaves 300 - 132 - 6 = 162. A help badge takes
    // 16 of that, so the words get 146.
    float room = width - columnWidth - px(6);
    ImGui::PushFont(regular11);
    // Too narrow for the label's longest word: the label takes the whole width.
    if (widestWord(label) + badge > room) {
        row.controlBeside = false;
        room = width;
    }
    row.lines = wrapWords(label, std::max(room - badge, 0.0f));
    // An empty label still counts as one line, so that back() below and in settingRow has
    // something to return.
    if (row.lines.empty()) row.lines.emplace_back();
    std::string joined;
    for (const std::string& line : row.lines) joined += (joined.empty() ? "" : " ") + line;
    // Joining the lines again gives the label back only if no word was shortened; when it was,
    // settingRow offers the full label as a tooltip.
    row.cut = joined != label;
    const float last = textWidth(row.lines.back());
    ImGui::PopFont();
    if (tag) {
        ImGui::PushFont(regular10);
        row.tagBeside = last + badge + px(6) + ImGui::CalcTextSize(tag).x <= room;
        // Limited to the whole room, since the tag may get a line of its own. A tag that fits
        // beside the label is narrower than that and stays uncut.
        row.tag = elide(tag, room);
        ImGui::PopFont();
    }
    return row;
}

}  // namespace

void settingRow(const char* label, const std::string& help, const std::vector<HelpOption>& options, const char* tag,
                const std::function<void(float)>& control, float controlWidth) {
    // The whole label is the id, including what follows "##", so two rows that show the same text
    // can still be told apart.
    ImGui::PushID(label);
    const float x = ImGui::GetCursorPosX();
    const float w = ImGui::GetContentRegionAvail().x;
    // The column takes 55% of the row but no more than px(132): at scale 1 a row of 200 gives 110
    // and a row of 400 gives 132. A control that asks for more gets it, up to the full row.
    const float columnWidth = std::max({std::min(0.55f * w, px(132)), std::min(controlWidth, w), 1.0f});
    const std::string fullLabel(label, labelEnd(label));
    // The label wraps at its spaces rather than being cut, and the tag goes
    // under it when the line has no room left for it.
    const RowText row = rowText(fullLabel, !help.empty(), tag, w, columnWidth);

    ImGui::BeginGroup();
    ImGui::AlignTextToFramePadding();
    // The top left corner of the label's text, one frame padding below the cursor. It is noted now
    // because the cursor has moved on when the badge of a wrapped label is placed.
    const ImVec2 start(ImGui::GetCursorScreenPos().x, ImGui::GetCursorScreenPos().y + ImGui::GetStyle().FramePadding.y);
    // The lines become one text item, so the hover test that follows covers the whole label and
    // not just its last line.
    std::string block;
    for (const std::string& line : row.lines) block += (block.empty() ? "" : "\n") + line;
    textIn(block, textDim, regular11);
    if (row.cut && ImGui::IsItemHovered()) tooltip(fullLabel.c_str());
    const bool oneLine = row.lines.size() <= 1;
    if (!help.empty()) {
        if (oneLine) {
            ImGui::SameLine(0, px(4));
            helpBadge(help, options, ImGui::GetFrameHeight());
        } else {  // after the last line
            // Measured on its own because the item's rectangle is as wide as the widest line.
            // regular11 is used directly here, so the theme must have been applied.
            const float last = regular11->CalcTextSizeA(regular11->FontSize, FLT_MAX, 0, row.lines.back().c_str()).x;
            ImGui::SetCursorScreenPos(
                ImVec2(start.x + last + px(4), start.y + regular11->FontSize * float(row.lines.size() - 1)));
            helpBadge(help, options, regular11->FontSize);
        }
    }
    if (tag) {
        // Behind a wrapped label the tag takes a line of its own, even if rowText found room after
        // the last line.
        const bool beside = row.tagBeside && oneLine;
        if (beside) {
            ImGui::SameLine(0, px(6));
            ImGui::AlignTextToFramePadding();
        }
        textIn(row.tag, textDim, regular10);
    }
    // The group turns label, badge and tag into one item, so SameLine below places the control
    // next to all of them.
    ImGui::EndGroup();
    // Either way the control's column ends at the row's right edge, which keeps the controls of a
    // panel aligned; only the line it sits on differs.
    if (row.controlBeside)
        ImGui::SameLine(x + w - columnWidth);
    else
        ImGui::SetCursorPosX(x + w - columnWidth);
    if (control) control(columnWidth);
    ImGui::PopID();
}

bool toggleSwitch(const char* id, bool* value) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float w = px(26);
    // The clickable area is as high as a normal frame, although the track is only px(15), so the
    // switch lines up with the label and is easier to hit.
    const float h = std::max(ImGui::GetFrameHeight(), 1.0f);
    const bool pressed = ImGui::InvisibleButton(id, ImVec2(w, h));
    if (pressed) *value = !*value;
    const float trackHeight = px(15);
    const ImVec2 track(p.x, p.y + (h - trackHeight) / 2);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(track, add(track, ImVec2(w, trackHeight)),
                        *value ? color(accent) : color(ImVec4(1, 1, 1, 0.2f)), trackHeight / 2);
    // The knob's centre stays half a track height from the end it rests at: at scale 1 that is 7.5
    // when off and 26 - 7.5 = 18.5 when on.
    const float knobX = *value ? track.x + w - trackHeight / 2 : track.x + trackHeight / 2;
    list->AddCircleFilled(ImVec2(knobX, track.y + trackHeight / 2), px(6), ImGui::GetColorU32(kWhite));
    return pressed;
}

bool toggleSetting(const char* label, const std::string& help, const char* tag, bool& value) {
    bool changed = false;
    // settingRow runs the callback before it returns, so capturing locals by reference works and
    // `changed` is set in time.
    settingRow(label, help, {}, tag, [&](float columnWidth) {
        // Pushes the switch to the right end of its column; px(26) has to equal the width
        // toggleSwitch draws.
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + columnWidth - px(26));
        changed = toggleSwitch("##t", &value);
    });
    return changed;
}

bool sliderSetting(const char* label, const std::string& help, const char* tag, float& value, float min, float max,
                   float step, const std::function<std::string(float)>& format) {
    bool changed = false;
    settingRow(label, help, {}, tag, [&](float columnWidth) {
        const float before = value;
        // The value column is at least px(40) and as wide as the value.
        ImGui::PushFont(regular10);
        // The slider's width must be set before it runs, so the value column is sized from the
        // text of the old value.
        const std::string was = format ? format(value) : std::string();
        const float valueWidth = std::max(px(40), ImGui::CalcTextSize(was.c_str()).x);
        ImGui::PopFont();
        ImGui::SetNextItemWidth(std::max(columnWidth - px(6) - valueWidth, 1.0f));
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(px(4), px(1)));
        ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, px(10));
        // The empty format keeps ImGui from printing the number on the slider. AlwaysClamp holds
        // typed values to the range as well.
        if (ImGui::SliderFloat("##s", &value, min, max, "", ImGuiSliderFlags_AlwaysClamp) && step > 0)
            value = snapSliderValue(value, min, max, step);
        ImGui::PopStyleVar(2);
        // Compared after snapping: a drag that ends on the same step leaves the value equal and
        // reports nothing, although SliderFloat answered true.
        changed = value != before;
        const std::string text = format ? format(value) : std::string();
        ImGui::SameLine(0, px(6));
        ImGui::PushFont(regular10);
        const float width = ImGui::CalcTextSize(text.c_str(), text.c_str() + text.size()).x;
        // Aligns the text to the right. A new value can be wider than the old one for this frame,
        // and then it simply starts at the left of its column.
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(valueWidth - width, 0.0f));
        ImGui::AlignTextToFramePadding();
        ImGui::PushStyleColor(ImGuiCol_Text, textDim);
        ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size());
        ImGui::PopStyleColor();
        ImGui::PopFont();
    });
    return changed;
}

namespace {

bool choiceMenu(float width, int& index, const std::vector<std::string>& labels) {
    bool changed = false;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float h = std::max(ImGui::GetFrameHeight(), 1.0f);
    // Taken once so that opening the popup and drawing it use the same id.
    const ImGuiID menu = ImGui::GetID("##menu");
    if (ImGui::InvisibleButton("##choice", ImVec2(width, h))) ImGui::OpenPopupEx(menu);
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 q = add(p, ImVec2(width, h));
    list->AddRectFilled(p, q, color(ImVec4(1, 1, 1, hovered ? 0.13f : 0.09f)), px(5));
    list->AddRect(p, q, color(ImVec4(1, 1, 1, 0.1f)), px(5), 0, 1.0f);
    // With an index outside the list the box stays empty, and the menu still opens with nothing
    // ticked.
    const bool inList = index >= 0 && index < static_cast<int>(labels.size());
    if (inList) {
        // A label longer than the box is cut short of the chevron.
        ImFont* font = regular11 ? regular11 : ImGui::GetFont();
        ImGui::PushFont(font);
        // The text starts px(8) from the left and stops px(18) before the right, so at scale 1 a
        // box of 132 has 106 for it.
        const std::string current = elide(labels[static_cast<size_t>(index)], q.x - px(18) - (p.x + px(8)));
        ImGui::PopFont();
        list->AddText(font, font->FontSize, ImVec2(p.x + px(8), p.y + (h - font->FontSize) / 2),
                      ImGui::GetColorU32(textBright), current.c_str(), current.c_str() + current.size());
    }
    drawIcon(list, IconChevronDown, ImGui::GetColorU32(textDim), ImVec2(q.x - px(10), p.y + h / 2), px(7));

    // The list opens under its box (above it when there is no room below),
    // at least as wide as the box.
    if (ImGui::BeginComboPopup(menu, ImRect(p, q), ImGuiComboFlags_None)) {
        ImGui::PushFont(regular11);
        for (size_t i = 0; i < labels.size(); ++i) {
            // The position is the id, so two entries with equal labels stay separate.
            ImGui::PushID(static_cast<int>(i));
            const std::string text = "      " + labels[i];
            // Picking the entry that is already current also answers true.
            if (ImGui::Selectable(text.c_str())) {
                index = static_cast<int>(i);
                changed = true;
            }
            // Tested after the click is handled, so the tick moves in the same frame.
            if (static_cast<int>(i) == index) {
                const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
                drawIcon(ImGui::GetWindowDrawList(), IconCheck, ImGui::GetColorU32(textBright),
                         ImVec2(min.x + px(7) + px(9) / 2, (min.y + max.y) / 2), px(9));
            }
            ImGui::PopID();
        }
        ImGui::PopFont();
        ImGui::EndCombo();
    }
    return changed;
}

}  // namespace

bool choiceSetting(const char* label, const std::string& help, int& index, const std::vector<std::string>& labels,
                   const std::vector<std::string>& descriptions) {
    bool changed = false;
    // The box is as wide as its value needs where the row has room: at large
    // text sizes its share of a narrow row would cut the value short.
    float valueWidth = 0;
    if (index >= 0 && index < static_cast<int>(labels.size())) {
        ImGui::PushFont(regular11 ? regular11 : ImGui::GetFont());
        // px(8) and px(18) are the margins choiceMenu keeps around the text, so a change there
        // belongs here too. The last px(2) is slack that keeps a value that just fits from being
        // shortened.
        valueWidth = textWidth(labels[static_cast<size_t>(index)]) + px(8) + px(18) + px(2);
        ImGui::PopFont();
    }
    // The help list and the box's width are built from the index before the menu runs, so they
    // follow a new choice one frame later.
    settingRow(
        label, help, choiceHelpOptions(index, labels, descriptions), nullptr,
        [&](float columnWidth) { changed = choiceMenu(columnWidth, index, labels); }, valueWidth);
    return changed;
}

bool stepperSetting(const char* label, const std::string& help, int& value, int min, int max, int step,
                    const std::function<std::string(int)>& format) {
    bool changed = false;
    // Room for the widest value and the two buttons.
    ImGui::PushFont(regular11);
    // Both ends are measured because the smaller number can be the wider one, as with -10 and 5.
    const float digits = std::max(ImGui::CalcTextSize(std::to_string(min).c_str()).x,
                                  ImGui::CalcTextSize(std::to_string(max).c_str()).x);
    ImGui::PopFont();
    // Number, gap, two square buttons as high as a frame, and the space between them. At digits 20
    // and a frame of 22 this is 20 + 6 + 44 + 2 = 72.
    const float needed = digits + px(6) + 2 * ImGui::GetFrameHeight() + px(2);
    settingRow(
        label, help, stepperHelpOptions(value, min, max, step, format), nullptr,
        [&](float columnWidth) {
            const float x = ImGui::GetCursorPosX();
            ImGui::PushFont(regular11);
            ImGui::AlignTextToFramePadding();
            ImGui::Text("%d", value);
            ImGui::PopFont();
            // Read before the padding goes to zero, because the frame height includes it and the
            // buttons would shrink to the text.
            const float frame = ImGui::GetFrameHeight();
            ImGui::SameLine(x + columnWidth - 2 * frame - px(2));
            ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(px(2), 0));
            ImGui::BeginDisabled(value <= min);
            if (ImGui::Button("-", ImVec2(frame, frame))) {
                value = stepperValue(value, min, max, step, -1);
                changed = true;
            }
            ImGui::EndDisabled();
            ImGui::SameLine();
            // The minus button may just have changed the value, so this test already sees the new
            // one.
            ImGui::BeginDisabled(value >= max);
            if (ImGui::Button("+", ImVec2(frame, frame))) {
                value = stepperValue(value, min, max, step, +1);
                changed = true;
            }
            ImGui::EndDisabled();
            ImGui::PopStyleVar(2);
        },
        needed);
    return changed;
}

// ---- Cards and overlays ----

CardKind cardKindFor(CardState state) {
    switch (state) {
    case CardState::Running: return CardHighlighted;
    case CardState::Failed: return CardError;
    default: return CardPlain;
    }
}

// Whatever the kind, this pushes two colours and three style variables, which endCard pops as
// fixed numbers. A new kind has to keep to those counts.
void beginCard(const char* id, const ImVec4& accentColour, CardKind kind) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, cardBackground);
    float border = 1.0f;
    if (kind == CardHighlighted) {
        ImGui::PushStyleColor(ImGuiCol_Border,
                              ImVec4(accentColour.x, accentColour.y, accentColour.z, accentColour.w * 0.7f));
        border = 1.5f;
    } else if (kind == CardError) {
        ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(1.0f, 0.27f, 0.23f, 0.45f));
    } else {
        ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(1, 1, 1, 0.07f));
    }
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, border);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, px(9));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(px(11), px(10)));
    compat::beginAutoChild(id, false, true, true);
    cardStack.push_back({accentColour, kind});
}

void endCard() {
    IM_ASSERT(!cardStack.empty() && "endCard without beginCard");
    // Where asserts are compiled out, an unmatched call returns here before it can pop styles that
    // belong to someone else.
    if (cardStack.empty()) return;
    const CardEntry card = cardStack.back();
    cardStack.pop_back();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // The stripe lies on the card's outer edge, beyond the area ImGui clips its contents to, so
    // the clip is widened to the whole window. Cutting it with the parent's clip keeps a
    // half-scrolled card from painting outside the list.
    ImRect clip = window->Rect();
    if (window->ParentWindow) clip.ClipWith(window->ParentWindow->ClipRect);
    ImDrawList* list = window->DrawList;
    list->PushClipRect(clip.Min, clip.Max);
    list->AddRectFilled(window->Pos, ImVec2(window->Pos.x + px(3), window->Pos.y + window->Size.y),
                        color(card.accent, card.kind == CardHighlighted ? 0.9f : 0.5f), px(9),
                        ImDrawFlags_RoundCornersTopLeft | ImDrawFlags_RoundCornersBottomLeft);
    list->PopClipRect();
    // The stripe had to be drawn before this, while the card is still the current window.
    compat::endAutoChild();
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);
}

void beginOverlay(const char* id, bool alignRight, bool alignBottom, bool pill, ImVec2 anchor) {
    const auto found = overlaySizes.find(id);
    // An overlay not seen before counts as size zero, so for its first frame it starts at the
    // anchor even when aligned right or bottom.
    const ImVec2 size = found != overlaySizes.end() ? found->second : ImVec2(0, 0);
    // With an anchor at (800, 600), both alignments on and a stored size of 120 × 40, the overlay
    // starts at (680, 560).
    ImGui::SetCursorScreenPos(ImVec2(anchor.x - (alignRight ? size.x : 0), anchor.y - (alignBottom ? size.y : 0)));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0.68f));
    ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(1, 1, 1, 0.14f));
    // ImGui limits rounding to half the shorter side, so the oversized radius gives fully round
    // ends at any height.
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, pill ? px(100) : px(8));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, pill ? ImVec2(px(3), px(3)) : ImVec2(px(8), px(7)));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(px(6), px(3)));
    compat::beginAutoChild(id, true, true, true, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    overlayStack.emplace_back(id);
}

void endOverlay() {
    IM_ASSERT(!overlayStack.empty() && "endOverlay without beginOverlay");
    if (overlayStack.empty()) return;
    const std::string id = overlayStack.back();
    overlayStack.pop_back();
    // Stored for the next frame's beginOverlay, so an overlay whose contents grow or shrink
    // settles against its anchor one frame later.
    overlaySizes[id] = compat::endAutoChild();
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);
}

}  // namespace vexa::ui

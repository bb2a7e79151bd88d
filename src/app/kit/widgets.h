// kit/: the interface kit, the bottom layer on Dear ImGui alone; it knows nothing of the App.
//
// The interface kit's widgets: buttons, icon buttons, spinner, captions, notes,
// the setting row with its help popup and its four controls (switch, slider,
// choice menu, stepper), cards, step badges, progress bar and overlays.
// Immediate-mode: call every frame inside an ImGui window on the main thread;
// a control edits the value it is given and returns true on the frame the user
// changed it.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <imgui.h>

#include "app/kit/card_state.h"
#include "app/kit/icons.h"

namespace vexa::ui {

// One line of a help popup.
struct HelpOption {
    std::string label;
    std::string description;
    bool current = false;
};

enum ButtonStyle : int {
    ButtonNormal = 0,
    ButtonPrimary = 1,
    ButtonDanger = 2,
    ButtonCompact = 3,
    ButtonSmall = 4,
    ButtonLink = 5,
};

enum CardKind : int {
    CardPlain = 0,
    CardHighlighted = 1,
    CardError = 2,
};

// Widget state kept between calls.
struct CardEntry {
    ImVec4 accent;
    CardKind kind = CardPlain;
};
extern std::vector<CardEntry> cardStack;
extern std::map<std::string, ImVec2> overlaySizes;
extern std::vector<std::string> overlayStack;

// A note a panel decided to show: its text, colour and whether the warning
// icon goes before it.
struct PanelNote {
    std::string text;
    ImVec4 color;
    bool warning = false;
};

// ---- Decisions, free of ImGui ----

// A slider value after a change: clamped to [min, max], then for step > 0
// snapped to min + step × round((value - min) / step).
float snapSliderValue(float value, float min, float max, float step);
// The stepper's value after pressing "-" (direction -1) or "+" (+1):
// max(min, value - step) or min(max, value + step).
int stepperValue(int value, int min, int max, int step, int direction);
// The help lines of a choice: {labels[i], descriptions[i], i == index} for
// every i below both sizes whose description is not empty.
std::vector<HelpOption> choiceHelpOptions(int index, const std::vector<std::string>& labels,
                                          const std::vector<std::string>& descriptions);
// The help lines of a stepper: for v = min, min + step, ... up to max with a
// non-empty format(v), {decimal v, format(v), v == value}. Empty without a
// format, with max < min or with step < 1.
std::vector<HelpOption> stepperHelpOptions(int value, int min, int max, int step,
                                           const std::function<std::string(int)>& format);
// The text a step badge shows for `number`: "%d", at most seven characters.
std::string stepBadgeText(int number);
// The filled span [from, to] of a progress bar of width `width`; a negative
// fraction gives the indeterminate sweep at `time` seconds.
ImVec2 progressFill(float fraction, float width, double time);

// Knows when an edited value should be written out: changes made while a
// control is held (a slider being dragged, a button pressed) stay in memory and
// the write happens once, on the frame the control is let go. A screen that
// edits a project's settings keeps one per settings copy:
//     changed = trainingSettingsPanel(copy, vram);
//     if (commit.update(changed, anyControlHeld())) save(copy);
class EditCommit {
public:
    // Call once a frame with whether the edited value changed this frame and
    // whether a control is still held (anyControlHeld()); true when it is time
    // to write.
    bool update(bool changedThisFrame, bool controlHeld);
    bool pending() const { return pending_; }

private:
    bool pending_ = false;
};
// True while the mouse holds some control of the interface.
bool anyControlHeld();

// `text` cut to fit `maxWidth` in the current font, ending in "…" when cut;
// as it is when it fits, and empty when not even "…" fits.
std::string elide(const std::string& text, float maxWidth);
// `text` in lines no wider than `maxWidth` in the current font, broken at
// spaces only: a word wider than a line is cut short with "…", never split.
std::vector<std::string> wrapWords(const std::string& text, float maxWidth);
// The width of the widest word of `text` in the current font.
float widestWord(const std::string& text);

// ---- Widgets ----

// `text` as it is (never read as a format), in `colour` and in `font` when
// one is given.
void textIn(std::string_view text, const ImVec4& colour, ImFont* font = nullptr);
// textIn on the cursor's line, centred between `left` and `left + width`.
void centredText(std::string_view text, const ImVec4& colour, ImFont* font, float left, float width);

bool button(const char* label, ButtonStyle style, ImVec2 size = ImVec2(0, 0));
bool iconButton(const char* id, IconId icon, const ImVec4& color, const char* tooltip, float size);
bool iconLabelButton(const char* label, IconId icon, ButtonStyle style);
// A tooltip of `text` now, wrapped within the window's width so that it is
// never cut at the window's edge.
void tooltip(const char* text);
// The last item's tooltip: after the usual delay, and at once over a disabled
// item (which keeps no hover timer), where it says why it is disabled.
void itemTooltip(const char* text, bool disabled);
// `pressed` for the last item, a button that may take another's place (Stop
// for Train): one that comes up under the pointer ignores clicks for
// kSettleSeconds of interface time, so the rest of a double click meant for
// the button it replaced does nothing. Call it on every frame the button shows.
inline constexpr double kSettleSeconds = 1.0;
bool settledClick(bool pressed);

void spinner(const ImVec4& color, float radius);
void caption(const char* text, const ImVec4& color);
// The text is drawn as it is (never read as a format).
void note(const std::string& text, const ImVec4& color, bool warning);
void note(const PanelNote& panelNote);
void helpOptions(const std::string& title, const std::vector<HelpOption>& options);

// `controlWidth` is the least width the control needs: the control column
// widens to it, up to the whole row.
void settingRow(const char* label, const std::string& help, const std::vector<HelpOption>& options, const char* tag,
                const std::function<void(float)>& control, float controlWidth = 0);
bool toggleSwitch(const char* id, bool* value);
bool toggleSetting(const char* label, const std::string& help, const char* tag, bool& value);
bool sliderSetting(const char* label, const std::string& help, const char* tag, float& value, float min, float max,
                   float step, const std::function<std::string(float)>& format);
bool choiceSetting(const char* label, const std::string& help, int& index, const std::vector<std::string>& labels,
                   const std::vector<std::string>& descriptions);
bool stepperSetting(const char* label, const std::string& help, int& value, int min, int max, int step,
                    const std::function<std::string(int)>& format);

void beginCard(const char* id, const ImVec4& accent, CardKind kind);
// The kind of a stage card in `state`: highlighted while running, an error when failed.
CardKind cardKindFor(CardState state);
void endCard();
void stepBadge(int number, CardState state, const ImVec4& color);
void progressBar(float fraction, float height);
void beginOverlay(const char* id, bool alignRight, bool alignBottom, bool pill, ImVec2 anchor);
void endOverlay();

// ---- Choice over typed values ----

// The text lists of a choice over `options` with `value` current: one entry an
// option, and when no option equals `value` one extra entry labelled
// labelOf(value) without a description: in its place among numbers listed in
// ascending order, else last. `index` is the current entry.
struct ChoiceLists {
    std::vector<std::string> labels;
    std::vector<std::string> descriptions;
    int index = -1;
    int extra = -1;  // the extra entry; -1 without one
};

// Label and description functions of a choice over values of type T; never
// used to deduce T, so lambdas can be passed directly.
template <typename T>
using ChoiceText = std::type_identity_t<std::function<std::string(const T&)>>;

template <typename T>
ChoiceLists buildChoiceLists(const T& value, const std::vector<T>& options, const ChoiceText<T>& labelOf,
                             const ChoiceText<T>& describe) {
    ChoiceLists lists;
    for (size_t i = 0; i < options.size(); ++i) {
        lists.labels.push_back(labelOf(options[i]));
        lists.descriptions.push_back(describe ? describe(options[i]) : std::string());
        if (options[i] == value) lists.index = static_cast<int>(i);
    }
    if (lists.index < 0) {
        auto at = options.end();
        if constexpr (std::is_arithmetic_v<T>) {
            if (std::is_sorted(options.begin(), options.end()))
                at = std::lower_bound(options.begin(), options.end(), value);
        }
        const auto offset = at - options.begin();
        lists.labels.insert(lists.labels.begin() + offset, labelOf(value));
        lists.descriptions.insert(lists.descriptions.begin() + offset, std::string());
        lists.index = lists.extra = static_cast<int>(offset);
    }
    return lists;
}

// A choice row over typed values; picking a listed value writes it and returns
// true, picking the extra entry (the value already held) returns false.
template <typename T>
bool valueChoiceSetting(const char* label, const std::string& help, T& value,
                        const std::type_identity_t<std::vector<T>>& options, const ChoiceText<T>& labelOf,
                        const ChoiceText<T>& describe) {
    ChoiceLists lists = buildChoiceLists(value, options, labelOf, describe);
    int index = lists.index;
    if (!choiceSetting(label, help, index, lists.labels, lists.descriptions)) return false;
    if (index < 0 || index == lists.extra) return false;
    // The entries after the extra one are the options one place up.
    const int option = lists.extra >= 0 && index > lists.extra ? index - 1 : index;
    if (option >= static_cast<int>(options.size())) return false;
    value = options[static_cast<size_t>(option)];
    return true;
}

}  // namespace vexa::ui

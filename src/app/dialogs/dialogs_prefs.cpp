// Preferences: the COLMAP and ffmpeg programs, the GPU and the text size.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <vector>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "app/dialogs/chooser_prompt.h"
#include "app/dialogs/dialog_windows.h"
#include "app/kit/dialog_pieces.h"
#include "app/kit/ui_theme.h"
#include "app/kit/widgets.h"
#include "app/shell_actions.h"
#include "app/tool_paths.h"
#include "base/tool_search.h"
#include "gs/vk_context.h"
#include "project/settings.h"

namespace vexa {

using ui::px;

namespace {

// The machine's devices, listed once for the whole run; empty when the list
// cannot be made.
const std::vector<gs::DeviceInfo>& deviceList() {
    // An engaged but empty vector records a failed listing, so the Vulkan query is not repeated on
    // each frame that draws the GPU section.
    static std::optional<std::vector<gs::DeviceInfo>> devices;
    if (!devices) {
        try {
            devices = gs::VkContext::listDevices();
        } catch (const std::exception&) {
            devices.emplace();
        }
    }
    return *devices;
}

// One program setting: status, field and chooser; `resolve` finds the
// program for the preference after every change.
struct ToolRow {
    // Passed to ImGui as the field's label, so it is also its id: the "##" prefix hides it, and
    // two rows in one window need different ones.
    const char* field;
    const char* hint;
    const char* choose;
    const char* chooserTitle;
    // Both pointers are written through by the folder callback as well, so their targets must
    // outlive the prompt and not just this row.
    std::string* preference;
    std::string* found;
    ToolLocation (*resolve)(const std::string&);
};

// The status is drawn from `found` before the field is handled, so the outcome of an edit shows on
// the next frame.
void toolRow(DialogState& dialogs, const DialogServices& services, const ToolRow& row, const std::string& notFound,
             const ImVec4& notFoundColour) {
    if (row.found->empty())
        ui::textIn(notFound, notFoundColour);
    else
        ui::textIn(*row.found, ui::green);
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - px(90));
    const bool edited = ImGui::InputTextWithHint(row.field, row.hint, row.preference);
    ImGui::SameLine();
    Settings& settings = services.settings;
    // `row` is copied because the caller passes a temporary; the copy keeps this lambda valid
    // after toolRow has returned. `settings` is held by reference and must live as long as the
    // lambda.
    auto refresh = [&settings, row] {
        *row.found = row.resolve(*row.preference).path;
        settings.save();
    };
    if (ui::button(row.choose, ui::ButtonCompact)) {
        askForFolder(dialogs.pathPrompt, row.chooserTitle, services.shell.dialogStartFolder(),
                     [row, refresh](const std::string& folder) {
                         *row.preference = folder;
                         refresh();
                     });
    }
    // InputText reports each change to the text, so the program is looked up and the settings are
    // saved while the user types.
    if (edited) refresh();
}

void gpuSection(const DialogServices& services) {
    Settings& settings = services.settings;
    // Label 0 is "Automatic" and device n has label n + 1, so a stored deviceIndex of -1 selects
    // "Automatic".
    std::vector<std::string> labels = {"Automatic"};
    for (const gs::DeviceInfo& device : deviceList()) labels.push_back(device.name);
    // A stored index may name a device that is gone: 3 with two devices asks for label 4 and is
    // shown as label 2, the last one. The setting itself stays as it is until the user makes a
    // choice.
    int index = std::min(static_cast<int>(labels.size()) - 1, std::max(0, settings.deviceIndex + 1));
    if (ui::choiceSetting("Device", "The Vulkan GPU used for training. Takes effect after restarting VexaGrove.", index,
                          labels, {})) {
        settings.deviceIndex = index - 1;
        settings.save();
    }
    if (services.device) ui::note(services.device->describe(), ui::textDim, false);
}

// Rounded, as a factor such as 1.1 has no exact float and truncation could end up one percent low.
int percent(float factor) { return static_cast<int>(std::lround(factor * 100)); }

void appearanceSection(const DialogServices& services) {
    int textPercent = percent(services.settings.textSize);
    const bool changed = ui::stepperSetting("Text size",
                                            "Scales all text and controls on top of this monitor's scale in the "
                                            "desktop's display settings. Ctrl + and Ctrl − change it anywhere; "
                                            "Ctrl 0 resets it.",
                                            textPercent, percent(ui::kMinTextSize), percent(ui::kMaxTextSize),
                                            percent(ui::kTextSizeStep), nullptr);
    // The stepper's last item is its "+": it stays under the pointer.
    keepUnderPointer(changed);
    // Comes after keepUnderPointer, which stores the current scale and the item's place; it moves
    // the dialog only once the scale differs from the stored one.
    if (changed) services.shell.setTextSize(textPercent / 100.0f);
    char line[96];
    std::snprintf(line, sizeof line, "Percent. Display scaling %d%% · effective %d%%",
                  percent(services.shell.contentScale()), percent(services.shell.uiScale()));
    ui::note(line, ui::textDim, false);
}

}  // namespace

void preferencesDialog(DialogState& dialogs, const DialogServices& services) {
    // It grows with the text up to two thirds of the window's width (never
    // below its width at 100 %): wider, the text size's "+" would have to
    // leave the pointer, as the window cannot move further left.
    const float widest = std::max(540.0f, 0.66f * ImGui::GetMainViewport()->WorkSize.x);
    if (!beginDialog("##prefs", dialogs.showPreferences, false, ImVec2(std::min(px(540), widest), 0))) return;
    Settings& settings = services.settings;
    // Only what lies between here and endDialogBody scrolls when the window is too low; the "Done"
    // button comes after it and stays in view.
    beginDialogBody("##prefsbody");
    ImGui::PushFont(ui::bold14);
    ImGui::TextUnformatted("Preferences");
    ImGui::PopFont();

    ui::caption("COLMAP", ui::indigo);
    dialogParagraph("Sparse reconstruction runs COLMAP: install the colmap package, or choose a build here.");
    toolRow(dialogs, services,
            {"##colmap", "folder or colmap executable", "Choose...", "COLMAP folder", &settings.colmapPath,
             &services.tools.colmap, &resolveColmap},
            "Not found", ui::red);
    ImGui::Spacing();

    ui::caption("FFMPEG", ui::teal);
    dialogParagraph("Video is decoded in-process; ffmpeg is only used if that fails.");
    // The "##f" in the button's label gives it an id of its own beside the other "Choose..."
    // button; ImGui does not display it.
    toolRow(dialogs, services,
            {"##ffmpeg", "folder or ffmpeg executable", "Choose...##f", "ffmpeg folder", &settings.ffmpegPath,
             &services.tools.ffmpeg, &resolveFfmpeg},
            "ffmpeg not found", ui::textDim);
    ImGui::Spacing();

    ui::caption("GPU", ui::purple);
    gpuSection(services);
    ImGui::Spacing();

    ui::caption("APPEARANCE", ui::yellow);
    appearanceSection(services);
    endDialogBody();

    ImGui::Spacing();
    ImGui::SetCursorPosX(ImGui::GetWindowWidth() - px(20) - px(80));
    // The flag has to be cleared to close the dialog, since beginDialog opens the popup again
    // while it is set. Escape is ignored while another popup is open above this one.
    if (ui::button("Done", ui::ButtonPrimary, ImVec2(px(80), 0)) || dialogEscape()) dialogs.showPreferences = false;
    endBox(dialogs, !dialogs.showPreferences);
}

}  // namespace vexa

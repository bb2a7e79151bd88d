// Preferences: the COLMAP and ffmpeg programs, the GPU and the text size.
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <vector>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "app/app.h"
#include "app/dialogs/chooser_prompt.h"
#include "app/dialogs/dialog_windows.h"
#include "app/kit/dialog_pieces.h"
#include "app/kit/ui_theme.h"
#include "app/kit/widgets.h"
#include "base/tool_search.h"
#include "gs/vk_context.h"

namespace vexa {

using ui::px;

namespace {

// The machine's devices, listed once for the whole run; empty when the list
// cannot be made.
const std::vector<gs::DeviceInfo>& deviceList() {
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
    const char* field;
    const char* hint;
    const char* choose;
    const char* chooserTitle;
    std::string* preference;
    std::string* found;
    ToolLocation (*resolve)(const std::string&);
};

void toolRow(App& app, const ToolRow& row, const std::string& notFound, const ImVec4& notFoundColour) {
    if (row.found->empty())
        ui::textIn(notFound, notFoundColour);
    else
        ui::textIn(*row.found, ui::green);
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - px(90));
    const bool edited = ImGui::InputTextWithHint(row.field, row.hint, row.preference);
    ImGui::SameLine();
    auto refresh = [&app, row] {
        *row.found = row.resolve(*row.preference).path;
        app.settings.save();
    };
    if (ui::button(row.choose, ui::ButtonCompact)) {
        askForFolder(app.pathPrompt, row.chooserTitle, app.dialogStartFolder(),
                     [row, refresh](const std::string& folder) {
                         *row.preference = folder;
                         refresh();
                     });
    }
    if (edited) refresh();
}

void gpuSection(App& app) {
    std::vector<std::string> labels = {"Automatic"};
    for (const gs::DeviceInfo& device : deviceList()) labels.push_back(device.name);
    int index = std::min(static_cast<int>(labels.size()) - 1, std::max(0, app.settings.deviceIndex + 1));
    if (ui::choiceSetting("Device", "The Vulkan GPU used for training. Takes effect after restarting VexaGrove.", index,
                          labels, {})) {
        app.settings.deviceIndex = index - 1;
        app.settings.save();
    }
    if (app.context) ui::note(app.context->info.describe(), ui::textDim, false);
}

void appearanceSection(App& app) {
    int percent = static_cast<int>(std::lround(app.settings.textSize * 100));
    const bool changed = ui::stepperSetting("Text size",
                                            "Scales all text and controls on top of this monitor's scale in the "
                                            "desktop's display settings. Ctrl + and Ctrl − change it anywhere; "
                                            "Ctrl 0 resets it.",
                                            percent, 60, 250, 10, nullptr);
    // The stepper's last item is its "+": it stays under the pointer.
    keepUnderPointer(changed);
    if (changed) app.setTextSize(percent / 100.0f);
    char line[96];
    std::snprintf(line, sizeof line, "Percent. Display scaling %d%% · effective %d%%",
                  static_cast<int>(std::lround(app.contentScale() * 100)),
                  static_cast<int>(std::lround(app.uiScale() * 100)));
    ui::note(line, ui::textDim, false);
}

}  // namespace

void preferencesDialog(App& app) {
    if (!beginDialog("##prefs", app.showPreferences, false, ImVec2(px(540), 0))) return;
    ImGui::PushFont(ui::bold14);
    ImGui::TextUnformatted("Preferences");
    ImGui::PopFont();

    ui::caption("COLMAP", ui::indigo);
    dialogParagraph("Sparse reconstruction runs COLMAP: install the colmap package, or choose a build here.");
    toolRow(app,
            {"##colmap", "folder or colmap executable", "Choose...", "COLMAP folder", &app.settings.colmapPath,
             &app.colmapPath, &resolveColmap},
            "Not found", ui::red);
    ImGui::Spacing();

    ui::caption("FFMPEG", ui::teal);
    dialogParagraph("Video is decoded in-process; ffmpeg is only used if that fails.");
    toolRow(app,
            {"##ffmpeg", "folder or ffmpeg executable", "Choose...##f", "ffmpeg folder", &app.settings.ffmpegPath,
             &app.ffmpegPath, &resolveFfmpeg},
            "ffmpeg not found", ui::textDim);
    ImGui::Spacing();

    ui::caption("GPU", ui::purple);
    gpuSection(app);
    ImGui::Spacing();

    ui::caption("APPEARANCE", ui::yellow);
    appearanceSection(app);

    ImGui::Spacing();
    ImGui::SetCursorPosX(ImGui::GetWindowWidth() - px(20) - px(80));
    if (ui::button("Done", ui::ButtonPrimary, ImVec2(px(80), 0)) || dialogEscape()) app.showPreferences = false;
    endBox(app, !app.showPreferences);
}

}  // namespace vexa

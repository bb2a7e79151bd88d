// The modal windows drawn after the screens each frame, and the three boxes
// with a title bar: the error box and the two confirmations.
#include <exception>
#include <utility>

#include "app/app.h"
#include "app/dialogs/chooser_prompt.h"
#include "app/dialogs/dialog_windows.h"
#include "app/kit/dialog_pieces.h"
#include "app/kit/imgui_compat.h"
#include "app/kit/ui_theme.h"
#include "app/kit/widgets.h"
#include "pipeline/pipeline.h"
#include "project/project.h"

namespace vexa {

using ui::px;

void endBox(App& app, bool close) {
    if (close)
        ImGui::CloseCurrentPopup();
    else
        stackedPopups(app);
    ImGui::EndPopup();
}

void errorBox(App& app) {
    if (!beginTitledBox(kErrorBoxId, !app.errorText.empty(), 360, 520)) return;
    boxText(app.errorText, 520);
    ImGui::Spacing();
    // The Enter that led to the error (a card, a typed path) does not dismiss it.
    const bool enter = !ImGui::IsWindowAppearing() && (ui::compat::keyPressed(ui::compat::Key::Enter, false) ||
                                                       ui::compat::keyPressed(ui::compat::Key::KeypadEnter, false));
    if (ui::button("OK", ui::ButtonPrimary, ImVec2(px(90), 0)) || enter || app.errorText.empty()) {
        app.errorText.clear();
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void replaceDialog(App& app) {
    constexpr const char* id = "Replace the reconstruction in this project?";
    const bool openNow = std::exchange(app.showReplace, false);
    if (!beginTitledBox(id, openNow, 420, 460)) return;
    std::string what;
    if (app.pipeline && app.pipeline->hasProject()) what = app.pipeline->stageStatus(Stage::Sparse).message;
    if (what.empty()) what = "a solved reconstruction";
    boxText("This project already has " + what +
                ". Run All extracts the frames and solves the cameras again from scratch, replacing it.\n\n"
                "Train Only keeps it and goes straight to training.",
            460);
    ImGui::Spacing();
    bool close = false;
    if (ui::button("Replace and Run All", ui::ButtonDanger)) {
        app.runAll();
        close = true;
    }
    ImGui::SameLine();
    if (ui::button("Train Only", ui::ButtonPrimary)) {
        if (app.pipeline) app.pipeline->run(Stage::Train, Stage::Train);
        close = true;
    }
    ImGui::SameLine();
    close = ui::button("Cancel", ui::ButtonNormal) || close;
    endBox(app, close);
}

void alreadyProjectDialog(App& app) {
    constexpr const char* id = "Already a project";
    const bool openNow = std::exchange(app.showAlreadyProject, false);
    if (!beginTitledBox(id, openNow, 420, 460)) return;
    const std::string folder = app.alreadyProjectFolder;
    ImGui::PushFont(ui::bold12);
    boxText("“" + lastComponent(folder) + "” is already a VexaGrove project", 460);
    ImGui::PopFont();
    boxText(
        "It has a project.json, so it can be opened directly — keeping its settings and any splat it has already "
        "produced.\n\nImporting it instead builds a second project beside it that uses the same reconstruction. "
        "The original is left untouched, but the new project starts empty apart from the cameras.",
        460);
    ImGui::Spacing();
    const bool open = ui::button("Open Project", ui::ButtonPrimary);
    ImGui::SameLine();
    const bool copy = ui::button("Import a Copy", ui::ButtonNormal);
    ImGui::SameLine();
    const bool cancel = ui::button("Cancel", ui::ButtonNormal);
    endBox(app, open || copy || cancel);
    // Failures set the error text: the error box opens once this box is gone.
    if (open) app.openProjectFolder(folder);
    if (copy) {
        try {
            app.openProject(Project::createForDataset(folder, ""));
        } catch (const std::exception& e) {
            app.showError(e.what());
        }
    }
}

void stackedPopups(App& app) {
    drawPathPrompt(app.pathPrompt, [&app] { errorBox(app); });
    if (!ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId) || ImGui::IsPopupOpen(kErrorBoxId)) errorBox(app);
}

void App::dialogs() {
    replaceDialog(*this);
    alreadyProjectDialog(*this);
    aboutDialog(*this);
    cliDialog(*this);
    mcpDialog(*this);
    preferencesDialog(*this);
    batchChooser(*this);
    batchWindow(*this);
    stackedPopups(*this);
}

}  // namespace vexa

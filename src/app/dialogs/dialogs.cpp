// The modal windows drawn after the screens each frame, and the three boxes
// with a title bar: the error box and the confirmations.
#include "app/dialogs/dialog_windows.h"

#include <exception>
#include <utility>

#include "app/dialogs/chooser_prompt.h"
#include "app/kit/dialog_pieces.h"
#include "app/kit/imgui_compat.h"
#include "app/kit/ui_theme.h"
#include "app/kit/widgets.h"
#include "app/shell_actions.h"
#include "pipeline/pipeline.h"
#include "project/project.h"

namespace vexa {

using ui::px;

// Call it only after the box's begin call returned true, because it ends the popup. The stacked
// popups are drawn before EndPopup so that they belong to this modal; on the closing frame they
// are skipped.
void endBox(DialogState& dialogs, bool close) {
    if (close)
        ImGui::CloseCurrentPopup();
    else
        stackedPopups(dialogs);
    ImGui::EndPopup();
}

// No flag opens this box: any non-empty errorText does, so setting the text is the whole request.
void errorBox(DialogState& dialogs) {
    const std::string title = dialogs.errorTitle + kErrorBoxId;
    if (!beginTitledBox(title.c_str(), !dialogs.errorText.empty(), 360, 520)) return;
    boxText(dialogs.errorText, 520);
    ImGui::Spacing();
    // The Enter that led to the error (a card, a typed path) does not dismiss it.
    const bool enter = !ImGui::IsWindowAppearing() && (ui::compat::keyPressed(ui::compat::Key::Enter, false) ||
                                                       ui::compat::keyPressed(ui::compat::Key::KeypadEnter, false));
    // The empty-text test closes a box whose message was cleared elsewhere. Clearing the text on
    // OK matters as much as closing, since leftover text would ask for the box again on the next
    // frame.
    if (ui::button("OK", ui::ButtonPrimary, ImVec2(px(90), 0)) || enter || dialogs.errorText.empty()) {
        dialogs.errorText.clear();
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void replaceDialog(DialogState& dialogs, const DialogServices& services) {
    constexpr const char* id = "Replace the reconstruction in this project?";
    // Reads and clears the flag in one step, so the request to open lasts a single frame and
    // Cancel has nothing to reset.
    const bool openNow = std::exchange(dialogs.showReplace, false);
    if (!beginTitledBox(id, openNow, 420, 460)) return;
    Pipeline* pipeline = services.pipeline;
    std::string what;
    if (pipeline && pipeline->hasProject()) what = pipeline->stageStatus(Stage::Sparse).message;
    // Covers both no open project and an empty status message, so the sentence below still reads
    // "already has a solved reconstruction".
    if (what.empty()) what = "a solved reconstruction";
    boxText("This project already has " + what +
                ". Run All extracts the frames and solves the cameras again from scratch, replacing it.\n\n"
                "Train Only keeps it and goes straight to training.",
            460);
    ImGui::Spacing();
    bool close = false;
    if (ui::button("Replace and Run All", ui::ButtonDanger)) {
        services.shell.runAll();
        close = true;
    }
    ImGui::SameLine();
    if (ui::button("Train Only", ui::ButtonPrimary)) {
        // First and last stage are the same, so training runs alone and the solved cameras stay.
        services.shell.runStages(Stage::Train, Stage::Train);
        close = true;
    }
    ImGui::SameLine();
    // The button stands left of || on purpose: with `close` first, a click on another button would
    // skip this call and Cancel would vanish for that frame.
    close = ui::button("Cancel", ui::ButtonNormal) || close;
    endBox(dialogs, close);
}

// rerunFrom and rerunTo must be set before showRerun, because the text names the first and "Run
// Again" passes both on unchanged.
void rerunDialog(DialogState& dialogs, const DialogServices& services) {
    constexpr const char* id = "Solve the cameras again?";
    const bool openNow = std::exchange(dialogs.showRerun, false);
    if (!beginTitledBox(id, openNow, 420, 460)) return;
    Pipeline* pipeline = services.pipeline;
    std::string result;
    if (pipeline && pipeline->hasProject()) result = pipeline->stageStatus(Stage::Train).message;
    boxText("This project's trained scene (" + result + ") matches its camera solve. Running " +
                stageName(dialogs.rerunFrom) +
                " again makes new cameras: the scene is kept and shown with the cameras it was trained with, "
                "but it is outdated until you train again.",
            460);
    ImGui::Spacing();
    bool close = false;
    if (ui::button("Run Again", ui::ButtonDanger)) {
        services.shell.runStages(dialogs.rerunFrom, dialogs.rerunTo);
        close = true;
    }
    ImGui::SameLine();
    close = ui::button("Cancel", ui::ButtonNormal) || close;
    endBox(dialogs, close);
}

void alreadyProjectDialog(DialogState& dialogs, const DialogServices& services) {
    constexpr const char* id = "Already a project";
    const bool openNow = std::exchange(dialogs.showAlreadyProject, false);
    if (!beginTitledBox(id, openNow, 420, 460)) return;
    // A copy, so the path used after the box has ended stays the one shown, even if a shell call
    // changes the dialog state.
    const std::string folder = dialogs.alreadyProjectFolder;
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
    // Each of the three answers closes the box; the chosen work runs below, after EndPopup.
    endBox(dialogs, open || copy || cancel);
    // Failures set the error text: the error box opens once this box is gone.
    if (open) services.shell.openProjectFolder(folder);
    if (copy) {
        // Creating the project and opening it share one try, so an exception from either becomes
        // an error message instead of escaping from the frame's drawing.
        try {
            services.shell.openProject(Project::createForDataset(folder, ""));
        } catch (const std::exception& e) {
            services.shell.showError(kImportFailed, e.what());
        }
    }
}

// The error box is also passed to the path field as its nested popup: an error raised while the
// field is open then stacks on the field.
void stackedPopups(DialogState& dialogs) {
    drawPathPrompt(dialogs.pathPrompt, [&dialogs] { errorBox(dialogs); });
    // The first test is true when no popup is open at this level. The second keeps the error box
    // going once it is up: it then counts as an open popup itself, and without that test it would
    // not be drawn on the following frame.
    if (!ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId) || ImGui::IsPopupOpen(kErrorBoxId)) errorBox(dialogs);
}

void drawDialogs(DialogState& dialogs, const DialogServices& services) {
    replaceDialog(dialogs, services);
    alreadyProjectDialog(dialogs, services);
    rerunDialog(dialogs, services);
    aboutDialog(dialogs, services);
    cliDialog(dialogs);
    mcpDialog(dialogs);
    preferencesDialog(dialogs, services);
    batchChooser(dialogs, services);
    batchWindow(dialogs, services);
    // Serves the top level. A modal that finishes through endBox has already drawn these popups
    // inside itself, and the tests in stackedPopups keep the error box from also being drawn
    // beneath it.
    stackedPopups(dialogs);
}

}  // namespace vexa

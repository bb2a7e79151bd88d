/*
 * Gets a folder or file path from the user by one of two routes and hands it to a callback. When
 * zenity is available, the ask functions call the callback before they return; otherwise they
 * store the request in the PathPrompt and return at once. drawPathPrompt, run every frame, turns
 * that request into a modal popup, tests the typed text with checkTypedPath and calls the stored
 * callback once it passes. Callers must therefore cope with an answer that comes many frames
 * later, or not at all.
 */
#include "app/dialogs/chooser_prompt.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "app/kit/imgui_compat.h"
#include "app/kit/ui_theme.h"
#include "app/kit/widgets.h"

namespace vexa {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPromptId = "Choose a path";

// A second request overwrites one still waiting, whose callback is then dropped uncalled.
void ask(PathPrompt& prompt, const std::string& title, bool folderOnly, std::function<void(const std::string&)> then) {
    prompt.wanted = true;
    prompt.title = title;
    prompt.folderOnly = folderOnly;
    prompt.text.clear();
    prompt.problem.clear();
    prompt.onChosen = std::move(then);
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    // Blank text has to stop here: substr throws when it starts at npos.
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

void askForFolder(PathPrompt& prompt, const std::string& title, const std::string& startFolder,
                  std::function<void(const std::string&)> then) {
    const ChooserResult result = chooseFolderWithZenity(title, startFolder);
    if (!result.available) {
        ask(prompt, title, true, std::move(then));
        return;
    }
    if (!result.paths.empty()) then(result.paths.back());
}

void askForCaptures(PathPrompt& prompt, const std::string& title, const std::string& startFolder,
                    const std::vector<FileFilter>& filters, const std::string& folderTitle,
                    std::function<void(const std::vector<std::string>&)> then) {
    const ChooserResult files = chooseFilesWithZenity(title, startFolder, filters);
    if (!files.available) {
        // `then` is captured by value because the popup answers long after this call has returned.
        ask(prompt, title, false, [then](const std::string& path) { then({path}); });
        return;
    }
    if (!files.paths.empty()) {
        then(files.paths);
        return;
    }
    // Reached only when the file dialog gave no paths, so one cancel leads to a second dialog;
    // cancelling both leaves `then` uncalled.
    const ChooserResult folder = chooseFolderWithZenity(folderTitle, startFolder);
    if (!folder.paths.empty()) then({folder.paths.back()});
}

std::string checkTypedPath(const std::string& text, bool folderOnly) {
    const std::string what = folderOnly ? "folder" : "file or folder";
    if (text.empty() || text.front() != '/') return "Type the full path of a " + what + ", starting with /.";
    std::error_code ec;
    // With the error_code the lookup does not throw, and a failed one reads as "not there". Links
    // are followed, so a link to a folder passes as a folder.
    const fs::file_status status = fs::status(text, ec);
    if (ec || !fs::exists(status) || (folderOnly && !fs::is_directory(status)))
        return "There is no " + what + " there.";
    return {};
}

void drawPathPrompt(PathPrompt& prompt, const std::function<void()>& nested) {
    // The id is hashed within the current window, so opening and beginning must happen in the same
    // one.
    if (prompt.wanted && !ImGui::IsPopupOpen(kPromptId)) ImGui::OpenPopup(kPromptId);
    prompt.wanted = false;
    const ImGuiViewport* view = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(
        ImVec2(view->WorkPos.x + view->WorkSize.x * 0.5f, view->WorkPos.y + view->WorkSize.y * 0.5f),
        ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(ui::px(520), 0), ImGuiCond_Appearing);
    if (!ImGui::BeginPopupModal(kPromptId, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::PushTextWrapPos(ui::px(500));
    ImGui::TextUnformatted(prompt.title.c_str());
    ImGui::PopTextWrapPos();
    ImGui::SetNextItemWidth(ui::px(500));
    // Only on the first frame; asking every frame would pull the focus back from the buttons.
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    const bool entered =
        ImGui::InputTextWithHint("##path", "/full/path", &prompt.text, ImGuiInputTextFlags_EnterReturnsTrue);
    if (!prompt.problem.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, ui::orange);
        ImGui::TextUnformatted(prompt.problem.c_str());
        ImGui::PopStyleColor();
    }
    ImGui::Spacing();
    const bool open = ui::button("Open", ui::ButtonPrimary, ImVec2(ui::px(80), 0));
    ImGui::SameLine();
    const bool cancel = ui::button("Cancel", ui::ButtonNormal, ImVec2(ui::px(80), 0)) ||
                        ui::compat::keyPressed(ui::compat::Key::Escape, false);
    std::function<void(const std::string&)> chosen;
    std::string path;
    bool close = false;
    if (open || entered) {
        path = trimmed(prompt.text);
        prompt.problem = checkTypedPath(path, prompt.folderOnly);
        close = prompt.problem.empty();
        // Moved out before onChosen is reset below, so the callback outlives the popup and may
        // itself ask for another path.
        if (close) chosen = std::move(prompt.onChosen);
    } else if (cancel) {
        close = true;
    }
    if (close) {
        prompt.onChosen = nullptr;
        ImGui::CloseCurrentPopup();
    } else if (nested) {
        nested();
    }
    ImGui::EndPopup();
    // Run after the popup ended: the answer may open other windows.
    if (chosen) chosen(path);
}

}  // namespace vexa

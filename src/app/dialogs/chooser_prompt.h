// Choosing folders and files: through zenity when it runs, else through a
// path typed into a field of the window (drawn by drawPathPrompt).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/chooser.h"

namespace vexa {

// The in-window stand-in for a chooser program, one for each App (main thread
// only).
struct PathPrompt {
    bool wanted = false;  // opens the popup on the next frame
    std::string title;
    bool folderOnly = true;
    std::string text;     // the field
    std::string problem;  // why the typed path was refused
    std::function<void(const std::string&)> onChosen;
};

// Calls `then` with an absolute, existing folder the user chose (at once with
// zenity, later from the field); nothing when cancelled.
void askForFolder(PathPrompt& prompt, const std::string& title, const std::string& startFolder,
                  std::function<void(const std::string&)> then);

// Files first; when the file dialog is cancelled, a folder with
// `folderTitle`. Without zenity the field takes one file or folder.
void askForCaptures(PathPrompt& prompt, const std::string& title, const std::string& startFolder,
                    const std::vector<FileFilter>& filters, const std::string& folderTitle,
                    std::function<void(const std::vector<std::string>&)> then);

// Why `text` is not a usable answer ("" when it is): it must be an absolute
// path to an existing folder (or, without `folderOnly`, file or folder).
std::string checkTypedPath(const std::string& text, bool folderOnly);

// Draws the field's popup while it is wanted or open; call once a frame
// where the modal windows are drawn. `nested` draws popups that may stack on
// it.
void drawPathPrompt(PathPrompt& prompt, const std::function<void()>& nested);

}  // namespace vexa

// Folder and file choosers run through zenity, and showing a folder in the
// file manager through xdg-open. Both programs run by argument vector.
#pragma once

#include <string>
#include <vector>

namespace vexa {

struct FileFilter {
    std::string name;      // "Videos"
    std::string patterns;  // "*.mp4 *.mov"
};

struct ChooserResult {
    bool available = false;          // false: zenity is missing or did not start
    std::vector<std::string> paths;  // empty when the user cancelled
};

// One folder; only an absolute path naming an existing folder is kept, the
// last such line of zenity's output winning over warnings.
ChooserResult chooseFolderWithZenity(const std::string& title, const std::string& startFolder);

// Several files with filters; every absolute, existing path is kept in order.
ChooserResult chooseFilesWithZenity(const std::string& title, const std::string& startFolder,
                                    const std::vector<FileFilter>& filters);

// What the file manager is asked to show, made absolute: the folder holding a
// regular file, else the path itself.
std::string revealTarget(const std::string& path);

// Runs xdg-open on `folder` and waits for it; "" when it worked, else why
// not ("xdg-open exited with code 3").
std::string openInFileManager(const std::string& folder);

}  // namespace vexa

// Deciding what a dropped, named or chosen list of paths opens.
#pragma once

#include <string>
#include <vector>

#include "project/input_kind.h"

namespace vexa {

enum class OpenAction {
    Nothing,        // an empty list
    Fail,           // `error` says why
    ProjectFolder,  // `target` holds project.json
    Dataset,        // `target` holds a COLMAP reconstruction: a new project trains on it
    SceneFile,      // `target` is a splat .ply or a checkpoint, shown without a project
    Media,          // a new project is made from `sources`, beside `target`
};

struct OpenPlan {
    OpenAction action = OpenAction::Nothing;
    std::string target;
    std::string error;
    std::vector<InputSource> sources;
    std::vector<std::string> notes;  // one information line per source, then a count line
};

inline constexpr const char* kOpenBusyMessage = "Finish or cancel the running stage before opening something else.";
inline constexpr const char* kCannotOpenMessage =
    "VexaGrove cannot open this. Drop a folder of images, videos, a VexaGrove project, a COLMAP dataset or a .ply "
    "scene.";
// The same for a path named on the command line or chosen in a dialog.
inline constexpr const char* kCannotOpenNamedMessage =
    "VexaGrove cannot open this. Open a folder of images, videos, a VexaGrove project, a COLMAP dataset or a .ply "
    "scene.";

// Classifies the paths (made absolute, order kept) without changing anything
// on disk. Missing or unreadable paths, scene files whose header cannot be
// read, videos that cannot be read and folders without anything usable give
// `Fail`; for the last, the error is kCannotOpenMessage followed by a line
// naming each path and why.
OpenPlan planOpen(const std::vector<std::string>& paths, const std::string& ffmpegPath);

// The project a chosen folder stands for: the project whose output folder it
// is (where its results are looked for), else the folder itself.
std::string projectFolderOf(const std::string& folder);

// True for a .ply or .vexa file name, in any letter case.
bool isSceneFileName(const std::string& path);

}  // namespace vexa

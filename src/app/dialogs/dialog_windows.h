// dialogs/: the modal windows, About, Preferences, snippet, batch window, chooser prompt.
//
// The dialogs' state between frames, what they draw from, and the modal
// windows, one function each.
#pragma once

#include <string>

#include "app/dialogs/chooser_prompt.h"
#include "pipeline/stage.h"

namespace vexa {

namespace gs {
struct DeviceInfo;
}
class BatchQueue;
class Engine;
class LogStore;
class Pipeline;
class ShellActions;
struct Settings;
struct Texture;
struct ToolPaths;

struct DialogState {
    std::string errorText;   // the error box shows while it is not empty
    std::string errorTitle;  // what failed, its title
    bool showAbout = false;
    bool showCli = false;
    bool showMcp = false;
    bool showPreferences = false;
    bool showBatchWindow = false;
    bool showBatchChooser = false;
    // These two open on the next frame and clear their flag.
    bool showReplace = false;
    bool showAlreadyProject = false;
    bool showRerun = false;
    Stage rerunFrom = Stage::Sparse, rerunTo = Stage::Sparse;  // the run "Run again?" asks about
    std::string alreadyProjectFolder;                          // the folder "Already a project" asks about
    double snippetCopiedAt = -10;                              // interface time of the last "Copy" of the MCP snippet
    PathPrompt pathPrompt;
};

// What the dialogs read and ask for; the App fills it each frame.
struct DialogServices {
    Settings& settings;
    ToolPaths& tools;
    LogStore& log;
    BatchQueue& batch;
    Pipeline* pipeline = nullptr;
    Engine* engine = nullptr;
    const gs::DeviceInfo* device = nullptr;  // the GPU in use; null without one
    const Texture& appMark;
    ShellActions& shell;
};

// The error box's id, after its title (the title changes, the id stays).
inline constexpr const char* kErrorBoxId = "###error";

// Every modal window, drawn after the screens each frame.
void drawDialogs(DialogState& dialogs, const DialogServices& services);

void errorBox(DialogState& dialogs);
void replaceDialog(DialogState& dialogs, const DialogServices& services);
void alreadyProjectDialog(DialogState& dialogs, const DialogServices& services);
void rerunDialog(DialogState& dialogs, const DialogServices& services);
void aboutDialog(DialogState& dialogs, const DialogServices& services);
void cliDialog(DialogState& dialogs);
void mcpDialog(DialogState& dialogs);
void preferencesDialog(DialogState& dialogs, const DialogServices& services);
void batchChooser(DialogState& dialogs, const DialogServices& services);
void batchWindow(DialogState& dialogs, const DialogServices& services);

// The popups that may come up over any modal window, the path field and the
// error box: each modal draws them at the end of its body, so they stack on
// it instead of replacing it; at the top level they draw when nothing else is
// open there.
void stackedPopups(DialogState& dialogs);

// Ends the body of a modal: closes it, or draws the stacked popups on it.
void endBox(DialogState& dialogs, bool close);

}  // namespace vexa

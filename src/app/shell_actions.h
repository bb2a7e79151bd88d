// What the dialogs ask of the shell: running and opening projects, showing
// files, choosing folders and the text size. The App answers.
#pragma once

#include <string>

#include "pipeline/stage.h"

namespace vexa {

struct Project;

// Titles of the error box: what failed.
inline constexpr const char* kOpenFailed = "Could not open";
inline constexpr const char* kImportFailed = "Could not import";
inline constexpr const char* kFileManagerFailed = "File manager error";
inline constexpr const char* kInterfaceFailed = "Interface error";
inline constexpr const char* kBatchLoadFailed = "Could not load the batch";
inline constexpr const char* kRunFailed = "Could not start";

class ShellActions {
public:
    virtual void runAll() = 0;
    // Starts the open project's stages from `from` to `to`, its lock held for
    // the whole run; while another run (the command line, the MCP server,
    // another window) holds it, the error box says the project is in use.
    virtual void runStages(Stage from, Stage to) = 0;
    virtual void openProject(Project&& project) = 0;
    virtual void openProjectFolder(const std::string& folder) = 0;
    virtual void reveal(const std::string& path) = 0;
    // Shows `message` in the error box titled by what failed (`title`) and
    // logs it.
    virtual void showError(const std::string& title, const std::string& message) = 0;
    // The folder a chooser starts in; remembering the parent of a choice.
    virtual std::string dialogStartFolder() = 0;
    virtual void rememberFolder(const std::string& chosen) = 0;
    // Stores the text size preference (snapped); the fonts follow before the
    // next frame.
    virtual void setTextSize(float size) = 0;
    virtual float contentScale() const = 0;
    virtual float uiScale() const = 0;

protected:
    ~ShellActions() = default;
};

}  // namespace vexa

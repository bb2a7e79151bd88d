// The App's opening of paths: drops, the start-up argument, the home-screen
// choosers and showing folders in the file manager.
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <thread>

#include "app/app.h"
#include "app/chooser.h"
#include "app/dialogs/chooser_prompt.h"
#include "app/open_paths.h"
#include "pipeline/engine.h"
#include "pipeline/pipeline.h"
#include "project/project.h"
#include "project/project_layout.h"

namespace vexa {

// Each call adds its list as one entry, so paths that came together stay together. The lock guards
// pendingOpens against use from another thread at the same time.
void App::queueOpen(const std::vector<std::string>& paths) {
    std::lock_guard<std::mutex> lock(openMutex);
    pendingOpens.push_back(paths);
}

// `dropped` changes the wording of one error and nothing else; the plan is the same either way.
void App::openPaths(const std::vector<std::string>& paths, bool dropped) {
    if (paths.empty()) return;
    // Tested before planning, so a busy App refuses without looking at the disk.
    if (busy()) {
        showError(kOpenFailed, kOpenBusyMessage);
        return;
    }
    try {
        const OpenPlan plan = planOpen(paths, preferences.ffmpegPath);
        switch (plan.action) {
        case OpenAction::Nothing: return;
        case OpenAction::Fail: {
            const std::string dropWords = kCannotOpenMessage;
            // The general sentence speaks of dropping, which does not fit a path that was named or
            // chosen. If the error starts with it, that part is replaced and the lines naming each
            // path are kept; other errors are shown unchanged.
            const bool reword = !dropped && plan.error.compare(0, dropWords.size(), dropWords) == 0;
            showError(kOpenFailed, reword ? kCannotOpenNamedMessage + plan.error.substr(dropWords.size()) : plan.error);
            return;
        }
        case OpenAction::ProjectFolder: openProjectFolder(plan.target); return;
        case OpenAction::Dataset: openProject(Project::createForDataset(plan.target, "")); return;
        case OpenAction::SceneFile:
            // closeProject also clears the workspace and the engine's scene, so it has to run
            // before the new file is shown.
            closeProject();
            workspace.viewScene(plan.target);
            if (enginePtr) enginePtr->showSplatFile(plan.target);
            return;
        case OpenAction::Media: {
            // The notes are logged before the project is created, so they are in the log even if
            // creating it throws.
            for (const std::string& note : plan.notes) logStore.add(LogLevel::Info, note);
            Project project = Project::create(plan.sources, "", plan.target);
            logStore.add(LogLevel::Info, "Created project " + project.path);
            openProject(std::move(project));
            return;
        }
        }
    } catch (const std::exception& e) {
        showError(kOpenFailed, e.what());
    }
}

void App::openProject(Project&& project) {
    try {
        // Thrown so that the catch below reports it in the same way as a failed open.
        if (!pipelinePtr) throw std::runtime_error("The pipeline is not ready yet.");
        pipelinePtr->open(std::move(project));
        // Cleared only once the project is in: a refused open keeps the scene.
        workspace.viewedScene.clear();
        // `project` has been moved from by now, so its name and path are read back from the
        // pipeline.
        const Project installed = pipelinePtr->project();
        preferences.addRecentProject(installed.path);
        preferences.save();
        logStore.add(LogLevel::Info, "Opened project " + installed.name);
    } catch (const std::exception& e) {
        showError(kOpenFailed, e.what());
    }
}

void App::openProjectFolder(const std::string& folder) {
    try {
        Project project = Project::load(folder);
        // The folder it was loaded from replaces any stored path, so a project that was moved on
        // disk works in its present place.
        project.path = folder;
        openProject(std::move(project));
    } catch (const std::exception& e) {
        showError(kOpenFailed, e.what());
    }
}

void App::closeProject() {
    if (busy()) return;
    if (pipelinePtr) {
        // An error while closing is dropped so that the workspace and the engine are still cleared
        // below.
        try {
            pipelinePtr->close();
        } catch (...) {
        }
    }
    workspace.close();
    if (enginePtr) enginePtr->clearScene();
}

// Tries the remembered folder, then HOME if it is set and not empty, then the current directory.
std::string App::dialogStartFolder() {
    if (!preferences.lastDirectory.empty()) return preferences.lastDirectory;
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    return ".";
}

void App::rememberFolder(const std::string& chosen) {
    // Keeps the parent, so the next chooser starts beside the last choice: "/data/trip/photos"
    // stores "/data/trip".
    preferences.lastDirectory = std::filesystem::path(chosen).parent_path().string();
    preferences.save();
}

void App::newFromMedia() {
    askForFolder(dialogs.pathPrompt, "Choose a folder of media — images and videos, subfolders included",
                 dialogStartFolder(), [this](const std::string& folder) {
                     rememberFolder(folder);
                     openPaths({folder}, false);
                 });
}

// The choice passes through projectFolderOf, so picking a project's output folder opens that
// project.
void App::openExistingProject() {
    askForFolder(dialogs.pathPrompt, "Open an existing VexaGrove project (the folder containing project.json)",
                 dialogStartFolder(), [this](const std::string& folder) {
                     rememberFolder(folder);
                     openProjectFolder(projectFolderOf(folder));
                 });
}

void App::importColmap() {
    askForFolder(dialogs.pathPrompt,
                 "Import COLMAP data: a reconstruction folder containing images/ and a sparse model",
                 dialogStartFolder(), [this](const std::string& folder) {
                     rememberFolder(folder);
                     // A folder that is already a project is not imported. Its path and a flag are
                     // left for the dialog, and no new project is created.
                     if (isProjectDir(folder)) {
                         dialogs.alreadyProjectFolder = folder;
                         dialogs.showAlreadyProject = true;
                         return;
                     }
                     try {
                         openProject(Project::createForDataset(folder, ""));
                     } catch (const std::exception& e) {
                         // Reached when creating the project for the dataset fails. openProject
                         // catches its own errors and shows them under the opening title.
                         showError(kImportFailed, e.what());
                     }
                 });
}

// The detached thread holds the reports, never the App, which may be gone
// before xdg-open returns.
void App::reveal(const std::string& path) {
    // The target is worked out here on the calling thread; only the call to the file manager,
    // which may take long, runs on the new one.
    std::thread([target = revealTarget(path), reports = revealReports] {
        const std::string why = openInFileManager(target);
        if (why.empty()) return;
        {
            std::lock_guard<std::mutex> lock(reports->mutex);
            reports->failures.push_back("Could not show " + target + " in the file manager: " + why);
        }
        // Called after the lock is released, so a loop that wakes at once does not have to wait
        // for this thread in collectReports.
        wakeLoop();
    }).detach();
}

void App::collectReports() {
    std::vector<std::string> failures;
    {
        std::lock_guard<std::mutex> lock(revealReports->mutex);
        // The swap empties the shared list under the lock. Each failure is thus reported once, and
        // the lock is not held while messages are shown.
        failures.swap(revealReports->failures);
    }
    for (const std::string& failure : failures) {
        // The home screen has no status bar: the error box tells it there.
        if (!workspaceMode()) {
            showError(kFileManagerFailed, failure);
            continue;
        }
        logStore.add(LogLevel::Warning, failure);
        // With several failures the status bar ends up with the last one, while the log has them
        // all.
        statusBarState.notice = failure;
        statusBarState.noticeTime = std::chrono::steady_clock::now();
    }
}

}  // namespace vexa

// Reads what the workspace shows about a project's files (its frame count and
// the camera path of its COLMAP model) on a worker thread, so that the frame
// never waits on the disk.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <utility>

#include "app/workspace/workspace_camera_path.h"
#include "project/project.h"

namespace vexa {

struct WorkspaceScan {
    std::string folder;      // the project folder it was made for
    bool withModel = false;  // the model was looked for
    bool reframe = false;
    int32_t frames = 0;
    bool hasModel = false;  // a model folder was found
    int32_t images = 0;
    int32_t points = 0;
    std::optional<CameraPath> path;  // none when no image gave a camera
    // The cameras the scene file was trained with when the solve was made
    // again since; none otherwise.
    std::optional<CameraPath> trainedPath;
    std::string error;  // readModel's failure, else empty
};

// One scan runs at a time; one more waits. Main thread only.
class WorkspaceScanner {
public:
    // `onDone` is called on the scan's thread as each scan finishes.
    explicit WorkspaceScanner(std::function<void()> onDone = {}) : onDone(std::move(onDone)) {}
    // Waits for a scan in flight.
    ~WorkspaceScanner() = default;
    WorkspaceScanner(const WorkspaceScanner&) = delete;
    WorkspaceScanner& operator=(const WorkspaceScanner&) = delete;

    // Queues a scan. A waiting model scan is not replaced by a frames-only one
    // of the same project; two model requests keep the wish to reframe.
    void request(const Project& project, bool withModel, bool reframe);
    // A finished scan, handed out once; then starts the waiting one.
    std::optional<WorkspaceScan> poll();
    bool idle() const;

private:
    struct Job {
        Project project;
        bool withModel = false;
        bool reframe = false;
    };
    std::function<void()> onDone;
    std::future<WorkspaceScan> running;
    std::optional<Job> waiting;

    void startWaiting();
};

// The scan itself, on the calling thread.
WorkspaceScan scanProject(const Project& project, bool withModel, bool reframe);

}  // namespace vexa

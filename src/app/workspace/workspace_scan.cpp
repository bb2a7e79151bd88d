/*
 * Reads a project's frame count and, on request, its COLMAP model on a worker thread and hands the
 * result back to the thread that polls. request fills the single waiting slot, and startWaiting
 * moves it into a future once none is held. The owner has to keep calling poll, which both
 * collects a result and starts the next job.
 */
#include "app/workspace/workspace_scan.h"

#include <chrono>
#include <exception>

#include "app/workspace/workspace_camera_path.h"
#include "pipeline/trained_solve.h"
#include "project/project_layout.h"
#include "project/project_progress.h"
#include "scene/colmap_model.h"
#include "scene/model_search.h"

namespace vexa {

WorkspaceScan scanProject(const Project& project, bool withModel, bool reframe) {
    WorkspaceScan scan;
    scan.folder = project.path;
    scan.withModel = withModel;
    scan.reframe = reframe;
    scan.frames = int32_t(countFrames(project));
    if (!withModel) return scan;
    try {
        const std::string modelDir = gs::colmap::findModelDir(trainingDatasetDir(project));
        // hasModel stays false without an error, which tells a missing model from an unreadable
        // one.
        if (modelDir.empty()) return scan;
        scan.hasModel = true;
        const gs::colmap::Model model = gs::colmap::readModel(modelDir, true);
        scan.images = int32_t(model.images.size());
        scan.points = int32_t(model.points.positions.size() / 3);
        scan.path = cameraPathFromModel(model);
        if (trainedOnEarlierSolve(project.path)) {
            const std::string kept = gs::colmap::findModelDir(trainedSolveDir(project.path));
            if (!kept.empty()) scan.trainedPath = cameraPathFromModel(gs::colmap::readModel(kept, true));
        }
    } catch (const std::exception& e) {
        // A failure in either read, even of the earlier solve, drops the counts and the path. The
        // frame count and hasModel stay.
        scan.images = scan.points = 0;
        scan.path.reset();
        scan.error = e.what();
    }
    return scan;
}

void WorkspaceScanner::request(const Project& project, bool withModel, bool reframe) {
    // The waiting model scan counts the frames too.
    if (waiting && waiting->project.path == project.path && waiting->withModel && !withModel) return;
    const bool keepReframe = waiting && waiting->withModel && withModel && waiting->reframe;
    waiting = Job{project, withModel, reframe || keepReframe};
    if (idle()) startWaiting();
}

std::optional<WorkspaceScan> WorkspaceScanner::poll() {
    std::optional<WorkspaceScan> done;
    // get() leaves the future invalid, so a result is handed out once and idle() is true again.
    if (running.valid() && running.wait_for(std::chrono::seconds(0)) == std::future_status::ready) done = running.get();
    if (idle()) startWaiting();
    return done;
}

bool WorkspaceScanner::idle() const { return !running.valid(); }

void WorkspaceScanner::startWaiting() {
    if (!waiting) return;
    Job job = std::move(*waiting);
    waiting.reset();
    // The job and the callback are copied in, so the thread uses no member of the scanner. onDone
    // runs before the result is returned, so a poll made at once may still find nothing. Callers
    // check idle() first, because assigning over a running async future would block.
    running = std::async(std::launch::async, [job = std::move(job), onDone = onDone] {
        WorkspaceScan scan = scanProject(job.project, job.withModel, job.reframe);
        if (onDone) onDone();
        return scan;
    });
}

}  // namespace vexa

// The camera-solve stage: COLMAP located, the fisheye mask written, and the
// solve run beside the project's last one, which it replaces on success.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/cancelled.h"
#include "base/log_store.h"
#include "base/tool_search.h"
#include "capture/colmap_runner.h"
#include "capture/fisheye_mask.h"
#include "pipeline/engine.h"
#include "pipeline/pipeline.h"
#include "pipeline/staged_folders.h"
#include "project/camera_settings.h"
#include "project/project_layout.h"
#include "project/settings.h"

namespace vexa {

namespace {

// "features more than 20° below the horizon and the outer 3% of each lens"
std::string maskDescription(double below, double margin) {
    // A clause is added only for a setting above zero, so both at zero give an empty text. The
    // angle is cut to whole degrees: 20.7 reads as 20.
    std::string text;
    if (below > 0)
        text = "features more than " + std::to_string(static_cast<int>(below)) + "\xC2\xB0 below the horizon";
    if (margin > 0) {
        if (!text.empty()) text += " and ";
        // Adding 0.5 before the cut rounds to the nearest percent: a margin of 0.03 gives 3.5,
        // shown as 3.
        text += "the outer " + std::to_string(static_cast<int>(margin * 100 + 0.5)) + "% of each lens";
    }
    return text;
}

}  // namespace

void Pipeline::requireTools(Stage from, Stage to, bool externalDataset) const {
    // COLMAP matters only when the range contains Sparse: Frames to Train does, Train to Train
    // does not.
    if (!externalDataset && from <= Stage::Sparse && Stage::Sparse <= to)
        requireColmap(resolveColmap(settings.colmapPath));
}

// `failing` is set before each group of checks, so when one throws it already names the stage to
// blame. It may be null, and it ends at Train when nothing throws.
void Pipeline::checkRun(const Project& project, Stage from, Stage to, Stage* failing) const {
    const bool external = !project.externalDataset.empty();
    if (failing) *failing = Stage::Frames;
    if (!external && from == Stage::Frames) requireInputsOutsideProjects(project.inputs);
    if (failing) *failing = Stage::Sparse;
    requireTools(from, to, external);
    // A run from Frames measures the cameras anew.
    if (!external && from == Stage::Sparse && Stage::Sparse <= to) checkCameraValues(project);
    if (failing) *failing = Stage::Train;
    // The solve must already be on disk only when the run starts at Train; an earlier start comes
    // before the solve it will train on.
    if (from <= Stage::Train && Stage::Train <= to) checkTrainingStart(project, from == Stage::Train);
}

// Turns the exception from checkRun into false, the message and a failed stage. On success
// `message` is left as it was.
bool Pipeline::runAllowed(Stage from, Stage to, std::string& message) {
    Stage failing = Stage::Sparse;
    try {
        checkRun(project(), from, to, &failing);
        return true;
    } catch (const std::exception& e) {
        message = e.what();
        endStage(static_cast<int>(failing), false, message);
        return false;
    }
}

void Pipeline::runSparse(const Project& project) {
    const ToolLocation colmap = resolveColmap(settings.colmapPath);
    if (!colmap.path.empty()) log.add(LogLevel::Info, "COLMAP: " + colmap.path + " (" + colmap.source + ")");

    // The solve reads the project's frames and writes a new database, model,
    // dataset and mask beside the old ones.
    StagedFolders staged(project.path, ".solve-new", {"colmap", "dataset", "masks"});
    // The copy differs from the project only in its path, so paths derived from it lead into the
    // staging folder.
    Project solved = project;
    solved.path = staged.path();
    std::error_code ec;
    // An absolute target: the link lives one folder below the project.
    std::filesystem::create_directory_symlink(std::filesystem::absolute(framesDir(project.path)),
                                              framesDir(solved.path), ec);
    // Throwing here lets the destructor of `staged` clear the staging folder. Its remove_all
    // deletes a link itself, not the frames behind it.
    if (ec) throw std::runtime_error("Could not link the frames into " + solved.path + ": " + ec.message());

    const IngestSettings& ingest = project.ingest;
    const std::string mask = cameraMaskPath(solved.path);
    // The mask needs a known lens size and at least one of the two hiding settings above zero.
    const bool maskWanted = project.hasDualFisheye() && project.lensSize > 0 &&
                            (ingest.fisheyeMaskBelow > 0 || ingest.fisheyeEdgeMargin > 0);
    if (maskWanted) {
        if (writeFisheyeMask(mask, project.lensSize, ingest.fisheyeFieldOfView, ingest.fisheyeMaskBelow,
                             ingest.fisheyeEdgeMargin)) {
            log.add(LogLevel::Info,
                    "Fisheye mask: hiding " + maskDescription(ingest.fisheyeMaskBelow, ingest.fisheyeEdgeMargin));
        } else {
            log.add(LogLevel::Warning, "Could not write the fisheye mask \xE2\x80\x94 continuing without it.");
            // Whatever a failed write left behind must not stay in the folder that the solve is
            // about to use.
            removeFisheyeMask(mask);
        }
    }

    ColmapRunner runner;
    runner.tool = colmap;
    runner.gpu = &engine.vulkanContext();
    runner.log = &log;
    runner.cancel = &cancelRequested;
    const SparseResult result = runner.run(solved, [this](const std::string& message, std::optional<double> fraction) {
        setStage(static_cast<int>(Stage::Sparse), StageState::Running, message,
                 fraction ? static_cast<float>(*fraction) : -1.0f);
    });
    // The last look at the flag before the project changes: throwing here discards the staged
    // solve and keeps the earlier one.
    if (cancelRequested.load()) throw CancelledAs<>();
    // Must come before commit(), which moves the earlier solve's folders out of the project and
    // then deletes them.
    keepTrainedCameras(project);
    staged.commit();
    setStage(static_cast<int>(Stage::Sparse), StageState::Done, result.summary, -1.0f);
    markTrainedOutdated(project);
    // Raised after the commit, so whoever sees the new number finds the new folders already in
    // place.
    sparseGeneration.fetch_add(1);
}

}  // namespace vexa

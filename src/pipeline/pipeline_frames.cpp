// The frame stage: every input of the project becomes JPEG frames, and the
// project learns the camera groups, intrinsics and lens size of those frames.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "base/cancelled.h"
#include "base/log_store.h"
#include "capture/frame_extractor.h"
#include "capture/frame_intrinsics.h"
#include "pipeline/pipeline.h"
#include "pipeline/staged_folders.h"
#include "project/project_layout.h"
#include "project/settings.h"

namespace vexa {

namespace {

// The number right after the first "_lens" of a frame name; 0 without one.
long lensNumber(const std::string& name) {
    const size_t at = name.find("_lens");
    if (at == std::string::npos) return 0;
    // The 5 skips "_lens" itself, and strtol stops at the first character that is not a digit:
    // "a_lens1_02.jpg" gives 1. A name without digits there gives 0.
    return std::strtol(name.c_str() + at + 5, nullptr, 10);
}

std::string subfolderName(size_t k) {
    char name[32];
    // Padding to two digits keeps the folders in input order when sorted by name: 3 becomes "s03"
    // and 12 becomes "s12".
    std::snprintf(name, sizeof name, "s%02zu", k);
    return name;
}

}  // namespace

void Pipeline::runFrames(const Project& project) {
    if (project.inputs.empty()) throw std::runtime_error("The project has no input media.");

    FrameExtractor extractor;
    extractor.log = &log;
    extractor.ffmpegPath = settings.ffmpegPath;
    extractor.cancel = &cancelRequested;
    const bool multi = project.inputs.size() > 1;

    // Inputs are extracted into a staging folder, so an input that fails or is cancelled midway
    // ends the stage before commit() and before the project's record changes.
    StagedFolders staged(project.path, ".frames-new", {"frames"});
    const std::string frames = framesDir(staged.path());
    {
        std::error_code ec;
        std::filesystem::create_directories(frames, ec);
    }

    // The project holds a single set of known intrinsics, so one is stored only when each input is
    // a 360 video that yielded views; one other input clears it.
    bool allViews360 = true;
    std::optional<KnownIntrinsics> viewIntrinsics;
    std::vector<CameraGroup> groups;
    int32_t lensSize = 0;
    size_t total = 0;

    for (size_t k = 1; k <= project.inputs.size(); ++k) {
        const InputSource& input = project.inputs[k - 1];
        const std::string sub = multi ? subfolderName(k) : std::string();
        const std::string outDir = multi ? joinPath(frames, sub) : frames;
        const std::string inputName = fileName(input.path);
        log.add(LogLevel::Info, "Preparing frames from " + input.path);

        // Several inputs share the target evenly, with at least 20 each: a target of 300 gives 75
        // for each of 4 inputs, but 20 rather than 10 for each of 30, so the total can exceed the
        // target.
        const int budget =
            multi ? std::max(20, project.ingest.targetFrameCount / static_cast<int32_t>(project.inputs.size())) : 0;
        const ExtractProgress progress = [this, multi, inputName](const std::string& message,
                                                                  std::optional<double> fraction) {
            setStage(static_cast<int>(Stage::Frames), StageState::Running, multi ? inputName + ": " + message : message,
                     fraction ? static_cast<float>(*fraction) : -1.0f);
        };
        const ExtractResult result =
            extractor.extract(input.path, input.kind, project.ingest, outDir, progress, budget);

        const bool is360 = input.kind == InputKind::Video360 && result.viewIntrinsics.has_value();
        if (is360)
            viewIntrinsics = result.viewIntrinsics;
        else
            allViews360 = false;

        // Image names are kept relative to the frames folder, as in "s02/a.jpg", so equal file
        // names from two inputs stay distinct.
        const std::string prefix = multi ? sub + "/" : std::string();
        if (input.kind == InputKind::DualFisheye && result.lensIntrinsics) {
            // The ordered map yields one group per lens, in ascending lens number, whatever order
            // the images come in. The groups share the same model and parameters.
            std::map<long, std::vector<std::string>> lenses;
            for (const std::string& image : result.images) {
                const std::string name = fileName(image);
                lenses[lensNumber(name)].push_back(prefix + name);
            }
            for (auto& [lens, images] : lenses) {
                CameraGroup group;
                group.name = inputName + ", lens " + std::to_string(lens);
                group.images = std::move(images);
                group.cameraModel = result.lensIntrinsics->model;
                group.cameraParams = cameraParamsText(*result.lensIntrinsics);
                group.usesFisheyeMask = true;
                groups.push_back(std::move(group));
            }
            lensSize = result.lensSize;
        } else {
            CameraGroup group;
            group.name = inputName;
            for (const std::string& image : result.images) group.images.push_back(prefix + fileName(image));
            // Inputs that are not 360 views leave the group's camera fields at their defaults.
            if (is360) {
                group.cameraModel = "PINHOLE";
                group.cameraParams = cameraParamsText(*result.viewIntrinsics);
            }
            groups.push_back(std::move(group));
        }
        total += result.images.size();
    }

    // The last point where a cancel leaves the project's present frames in place. The trained
    // cameras are kept before the commit, while the solve they come from is still the current one.
    if (cancelRequested.load()) throw CancelledAs<>();
    keepTrainedCameras(project);
    staged.commit();
    // `open` is the live project and `project` the copy from the stage's start. Only these three
    // fields are written, so other edits made during extraction survive.
    updateProject([&](Project& open) {
        if (allViews360 && viewIntrinsics)
            open.knownIntrinsics = viewIntrinsics;
        else
            open.knownIntrinsics.reset();
        open.groups = groups;
        open.lensSize = lensSize;
    });
    setStage(static_cast<int>(Stage::Frames), StageState::Done, std::to_string(total) + " frames", -1.0f);
    // A solve made from the replaced frames no longer counts, so its status goes back and a
    // trained result becomes outdated.
    setStage(static_cast<int>(Stage::Sparse), StageState::NotRun, "Not run", -1.0f);
    markTrainedOutdated(project);
}

}  // namespace vexa

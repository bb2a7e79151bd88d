/*
 * Keeps one copy of the camera model beside a trained scene and answers from the file system alone
 * whether that copy exists. The presence of the folder is the whole state, so it must appear only
 * once complete.
 */
#include "pipeline/trained_solve.h"

#include <filesystem>
#include <system_error>

#include "project/project.h"
#include "project/project_layout.h"
#include "scene/model_search.h"

namespace vexa {

namespace fs = std::filesystem;

std::string trainedSolveDir(const std::string& projectFolder) {
    return joinPath(outputDir(projectFolder), "trained-cameras");
}

bool keepTrainedSolve(const Project& project) {
    std::error_code ec;
    const std::string kept = trainedSolveDir(project.path);
    // An existing copy is never overwritten: a second rerun would otherwise replace the cameras
    // the scene was trained with by newer ones.
    if (!fs::is_regular_file(plyPath(project.path), ec) || fs::exists(kept, ec)) return true;
    const std::string model = gs::colmap::findModelDir(trainingDatasetDir(project));
    if (model.empty()) return true;
    const std::string partial = kept + ".partial";
    fs::remove_all(partial, ec);
    fs::create_directories(partial, ec);
    // The model's files: cameras, images, points; text or binary.
    for (const fs::directory_entry& entry : fs::directory_iterator(model, ec)) {
        if (ec || !entry.is_regular_file(ec)) continue;
        fs::copy_file(entry.path(), fs::path(partial) / entry.path().filename(), ec);
        if (ec) break;
    }
    // The rename comes last, so an interrupted copy never stands under the final name.
    if (!ec) fs::rename(partial, kept, ec);
    if (ec) fs::remove_all(partial, ec);
    // A successful clean-up clears ec, so the missing folder is what reports the failed copy.
    return !ec && fs::exists(kept, ec);
}

void dropTrainedSolve(const std::string& projectFolder) {
    std::error_code ec;
    fs::remove_all(trainedSolveDir(projectFolder), ec);
}

bool trainedOnEarlierSolve(const std::string& projectFolder) {
    std::error_code ec;
    return fs::is_regular_file(plyPath(projectFolder), ec) && fs::is_directory(trainedSolveDir(projectFolder), ec);
}

}  // namespace vexa

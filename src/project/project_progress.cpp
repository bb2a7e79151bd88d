/*
 * Rebuilds a project's progress from its files on each call and keeps nothing between calls.
 * Frames and the sparse folder are examined only for a project without an external dataset; the
 * model and the exported PLY are looked for in both cases.
 */
#include "project/project_progress.h"

#include <filesystem>
#include <system_error>

#include "project/project.h"
#include "project/project_layout.h"
#include "scene/colmap_model.h"
#include "scene/media_files.h"
#include "scene/model_search.h"

namespace vexa {

namespace fs = std::filesystem;

namespace {

uint32_t countFrames(const std::string& folder) {
    uint32_t count = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, ec);
    const fs::recursive_directory_iterator end;
    // A folder that cannot be opened, or an error during the walk, ends the loop and keeps the
    // count reached so far.
    for (; !ec && it != end; it.increment(ec)) {
        // Kept apart from `ec`, so an entry whose type cannot be read is skipped without ending
        // the walk.
        std::error_code typeError;
        if (it->is_regular_file(typeError) && isImageFile(it->path().string())) ++count;
    }
    return count;
}

bool isNonEmptyFolder(const std::string& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    const bool empty = fs::is_empty(folder, ec);
    // A failed is_empty also returns false, so the error must be tested before the folder counts
    // as non-empty.
    return !ec && !empty;
}

}  // namespace

ProjectProgress detectProgress(const Project& project) {
    ProjectProgress progress;
    if (project.externalDataset.empty()) {
        progress.frames = countFrames(framesDir(project.path));
        progress.hasSparseFolder = isNonEmptyFolder(sparseDir(project.path));
    }
    try {
        const std::string modelDir = gs::colmap::findModelDir(trainingDatasetDir(project));
        if (!modelDir.empty()) {
            const gs::colmap::Model model = gs::colmap::readModel(modelDir, false);
            // Both fields are set only after readModel returns, so an exception leaves them at
            // zero and false.
            progress.registeredImages = static_cast<uint32_t>(model.images.size());
            progress.hasReconstruction = true;
        }
    } catch (...) {
        // An unreadable model counts as none.
    }
    std::error_code ec;
    progress.hasPly = fs::is_regular_file(plyPath(project.path), ec);
    return progress;
}

}  // namespace vexa

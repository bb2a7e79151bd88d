/*
 * Turns a list of paths into an OpenPlan that says what should be opened, and leaves the opening
 * to the caller. planOpen makes the paths absolute and stops at the first one that does not exist.
 * A single path goes to planSingle, which looks for a project, a dataset or a scene file before it
 * falls back to media; several paths go straight to planMedia. Problems found on the way come back
 * as a plan with the action Fail and a text to show.
 */
#include "app/open_paths.h"

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "capture/input_detection.h"
#include "project/project_layout.h"
#include "scene/media_files.h"
#include "scene/model_search.h"
#include "scene/ply.h"
#include "train/checkpoint.h"

namespace vexa {

namespace fs = std::filesystem;

namespace {

OpenPlan failure(const std::string& error) {
    OpenPlan plan;
    plan.action = OpenAction::Fail;
    plan.error = error;
    return plan;
}

OpenPlan action(OpenAction kind, const std::string& target) {
    OpenPlan plan;
    plan.action = kind;
    plan.target = target;
    return plan;
}

// A scene file is checked here, on the caller's thread, so that a file that
// cannot be shown never closes the open project.
bool sceneReadable(const std::string& path) {
    // A .vexa file is tested as a checkpoint and anything else as a PLY file, so the extension has
    // to be checked before this is called, as planSingle does.
    if (lowerExtension(path) == ".vexa") return gs::peekCheckpoint(path).has_value();
    uint64_t vertices = 0;
    bool isSplat = false;
    return gs::plyInfo(path, vertices, isSplat);
}

// `imageCount` is used for image folders; the video kinds return before it is read.
std::string sourceNote(const InputSource& source, size_t imageCount) {
    const std::string name = fileName(source.path);
    switch (source.kind) {
    case InputKind::Video: return name + ": video";
    case InputKind::Video360: return name + ": 360° video — re-projected into flat views";
    case InputKind::DualFisheye: return name + ": dual-fisheye 360° — both lenses extracted, OpenCV fisheye model";
    case InputKind::Images: break;
    }
    return name + ": " + std::to_string(imageCount) + " images (subfolders included)";
}

// Why nothing at `path` opens, in one sentence that names it.
std::string nothingUsable(const std::string& path) {
    std::error_code ec;
    // On an error is_directory gives false, so a path that cannot be examined gets this sentence
    // too.
    if (!fs::is_directory(path, ec)) return path + " is not an image, a video or a .ply scene.";
    const bool empty = fs::is_empty(path, ec);
    // The error is tested before `empty`, because a folder that cannot be read would otherwise be
    // reported as one without media.
    if (ec) return "The folder " + path + " cannot be read: " + ec.message() + ".";
    if (empty) return "The folder " + path + " is empty.";
    return "The folder " + path +
           " holds no images or videos (subfolders included), and it is no VexaGrove project or COLMAP dataset.";
}

// The error for paths of which none holds anything to open: the general
// sentence, then a line for each path, at most five.
OpenPlan nothingToOpen(const std::vector<std::string>& paths) {
    constexpr size_t kNamed = 5;
    std::string text = std::string(kCannotOpenMessage) + "\n";
    for (size_t i = 0; i < paths.size() && i < kNamed; ++i) text += "\n" + nothingUsable(paths[i]);
    // Seven paths give five named lines and then "… and 2 more."
    if (paths.size() > kNamed) text += "\n… and " + std::to_string(paths.size() - kNamed) + " more.";
    return failure(text);
}

// The media below every path, each source once; an image folder without a
// single image is no source.
OpenPlan planMedia(const std::vector<std::string>& paths, const std::string& ffmpegPath) {
    // The first path becomes the target, so the list must not be empty; planOpen returns early for
    // an empty one.
    OpenPlan plan = action(OpenAction::Media, paths.front());
    for (const std::string& path : paths) {
        for (const InputSource& source : detectInputs(path, ffmpegPath)) {
            bool known = false;
            // Selections can overlap, for example a folder and a video inside it. Sources are
            // compared by their path text, and the first one found is kept.
            for (const InputSource& have : plan.sources) known = known || have.path == source.path;
            if (known) continue;
            size_t images = 0;
            if (source.kind == InputKind::Images) {
                images = listImages(source.path, false).size();
                if (images == 0) continue;
            }
            plan.sources.push_back(source);
            plan.notes.push_back(sourceNote(source, images));
        }
    }
    if (plan.sources.empty()) return nothingToOpen(paths);
    // One unreadable video fails the whole plan, even when the other sources are usable.
    if (const std::string video = unreadableVideo(plan.sources); !video.empty())
        return failure("This video cannot be read. It is damaged or not a video:\n" + video);
    // The count is noted when a selection held more than one source: one folder with three videos
    // gives "Found 3 sources in 1 selection", while two files that give two sources add no line.
    if (plan.sources.size() > paths.size()) {
        plan.notes.push_back("Found " + std::to_string(plan.sources.size()) + " sources in " +
                             std::to_string(paths.size()) + (paths.size() > 1 ? " selections" : " selection"));
    }
    return plan;
}

OpenPlan planSingle(const std::string& path, const std::string& ffmpegPath) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        // The project test comes before the dataset test, so a project folder that also holds a
        // reconstruction is reopened instead of becoming the dataset of a new project.
        // projectFolderOf returns the folder itself when it finds no project, hence the
        // isProjectDir test on its result.
        if (const std::string project = projectFolderOf(path); isProjectDir(project))
            return action(OpenAction::ProjectFolder, project);
        if (!gs::colmap::findModelDir(path).empty()) return action(OpenAction::Dataset, path);
        return planMedia({path}, ffmpegPath);
    }
    if (isSceneFileName(path)) {
        if (!sceneReadable(path)) {
            return failure("This scene file cannot be read. It is damaged or not a splat scene:\n" + path);
        }
        return action(OpenAction::SceneFile, path);
    }
    // Choosing the project.json file stands for choosing the folder around it.
    if (fileName(path) == "project.json")
        return action(OpenAction::ProjectFolder, fs::path(path).parent_path().string());
    return planMedia({path}, ffmpegPath);
}

}  // namespace

std::string projectFolderOf(const std::string& folder) {
    if (isProjectDir(folder)) return folder;
    fs::path path(folder);
    // "/a/b/" has an empty last part and becomes "/a/b" here. Without this step the parent taken
    // below would be "/a/b" and not "/a".
    if (path.filename().empty()) path = path.parent_path();  // a trailing separator
    const std::string parent = path.parent_path().string();
    std::error_code ec;
    // equivalent compares the files on disk and not the spelling, so a link to the output folder
    // matches as well. If the comparison fails it gives false, and the folder itself is returned.
    if (!parent.empty() && isProjectDir(parent) && fs::equivalent(path, outputDir(parent), ec)) return parent;
    return folder;
}

bool isSceneFileName(const std::string& path) {
    const std::string extension = lowerExtension(path);
    return extension == ".ply" || extension == ".vexa";
}

OpenPlan planOpen(const std::vector<std::string>& paths, const std::string& ffmpegPath) {
    // A default plan has the action Nothing.
    if (paths.empty()) return {};
    std::vector<std::string> absolute;
    for (const std::string& path : paths) {
        std::error_code ec;
        fs::path full = fs::absolute(path, ec);
        // A path that cannot be made absolute is kept as it was given, and the existence test
        // below then decides.
        absolute.push_back(ec ? path : full.string());
    }
    for (const std::string& path : absolute) {
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        // One missing path refuses the whole list, so nothing is opened in part.
        if (ec || !fs::exists(status)) return failure("No such file or folder:\n" + path);
    }
    if (absolute.size() == 1) return planSingle(absolute.front(), ffmpegPath);
    return planMedia(absolute, ffmpegPath);
}

}  // namespace vexa

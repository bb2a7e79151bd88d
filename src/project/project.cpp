/*
 * Creates projects, either from photos and videos or around an existing COLMAP reconstruction.
 * Both routes do their refusing first, then pick a free folder name, then try out the project.json
 * text, and only after that touch the disk, so a refused project leaves no folder behind. The
 * project is saved as the last step before it is returned. The helpers deal with paths: where the
 * new folder goes, which name is free, and whether an input lies in another project.
 */
#include "project/project.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "base/file_errors.h"
#include "base/path_text.h"
#include "project/project_layout.h"
#include "scene/colmap_model.h"
#include "scene/model_search.h"

namespace vexa {

namespace fs = std::filesystem;

namespace {

// How many numbered names uniquePath tries before it gives up.
constexpr unsigned long kMaxUniqueTries = 10000;

// gmtime_r fills the caller's own struct and gives UTC, which the literal Z at the end of the
// format states. A four-digit year makes 20 characters, well inside the buffer.
std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return buffer;
}

// The folder that contains `folder`, one trailing separator ignored.
fs::path containingFolder(const std::string& folder) {
    fs::path p(folder);
    // A trailing separator leaves an empty filename: "/data/set/" first becomes "/data/set" and
    // then gives "/data". Without this step the answer would be the folder itself.
    if (p.filename().empty()) p = p.parent_path();
    return p.parent_path();
}

// The new project's own folder, made first so that a folder that cannot be
// made says why (a read-only disk, no permission) rather than that it is
// missing when project.json is written.
void makeProjectFolder(const std::string& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw std::runtime_error("Cannot write " + projectJsonPath(folder) + ": " + writeErrorText(ec.value()));
}

// True for an empty list as well; create has refused that case before it asks.
bool allOfKind(const std::vector<InputSource>& inputs, InputKind kind) {
    return std::all_of(inputs.begin(), inputs.end(), [kind](const InputSource& in) { return in.kind == kind; });
}

}  // namespace

// Picks a name and creates nothing. A NUL byte is refused first, since a system call would take
// the path only up to it.
std::string uniquePath(const std::string& parent, const std::string& base) {
    requireNoNulByte(parent, "The folder for the new project");
    requireNoNulByte(base, "The name of the new project");
    auto taken = [](const fs::path& candidate) {
        std::error_code ec;
        // symlink_status does not follow links, so a link whose target is gone still counts as
        // taken.
        return fs::exists(fs::symlink_status(candidate, ec));
    };
    fs::path candidate = fs::path(parent) / base;
    for (unsigned long n = 2; taken(candidate); ++n) {
        // With the plain name and _2 to _10000 all taken, 10000 names have been tried and n is
        // 10001, which ends the search.
        if (n > kMaxUniqueTries)
            throw std::runtime_error("No free folder name for " + base + " in " + parent + ": " +
                                     std::to_string(kMaxUniqueTries) + " are taken.");
        candidate = fs::path(parent) / (base + "_" + std::to_string(n));
    }
    return candidate.string();
}

// The input's folders up to the root, as named and with its links resolved.
std::vector<fs::path> inputPlaces(const std::string& path) {
    std::vector<fs::path> places;
    std::error_code ec;
    // Made absolute so that the climb below reaches the root; a relative path would run out at an
    // empty one.
    const fs::path named = fs::absolute(path, ec).lexically_normal();
    // weakly_canonical accepts a path whose last parts do not exist. When it fails, the path as
    // named is walked a second time, which does no harm.
    const fs::path resolved = fs::weakly_canonical(named, ec);
    for (fs::path folder : {named, ec ? named : resolved}) {
        // Drops a trailing separator, which would otherwise list the same folder twice; the root
        // itself is left alone.
        if (folder.has_relative_path() && folder.filename().empty()) folder = folder.parent_path();
        for (;; folder = folder.parent_path()) {
            places.push_back(folder);
            // The root is its own parent, which ends the climb after the root has been listed:
            // "/a/b" gives "/a/b", "/a" and "/".
            if (folder == folder.parent_path()) break;
        }
    }
    return places;
}

void requireInputsOutsideProjects(const std::vector<InputSource>& inputs) {
    for (const InputSource& input : inputs) {
        if (input.path.empty()) continue;
        // Both spellings are searched, so a link outside any project that points into one is
        // caught too. The nearest folder comes first and is the one named in the message.
        for (const fs::path& folder : inputPlaces(input.path))
            if (isProjectDir(folder.string()))
                throw std::runtime_error("The input " + input.path + " is, or lies inside, the VexaGrove project " +
                                         folder.string() +
                                         ". Name photos or videos outside any project: a project's own frames and "
                                         "dataset images are not photos to import.");
    }
}

Project Project::create(const std::vector<InputSource>& inputs, const std::string& parentFolder,
                        const std::string& source) {
    if (inputs.empty()) throw std::runtime_error("A project needs at least one input");
    requireInputsOutsideProjects(inputs);
    Project project;
    project.inputs = inputs;
    // `source` decides the name and the default place only; the inputs are used as given.
    const std::string from = source.empty() ? inputs.front().path : source;
    project.name = displayName(from);
    project.createdAt = utcNow();

    fs::path parent(parentFolder);
    if (parent.empty()) {
        std::error_code ec;
        // A folder of photos gets the project beside it, not inside it; a video file gets the
        // project in the folder that holds it.
        parent = fs::is_directory(from, ec) ? containingFolder(from) : fs::path(from).parent_path();
    }
    project.path = uniquePath(parent.string(), project.name + "_vexagrove");

    // One input of another kind is enough to switch to sequential matching, which pairs
    // neighbouring frames, while exhaustive matching pairs every image with every other.
    const bool allImages = allOfKind(inputs, InputKind::Images);
    project.sparse.matcher = allImages ? Matcher::Exhaustive : Matcher::Sequential;
    project.sparse.singleCamera = true;
    // A camera model is set only when all inputs are of the one kind; a mixed project keeps the
    // default of its settings.
    if (allOfKind(inputs, InputKind::Video360)) {
        project.sparse.cameraModel = "PINHOLE";
    } else if (allOfKind(inputs, InputKind::DualFisheye)) {
        project.sparse.cameraModel = "OPENCV_FISHEYE";
    }

    project.jsonText();  // a name project.json cannot hold is refused before any folder is made
    makeProjectFolder(project.path);
    createProjectFolders(project.path);
    project.save();
    return project;
}

// The dataset is used where it lies: its folder is recorded in externalDataset, the inputs stay
// empty and the settings keep their defaults.
Project Project::createForDataset(const std::string& datasetFolder, const std::string& parentFolder) {
    const std::string modelDir = gs::colmap::findModelDir(datasetFolder);
    if (modelDir.empty()) {
        throw std::runtime_error("No COLMAP model in " + datasetFolder +
                                 ". Choose the folder holding images/ and sparse/0 (not sparse/0 itself).");
    }
    // A damaged model (a truncated file, a pose that is not a number) is
    // refused before the project folder is made.
    gs::colmap::readModel(modelDir, false);
    Project project;
    project.name = displayName(datasetFolder);
    project.createdAt = utcNow();
    project.externalDataset = datasetFolder;
    const fs::path parent = parentFolder.empty() ? containingFolder(datasetFolder) : fs::path(parentFolder);
    project.path = uniquePath(parent.string(), project.name + "_vexagrove");

    // Called for its exception alone, so that a name which is not UTF-8 is refused while there is
    // still no folder.
    project.jsonText();
    makeProjectFolder(project.path);
    std::error_code ec;
    fs::create_directories(outputDir(project.path), ec);
    project.save();
    return project;
}

// One such input is enough, unlike the test create uses to choose the camera model.
bool Project::hasDualFisheye() const {
    return std::any_of(inputs.begin(), inputs.end(),
                       [](const InputSource& in) { return in.kind == InputKind::DualFisheye; });
}

}  // namespace vexa

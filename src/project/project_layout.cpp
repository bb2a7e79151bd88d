/*
 * Builds each path of a project by joining fixed names to the project folder, so callers never
 * spell out the layout themselves. The path builders only assemble text and do not touch the disk;
 * createProjectFolders, isProjectDir and displayName do, through error codes rather than
 * exceptions from the file system. The folder names in createProjectFolders repeat those in the
 * builders, so a rename must change both.
 */
#include "project/project_layout.h"

#include <filesystem>
#include <system_error>

#include "project/project.h"

namespace vexa {

namespace fs = std::filesystem;

std::string joinPath(const std::string& folder, const std::string& sub, const std::string& name) {
    // An absolute `sub` or `name` would replace everything before it, by the rule of the path
    // operator, so pass relative parts.
    return (fs::path(folder) / sub / name).string();
}

std::string joinPath(const std::string& folder, const std::string& name) { return (fs::path(folder) / name).string(); }

std::string projectJsonPath(const std::string& folder) { return joinPath(folder, "project.json"); }
std::string framesDir(const std::string& folder) { return joinPath(folder, "frames"); }
std::string colmapDir(const std::string& folder) { return joinPath(folder, "colmap"); }
std::string databasePath(const std::string& folder) { return joinPath(folder, "colmap", "database.db"); }
std::string sparseDir(const std::string& folder) { return joinPath(folder, "colmap", "sparse"); }
std::string datasetDir(const std::string& folder) { return joinPath(folder, "dataset"); }

std::string trainingDatasetDir(const Project& project) {
    return project.externalDataset.empty() ? datasetDir(project.path) : project.externalDataset;
}

std::string outputDir(const std::string& folder) { return joinPath(folder, "output"); }
std::string plyPath(const std::string& folder) { return joinPath(folder, "output", "scene.ply"); }
std::string splatPath(const std::string& folder) { return joinPath(folder, "output", "scene.splat"); }
std::string trainingLogPath(const std::string& folder) { return joinPath(folder, "output", "training.log"); }
std::string checkpointPath(const std::string& folder) { return joinPath(folder, "output", "checkpoint.vexa"); }
std::string cameraMaskPath(const std::string& folder) { return joinPath(folder, "masks", "camera_mask.png"); }

void createProjectFolders(const std::string& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    for (const char* sub : {"frames", "colmap", "dataset", "output"}) {
        // A folder that already exists is no error, so this can run again on a project. The error
        // code is overwritten on each pass, and one failure does not stop the others.
        fs::create_directories(fs::path(folder) / sub, ec);
    }
}

bool isProjectDir(const std::string& folder) {
    std::error_code ec;
    return fs::is_regular_file(fs::path(folder) / "project.json", ec);
}

std::string displayName(const std::string& path) {
    fs::path p(path);
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
        // "/data/scan/" has an empty last component, so the parent "/data/scan" supplies the name
        // "scan".
        if (p.filename().empty()) p = p.parent_path();
        return p.filename().string();
    }
    // Only the last extension goes: "clip.tar.gz" gives "clip.tar".
    return p.stem().string();
}

std::string fileName(const std::string& path) { return fs::path(path).filename().string(); }

}  // namespace vexa

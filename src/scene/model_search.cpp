/*
 * Probes a fixed set of folder layouts for a COLMAP model and its images, by file presence alone;
 * the contents are not read.
 */
#include "scene/model_search.h"

#include <filesystem>
#include <system_error>

namespace vexa::gs::colmap {

namespace fs = std::filesystem;

namespace {

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::status(p, ec));
}

// Both files must share an encoding: cameras.bin beside images.txt does not count.
bool hasModelAt(const fs::path& dir) {
    if (present(dir / "cameras.bin") && present(dir / "images.bin")) return true;
    return present(dir / "cameras.txt") && present(dir / "images.txt");
}

}  // namespace

bool hasModel(const std::string& folder) { return hasModelAt(fs::path(folder)); }

// The sparse subfolders come before the path itself, so they win when both hold a model.
std::string findModelDir(const std::string& path) {
    const fs::path p(path);
    if (hasModelAt(p / "sparse" / "0")) return (p / "sparse" / "0").string();
    if (hasModelAt(p / "sparse")) return (p / "sparse").string();
    if (hasModelAt(p)) return path;
    if (hasModelAt(p / "colmap" / "sparse" / "0")) return (p / "colmap" / "sparse" / "0").string();
    return {};
}

// The fallback is returned unchecked, so the result may not exist.
std::string findImagesDir(const std::string& path) {
    const fs::path images = fs::path(path) / "images";
    std::error_code ec;
    if (fs::is_directory(fs::status(images, ec))) return images.string();
    return path;
}

}  // namespace vexa::gs::colmap

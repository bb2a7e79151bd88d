/*
 * Swaps a stage's new folders into the project by renaming. The constructor empties the staging
 * folder, the caller fills it through path(), and commit() first moves the old parts aside, then
 * the new ones in. Counters record how far each pass got, so a failed move can be undone. Without
 * a completed commit the destructor deletes the staging folder.
 */
#include "pipeline/staged_folders.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace vexa {

namespace fs = std::filesystem;

namespace {

// symlink_status does not follow links, so a link whose target is gone still counts as present and
// gets moved.
bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Moves `from` to `to` when `from` exists; false when that move failed.
bool moveIfPresent(const fs::path& from, const fs::path& to, std::string& error) {
    if (!present(from)) return true;
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return true;
    error = "Could not move " + from.string() + " to " + to.string() + ": " + ec.message();
    return false;
}

}  // namespace

StagedFolders::StagedFolders(const std::string& project, const std::string& name, std::vector<std::string> parts)
    : project(project), staging((fs::path(project) / name).string()), parts(std::move(parts)) {
    std::error_code ec;
    fs::remove_all(staging, ec);
    fs::create_directories(staging, ec);
    if (ec) throw std::runtime_error("Could not make the folder " + staging + ": " + ec.message());
}

StagedFolders::~StagedFolders() {
    if (committed) return;
    std::error_code ec;
    fs::remove_all(staging, ec);
}

void StagedFolders::commit() {
    // Lies inside the staging folder, so removing that after success deletes the old parts too.
    const fs::path replaced = fs::path(staging) / ".replaced";
    std::error_code ec;
    fs::create_directories(replaced, ec);
    std::string error;
    size_t aside = 0;
    while (aside < parts.size() && moveIfPresent(fs::path(project) / parts[aside], replaced / parts[aside], error))
        ++aside;
    size_t placed = 0;
    if (aside == parts.size()) {
        while (placed < parts.size() &&
               moveIfPresent(fs::path(staging) / parts[placed], fs::path(project) / parts[placed], error))
            ++placed;
    }
    if (error.empty()) {
        committed = true;
        fs::remove_all(staging, ec);
        return;
    }
    // Back as it was: the new parts out, the old ones in.
    std::string ignored;
    // The new parts leave first, because a folder cannot be renamed onto one that has content.
    for (size_t k = 0; k < placed; ++k)
        moveIfPresent(fs::path(project) / parts[k], fs::path(staging) / parts[k], ignored);
    for (size_t k = 0; k < aside; ++k) moveIfPresent(replaced / parts[k], fs::path(project) / parts[k], ignored);
    throw std::runtime_error(error);
}

}  // namespace vexa

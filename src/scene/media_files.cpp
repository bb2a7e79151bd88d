/*
 * Sorts files into images and videos by extension alone, without opening them, and walks folders
 * to collect either kind. The search and both predicates go through the same two extension lists
 * and the same lower-casing, so a new format needs just its lower-case entry in a list.
 * File-system calls take an error code, so a failure shortens the result instead of throwing.
 */
#include "scene/media_files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace vexa {

namespace fs = std::filesystem;

namespace {

bool hasExtensionIn(const std::string& path, const std::vector<std::string>& extensions) {
    const std::string ext = lowerExtension(path);
    return !ext.empty() && std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
}

bool holdsProjectFile(const fs::path& folder) {
    std::error_code ec;
    return fs::is_regular_file(folder / "project.json", ec);
}

}  // namespace

const std::vector<std::string>& imageExtensions() {
    static const std::vector<std::string> list = {".jpg", ".jpeg", ".png",  ".bmp",  ".tga",
                                                  ".tif", ".tiff", ".webp", ".heic", ".heif"};
    return list;
}

const std::vector<std::string>& videoExtensions() {
    static const std::vector<std::string> list = {".mp4",  ".mov",  ".m4v", ".mkv", ".avi", ".webm", ".mts",
                                                  ".m2ts", ".insv", ".360", ".wmv", ".mpg", ".mpeg"};
    return list;
}

// Changes only A to Z, so the result does not depend on the locale: "a/Photo.JPG" gives ".jpg".
std::string lowerExtension(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

bool isImageFile(const std::string& path) { return hasExtensionIn(path, imageExtensions()); }

bool isVideoFile(const std::string& path) { return hasExtensionIn(path, videoExtensions()); }

std::vector<std::string> listImages(const std::string& folder, bool videos) {
    std::vector<std::string> found;
    std::error_code ec;
    // A path to a single file ends here, with an empty list when it is of the other kind.
    if (fs::is_regular_file(folder, ec)) {
        if (videos ? isVideoFile(folder) : isImageFile(folder)) found.push_back(folder);
        return found;
    }
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    const fs::recursive_directory_iterator end;
    // increment(ec) reports an error where ++ would throw; the walk then ends and what was found
    // so far is still sorted and returned.
    for (; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        std::error_code typeError;
        const bool isFolder = entry.is_directory(typeError);
        if (!name.empty() && name.front() == '.') {
            // Skipping the entry alone would still descend into it at the next increment, so the
            // recursion is switched off first.
            if (isFolder) it.disable_recursion_pending();
            continue;
        }
        if (isFolder) {
            // Tests folders met on the way, not the starting one: a search begun in a project
            // folder still lists its images.
            if (holdsProjectFile(entry.path())) it.disable_recursion_pending();
            continue;
        }
        const std::string path = entry.path().string();
        if (entry.is_regular_file(typeError) && (videos ? isVideoFile(path) : isImageFile(path))) {
            found.push_back(path);
        }
    }
    // Directory order is unspecified, so sorting makes the result repeatable.
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace vexa

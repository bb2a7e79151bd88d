/*
 * Builds lists of images that one shared camera can serve. sharedCameraGroups walks the frames
 * folder and makes one group, or one per folder. splitBySize takes such groups, lets partsBySize
 * read the size of each image from disk, and replaces a mixed group by one group per size. Image
 * names stay relative to the frames folder throughout, so both calls need the same folder.
 */
#include "capture/size_groups.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <utility>

#include "scene/image_files.h"
#include "scene/media_files.h"

namespace vexa {

namespace {

namespace fs = std::filesystem;

using Size = std::pair<int, int>;

std::string sizeText(const Size& size) { return std::to_string(size.first) + "x" + std::to_string(size.second); }

// The group's images by size, largest part first (ties: the larger size).
std::vector<std::pair<Size, std::vector<std::string>>> partsBySize(const CameraGroup& group,
                                                                   const std::string& frames) {
    std::map<Size, std::vector<std::string>> bySize;
    std::vector<std::string> unknown;
    for (const std::string& name : group.images) {
        int width = 0, height = 0;
        if (gs::imageSize((fs::path(frames) / name).string(), width, height))
            bySize[{width, height}].push_back(name);
        else
            unknown.push_back(name);
    }
    std::vector<std::pair<Size, std::vector<std::string>>> parts(bySize.begin(), bySize.end());
    std::stable_sort(parts.begin(), parts.end(),
                     [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });
    // When no size could be read there is no part to take the unknown names. The result is then
    // empty, and splitBySize keeps the original group with its images.
    if (!parts.empty()) {
        std::vector<std::string>& largest = parts.front().second;
        largest.insert(largest.end(), unknown.begin(), unknown.end());
        // The unknown names were appended at the end, so the list needs sorting again.
        std::sort(largest.begin(), largest.end());
    }
    return parts;
}

}  // namespace

std::vector<CameraGroup> sharedCameraGroups(const std::string& frames, bool perFolder, const std::string& model) {
    std::map<std::string, CameraGroup> byFolder;
    std::error_code ec;
    fs::recursive_directory_iterator it(frames, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // A separate error code keeps a failed check of one file from ending the walk.
        std::error_code fileEc;
        if (!it->is_regular_file(fileEc) || !isImageFile(it->path().string())) continue;
        const fs::path relative = it->path().lexically_relative(frames);
        // With perFolder, "left/a.jpg" goes to the group "left"; a file directly in the frames
        // folder has an empty parent path and goes to "Images".
        const std::string folder = perFolder ? relative.parent_path().generic_string() : "";
        CameraGroup& group = byFolder[folder];
        group.name = folder.empty() ? "Images" : folder;
        group.cameraModel = model;
        group.images.push_back(relative.generic_string());
    }
    std::vector<CameraGroup> groups;
    for (auto& [folder, group] : byFolder) {
        // Directory iteration has no defined order; sorting makes the result repeatable.
        std::sort(group.images.begin(), group.images.end());
        groups.push_back(std::move(group));
    }
    return groups;
}

std::vector<CameraGroup> splitBySize(const std::vector<CameraGroup>& groups, const std::string& frames,
                                     std::vector<std::string>& notes) {
    std::vector<CameraGroup> out;
    for (const CameraGroup& group : groups) {
        const auto parts = partsBySize(group, frames);
        if (parts.size() < 2) {
            out.push_back(group);
            continue;
        }
        std::string sizes;
        for (const auto& [size, images] : parts) {
            // The copy carries over the camera model and other settings. With 60 images of
            // 4000x3000 and 5 of 1920x1080, "Images" becomes "Images (4000x3000)" and "Images
            // (1920x1080)".
            CameraGroup part = group;
            part.name = group.name + " (" + sizeText(size) + ")";
            part.images = images;
            out.push_back(std::move(part));
            sizes += (sizes.empty() ? "" : ", ") + sizeText(size) + ": " + std::to_string(images.size());
        }
        notes.push_back("The images of " + group.name + " differ in size (" + sizes +
                        "); solving them with one camera per size");
    }
    return out;
}

}  // namespace vexa

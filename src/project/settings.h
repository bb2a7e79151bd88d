#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexa {

// The application preferences, kept in settings.json in the configuration folder.
struct Settings {
    std::string colmapPath;  // program file or folder; empty = search
    std::string ffmpegPath;  // empty = search
    std::string lastDirectory;
    std::vector<std::string> recentProjects;  // most recent first, at most 10
    int32_t deviceIndex = -1;                 // -1 = automatic
    bool visualizer = true;
    float uiScale = 0.0f;  // 0 or less = automatic
    float textSize = 1.0f;

    // The defaults, overwritten by what settings.json holds; never throws.
    static Settings load();
    // Replaces settings.json through a temporary file; failures are silent.
    void save() const;
    void addRecentProject(const std::string& path);
};

}  // namespace vexa

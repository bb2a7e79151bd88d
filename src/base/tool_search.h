#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vexa {

// Where an external tool was found: "settings", "bundled" or "PATH"; an empty
// path when it was not found.
struct ToolLocation {
    std::string path;
    std::vector<std::string> extraDirs;  // COLMAP's library and program folders
    std::string source;
};

// Suffixes tried after every tool name; on Linux only the name itself.
extern const std::vector<std::string> executableSuffixes;

std::string findOnPath(const std::string& name);
ToolLocation resolveTool(const std::string& name, const std::string& settingsOverride);
ToolLocation resolveFfmpeg(const std::string& settingsOverride);
ToolLocation resolveColmap(const std::string& settingsOverride);
ToolLocation findColmapIn(const std::filesystem::path& folder, const std::string& source);
ToolLocation checkColmapPath(std::string_view path, const std::string& source);

}  // namespace vexa

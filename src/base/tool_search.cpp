/*
 * Locates external programs by testing candidate paths in a fixed order, without running them. A
 * path from the settings comes first, then folders around the running program, then PATH, and the
 * first regular file wins. An empty path in the returned ToolLocation means not found, and the
 * callers here test just that to move on to the next place. For COLMAP the result also lists
 * existing folders near the program, libraries first.
 */
#include "base/tool_search.h"

#include <cctype>
#include <cstdlib>
#include <system_error>

#include "base/platform_paths.h"

namespace vexa {

const std::vector<std::string> executableSuffixes{""};

namespace {

namespace fs = std::filesystem;

// With an error code, a missing or unreachable path counts as no file instead of throwing. Links
// are followed.
bool isFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(p, ec));
}

bool isFolder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(fs::status(p, ec));
}

std::string lowerCase(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Windows programs and launcher scripts cannot run here: handed to exec they
// would be run through the shell.
bool isWindowsProgram(const fs::path& file) {
    // Lower case first, so that COLMAP.BAT matches .bat.
    const std::string ext = lowerCase(file.extension().string());
    return ext == ".exe" || ext == ".bat" || ext == ".cmd";
}

}  // namespace

std::string findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return {};
    const std::string dirs(path);
    size_t begin = 0;
    while (begin <= dirs.size()) {
        size_t end = dirs.find(':', begin);
        if (end == std::string::npos) end = dirs.size();
        // Empty PATH elements are skipped, not taken as the current folder.
        if (end > begin) {
            const fs::path dir(dirs.substr(begin, end - begin));
            for (const auto& suffix : executableSuffixes) {
                const fs::path candidate = dir / (name + suffix);
                if (isFile(candidate)) return candidate.string();
            }
        }
        begin = end + 1;
    }
    return {};
}

ToolLocation resolveTool(const std::string& name, const std::string& settingsOverride) {
    // An override that leads to no file is not an error; the search goes on with the bundled
    // places and PATH.
    if (!settingsOverride.empty()) {
        const fs::path preferred(settingsOverride);
        if (isFile(preferred)) return {settingsOverride, {}, "settings"};
        if (isFolder(preferred)) {
            for (const auto& suffix : executableSuffixes) {
                for (const fs::path& candidate : {preferred / (name + suffix), preferred / "bin" / (name + suffix)}) {
                    if (isFile(candidate)) return {candidate.string(), {}, "settings"};
                }
            }
        }
    }
    const fs::path programDir(executableDir());
    for (const auto& suffix : executableSuffixes) {
        for (const fs::path& candidate : {programDir / (name + suffix), programDir / "tools" / (name + suffix),
                                          programDir / "tools" / "ffmpeg" / (name + suffix)}) {
            if (isFile(candidate)) return {candidate.string(), {}, "bundled"};
        }
    }
    std::string onPath = findOnPath(name);
    if (!onPath.empty()) return {onPath, {}, "PATH"};
    return {};
}

ToolLocation resolveFfmpeg(const std::string& settingsOverride) { return resolveTool("ffmpeg", settingsOverride); }

// With /opt/c/bin/colmap and /opt/c/lib present, the path is the former and extraDirs holds
// /opt/c/lib, /opt/c/bin and /opt/c, in that order. Folders that do not exist are left out.
ToolLocation findColmapIn(const fs::path& folder, const std::string& source) {
    ToolLocation found;
    for (const fs::path& candidate : {folder / "bin" / "colmap", folder / "colmap"}) {
        if (isFile(candidate)) {
            found.path = candidate.string();
            break;
        }
    }
    if (found.path.empty()) return {};
    for (const fs::path& dir : {folder / "lib", folder / "bin", folder}) {
        if (isFolder(dir)) found.extraDirs.push_back(dir.string());
    }
    found.source = source;
    return found;
}

ToolLocation checkColmapPath(std::string_view path, const std::string& source) {
    if (path.empty()) return {};
    const fs::path given(path);
    if (isFolder(given)) return findColmapIn(given, source);
    if (!isFile(given)) return {};
    // A Windows file only points to a folder, which is searched for a colmap that can run here;
    // without one the result is empty.
    if (isWindowsProgram(given)) return findColmapIn(given.parent_path(), source);
    ToolLocation found{std::string(path), {}, source};
    const fs::path ownFolder = given.parent_path();
    // For /usr/local/bin/colmap these are /usr/local/lib and then /usr/local/bin.
    for (const fs::path& dir : {ownFolder.parent_path() / "lib", ownFolder}) {
        if (isFolder(dir)) found.extraDirs.push_back(dir.string());
    }
    return found;
}

// Each stage returns only a location with a path, so a settings path that yields nothing falls
// through to the bundled folders and then to PATH.
ToolLocation resolveColmap(const std::string& settingsOverride) {
    ToolLocation found = checkColmapPath(settingsOverride, "settings");
    if (!found.path.empty()) return found;
    const fs::path programDir(executableDir());
    for (const fs::path& folder :
         {programDir / "tools" / "colmap", programDir / "colmap", programDir.parent_path() / "colmap"}) {
        found = findColmapIn(folder, "bundled");
        if (!found.path.empty()) return found;
    }
    for (const char* name : {"colmap", "COLMAP"}) {
        const std::string onPath = findOnPath(name);
        if (onPath.empty()) continue;
        // The hit goes through checkColmapPath to gain its extraDirs, which findOnPath does not
        // supply.
        found = checkColmapPath(onPath, "PATH");
        if (!found.path.empty()) return found;
    }
    return {};
}

}  // namespace vexa

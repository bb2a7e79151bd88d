/*
 * Finds the per-user settings folder and reads facts about the running process and machine from
 * /proc and sysconf. The settings folder comes from XDG_CONFIG_HOME, then HOME, and only without
 * either from a private folder under the temporary one, which has to pass ownership checks.
 * Nothing is cached, so each call looks again.
 */
#include "base/platform_paths.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexa {

namespace {

namespace fs = std::filesystem;

// A variable that names an absolute folder; empty and relative values do not count.
const char* absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    return (value && value[0] == '/') ? value : nullptr;
}

// The per-user folder inside the shared temporary folder: created 0700, and
// only used when it is a real folder owned by us and closed to others.
fs::path privateTempFolder() {
    const fs::path folder = fs::temp_directory_path() / ("VexaGrove-" + std::to_string(getuid()));
    const std::string where = folder.string();
    // A folder left by an earlier run gives EEXIST and goes on to the checks below.
    if (mkdir(where.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("Could not create the settings folder " + where + ".");
    // The checks and the mode change all use this descriptor, so they concern one and the same
    // folder even if the name changes meanwhile. O_NOFOLLOW makes a link at that name fail here.
    int fd = open(where.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("The settings folder " + where +
                                 " is not a folder of its own; remove it or set HOME.");
    struct stat info {};
    bool ok = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid();
    // Mode 0755 leaves 055 under this mask, so it is narrowed to 0700.
    if (ok && (info.st_mode & 077) != 0) ok = fchmod(fd, 0700) == 0;
    close(fd);
    if (!ok)
        throw std::runtime_error("The settings folder " + where + " belongs to another user; remove it or set HOME.");
    return folder;
}

}  // namespace

std::string configDir() {
    fs::path folder;
    if (const char* xdg = absoluteVariable("XDG_CONFIG_HOME"))
        folder = fs::path(xdg) / "VexaGrove";
    else if (const char* home = absoluteVariable("HOME"))
        folder = fs::path(home) / ".config" / "VexaGrove";
    else
        return privateTempFolder().string();
    std::error_code ec;
    fs::create_directories(folder, ec);
    return folder.string();
}

std::string settingsPath() { return (fs::path(configDir()) / "settings.json").string(); }

std::string executableDir() {
    char buffer[4096];
    // readlink adds no terminating NUL, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return ".";
    return fs::path(std::string(buffer, static_cast<size_t>(n))).parent_path().string();
}

size_t residentMemory() {
    unsigned long size = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "re")) {
        if (std::fscanf(f, "%lu %lu", &size, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    // statm counts pages: 2560 resident pages of 4096 bytes give 10485760 bytes.
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

long totalMemory() { return sysconf(_SC_PHYS_PAGES) * sysconf(_SC_PAGESIZE); }

}  // namespace vexa

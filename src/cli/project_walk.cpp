/*
 * Searches a folder tree depth first, using a stack of open directory listings instead of
 * recursion. Project folders are reported and not entered, so projects nested inside them stay
 * unseen, and the start folder itself is never tested. Folders that cannot be opened are passed
 * over silently.
 */
#include "cli/project_walk.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include <linux/magic.h>
#include <sys/vfs.h>

#include "project/project_layout.h"

namespace vexa {

namespace fs = std::filesystem;

namespace {

// /proc and /sys hold the kernel's view of processes and devices, never a
// project, and a walk through them is long.
bool onKernelFileSystem(const fs::path& folder) {
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) != 0) return false;
    return info.f_type == PROC_SUPER_MAGIC || info.f_type == SYSFS_MAGIC;
}

// `depth` is that of the folder being listed, with the start at 0; its entries lie one deeper.
struct Level {
    fs::directory_iterator entries;
    int depth = 0;
};

}  // namespace

void walkProjects(const std::string& folder, int maxDepth, const std::function<bool(const std::string&)>& found,
                  const std::function<void(const std::string&)>& tooDeep) {
    std::vector<Level> stack;
    const auto enter = [&stack](const fs::path& path, int depth) {
        if (onKernelFileSystem(path)) return;
        std::error_code ec;
        fs::directory_iterator entries(path, fs::directory_options::skip_permission_denied, ec);
        if (!ec) stack.push_back({std::move(entries), depth});
    };
    enter(folder, 0);
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.entries == fs::directory_iterator()) {
            stack.pop_back();
            continue;
        }
        // Entry and depth are copied and the iterator advanced first, because enter() may grow the
        // stack and leave `level` dangling.
        const fs::directory_entry entry = *level.entries;
        const int depth = level.depth;
        std::error_code ec;
        level.entries.increment(ec);
        // A listing that fails part way ends that folder only.
        if (ec) level.entries = fs::directory_iterator();

        std::error_code statusError;
        // Does not follow links, so a link back to a parent cannot make the walk loop.
        const fs::file_status status = entry.symlink_status(statusError);
        if (statusError || !fs::is_directory(status)) continue;
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        const std::string path = entry.path().string();
        // With a limit of 8, entries of a folder at depth 7 stop here, before any project test.
        if (depth + 1 >= maxDepth) {
            if (tooDeep) tooDeep(path);
            continue;
        }
        if (isProjectDir(path)) {
            if (!found(path)) return;
        } else {
            enter(entry.path(), depth + 1);
        }
    }
}

}  // namespace vexa

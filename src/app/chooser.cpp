/*
 * Builds argument lists for two desktop programs, waits for each to end and turns its output or
 * exit code into a result. Both choosers meet in runZenity, which passes the output line by line
 * through usablePath and takes two flags: whether only folders count, and whether every usable
 * line is kept or just the last. revealTarget and openInFileManager share no state with them; the
 * first works out a path, the second shows the folder it is given.
 */
#include "app/chooser.h"

#include <filesystem>
#include <system_error>

#include "base/process.h"
#include "base/tool_search.h"

namespace vexa {

namespace fs = std::filesystem;

namespace {

// zenity opens inside a folder only when its name ends in "/".
std::string startArgument(const std::string& startFolder) {
    // "/data/in" gives "--filename=/data/in/"; an empty folder stays empty, since adding the slash
    // would make it the root.
    std::string start = startFolder;
    if (!start.empty() && start.back() != '/') start += '/';
    return "--filename=" + start;
}

bool usablePath(const std::string& line, bool folderOnly) {
    if (line.empty() || line.front() != '/') return false;
    std::error_code ec;
    const fs::file_status status = fs::status(line, ec);
    if (ec) return false;
    return folderOnly ? fs::is_directory(status) : fs::exists(status);
}

ChooserResult runZenity(const std::vector<std::string>& args, bool folderOnly, bool keepAll) {
    ChooserResult result;
    const std::string zenity = findOnPath("zenity");
    if (zenity.empty()) return result;
    std::vector<std::string> chosen;
    const ProcessResult run = runProcess(zenity, args, [&](const std::string& line) {
        if (!usablePath(line, folderOnly)) return;
        if (!keepAll) chosen.clear();
        chosen.push_back(line);
    });
    if (!run.started) return result;
    // From here on an empty list means that nothing usable was chosen, not that zenity is absent.
    result.available = true;
    if (run.exitCode == 0) result.paths = std::move(chosen);
    return result;
}

}  // namespace

ChooserResult chooseFolderWithZenity(const std::string& title, const std::string& startFolder) {
    return runZenity({"--file-selection", "--directory", "--title", title, startArgument(startFolder)}, true, false);
}

ChooserResult chooseFilesWithZenity(const std::string& title, const std::string& startFolder,
                                    const std::vector<FileFilter>& filters) {
    std::vector<std::string> args = {"--file-selection", "--multiple", "--separator=\n",
                                     "--title",          title,        startArgument(startFolder)};
    for (const FileFilter& filter : filters) args.push_back("--file-filter=" + filter.name + " | " + filter.patterns);
    return runZenity(args, false, true);
}

std::string revealTarget(const std::string& path) {
    std::error_code ec;
    fs::path target = fs::absolute(path, ec);
    // On an error fs::absolute returns an empty path, so the path as given is put back.
    if (ec) target = path;
    if (fs::is_regular_file(fs::status(target, ec))) target = target.parent_path();
    return target.string();
}

std::string openInFileManager(const std::string& folder) {
    const ProcessResult run = runProcess("xdg-open", {folder}, nullptr);
    if (!run.started) return "xdg-open could not be run";
    if (run.exitCode < 0) return "xdg-open was ended by a signal";
    if (run.exitCode != 0) return "xdg-open exited with code " + std::to_string(run.exitCode);
    return {};
}

}  // namespace vexa

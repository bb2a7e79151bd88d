/*
 * Runs single COLMAP commands as child processes and turns their output into log lines, progress
 * and exceptions. A step first checks disk space and path length, then reads the output line by
 * line while the process runs, and judges the result only after it ends. The GPU wrapper calls the
 * same step once or twice and shares two flags with its line handler, so one runner must not run
 * two steps at the same time. Option names come from each command's help text, which is read once
 * and kept for the runner's life.
 */
#include "capture/colmap_runner.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <sqlite3.h>
#include <sys/resource.h>

#include "base/cancelled.h"
#include "base/log_store.h"
#include "base/process.h"

namespace vexa {

namespace {

namespace fs = std::filesystem;

// The dot and underscore belong to names such as "SiftExtraction.use_gpu". The cast is needed
// because isalnum is undefined for negative char values.
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_'; }

// Every name that follows a "--" in the help text (possibly empty).
std::set<std::string> listedOptions(const std::vector<std::string>& lines) {
    std::set<std::string> names;
    for (const std::string& line : lines) {
        // A line "--image_path arg" yields "image_path": the name ends at the first character that
        // isNameChar refuses, here the space.
        for (size_t at = line.find("--"); at != std::string::npos; at = line.find("--", at + 2)) {
            size_t end = at + 2;
            while (end < line.size() && isNameChar(line[end])) ++end;
            names.insert(line.substr(at + 2, end - at - 2));
        }
    }
    return names;
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The longest database path SQLite opens: its file system's longest path,
// less room for the "-journal" it may add.
size_t longestDatabasePath() {
    // SQLite reports the limit of its default file system layer; without one, 512 less the 8
    // characters of "-journal" gives 504.
    const sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    const int longest = vfs ? vfs->mxPathname : 512;
    return static_cast<size_t>(longest) - std::strlen("-journal");
}

bool contains(const std::string& line, const char* text) { return line.find(text) != std::string::npos; }

std::string argumentAfter(const std::vector<std::string>& args, const std::string& name) {
    // Stops one short of the end, so a name that is the last argument has no value and gives "".
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name) return args[i + 1];
    return "";
}

// The command is args[0]. Commands outside this list, such as the mapper, are not held to the
// free-space minimum, even when they are given a database path.
bool writesDatabase(const std::vector<std::string>& args) {
    static const std::set<std::string> writers = {"feature_extractor", "exhaustive_matcher", "sequential_matcher",
                                                  "vocab_tree_matcher", "matches_importer"};
    return !args.empty() && writers.count(args[0]) && !argumentAfter(args, "--database_path").empty();
}

std::string databaseFolder(const std::vector<std::string>& args) {
    const std::string database = argumentAfter(args, "--database_path");
    return database.empty() ? "the project" : fs::path(database).parent_path().string();
}

std::string diskFullMessage(const std::vector<std::string>& args) {
    return "COLMAP could not write its database: the disk holding " + databaseFolder(args) +
           " is full. Free some space and run the camera solve again.";
}

// Refuses a step that writes the database when its disk has almost no room.
void checkFreeSpace(const std::vector<std::string>& args, uintmax_t minFreeBytes) {
    if (!writesDatabase(args)) return;
    std::error_code ec;
    const fs::space_info space = fs::space(databaseFolder(args), ec);
    // When the free space cannot be read, the step goes ahead; only a known shortage stops it.
    if (!ec && space.available < minFreeBytes) throw std::runtime_error(diskFullMessage(args));
}

// Refuses a step whose database path SQLite cannot open: COLMAP would only
// log "unable to open database file".
void checkDatabasePathLength(const std::vector<std::string>& args) {
    const std::string database = argumentAfter(args, "--database_path");
    if (database.empty()) return;
    std::error_code ec;
    // Measures the absolute path, since a short relative one can still resolve to a long one. If
    // it cannot be resolved, the path comes back empty, the length is 0 and the check passes.
    const size_t length = fs::absolute(database, ec).string().size();
    const size_t longest = longestDatabasePath();
    if (length > longest)
        throw std::runtime_error("COLMAP cannot open its database: its path is " + std::to_string(length) +
                                 " characters long, and SQLite opens paths of at most " + std::to_string(longest) +
                                 ". Move the project to a folder with a shorter path.");
}

// What SQLite's errors in COLMAP's output say about its database writes.
struct DatabaseTrouble {
    bool full = false;     // "database or disk is full"; COLMAP still exits with 0
    bool ioError = false;  // "disk I/O error", as a write beyond the file-size limit gives

    void read(const std::string& line) {
        if (contains(line, "database or disk is full")) full = true;
        if (contains(line, "disk I/O error")) ioError = true;
    }

    // The named cause of a failed write, or "" when there was none or its
    // cause is not known: a file-size limit of this session, else a full disk.
    std::string cause(const std::vector<std::string>& args) const {
        // The file-size limit is tested before the full disk, because freeing space would not help
        // a session that caps its files. An I/O error without such a limit gives "", which leaves
        // the verdict to the exit code.
        if (!full && !ioError) return "";
        struct rlimit limit {};
        if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            return "COLMAP could not write its database: this session limits files to " +
                   std::to_string(limit.rlim_cur) +
                   " bytes (ulimit -f). Raise the limit and run the camera solve again.";
        return full ? diskFullMessage(args) : "";
    }
};

}  // namespace

void requireColmap(const ToolLocation& tool) {
    if (tool.path.empty())
        throw std::runtime_error(
            "COLMAP was not found. Download it from https://colmap.github.io and set its folder in Settings "
            "(or put colmap on PATH).");
}

void ColmapRunner::step(const std::string& label, const std::vector<std::string>& args, const StepProgress& progress,
                        const LineProgress& parseProgress) {
    // Both checks come before the command is logged or started, so a refused step leaves no
    // command line in the log and reports no progress.
    checkFreeSpace(args, minFreeBytes);
    checkDatabasePathLength(args);
    if (log) log->add(LogLevel::Info, "$ " + formatCommandLine("colmap", args));
    progress(label, std::nullopt);

    ProcessOptions options;
    options.pathPrepend = tool.extraDirs;
    options.cancel = cancel;
    for (const std::string& dir : tool.extraDirs) {
        std::error_code ec;
        // A tool folder "x/bin" leads to "x/plugins". If several folders have one, the last sets
        // the variable.
        const fs::path plugins = fs::path(dir).parent_path() / "plugins";
        if (fs::is_directory(plugins, ec)) options.environment["QT_PLUGIN_PATH"] = plugins.string();
    }
    // Lets Qt start without a display. A GPU attempt keeps the session's own platform instead.
    if (!gpuStep_) options.environment["QT_QPA_PLATFORM"] = "offscreen";

    DatabaseTrouble trouble;
    // Called for the output lines while runProcess is running, so the locals it captures by
    // reference stay alive. Elapsed-time lines are kept out of the log but still reach the
    // progress parser.
    auto onLine = [&](const std::string& line) {
        if (line.empty()) return;
        trouble.read(line);
        if (contains(line, "images have different dimensions")) ++sizeSkipped_;
        if (log && line.find("Elapsed time") == std::string::npos) log->add(LogLevel::Info, "  " + line);
        // COLMAP may print these and still exit with 0, so the text itself marks the GPU attempt
        // as failed.
        if (gpuStep_ && (line.find("Failed to create feature") != std::string::npos ||
                         line.find("Not enough GPU memory") != std::string::npos))
            gpuFailed_ = true;
        if (parseProgress) {
            if (std::optional<double> fraction = parseProgress(line)) progress(label, fraction);
        }
    };
    const ProcessResult result = runProcess(tool.path, args, onLine, options);

    if (result.cancelled) throw CancelledAs<>();
    if (!result.started) throw std::runtime_error("Could not run COLMAP (" + tool.path + "): " + result.error);
    // Must come before the exit code test: a full disk can end with exit code 0, and the step
    // would otherwise pass as a success.
    if (const std::string cause = trouble.cause(args); !cause.empty()) throw std::runtime_error(cause);
    if (result.exitCode != 0) {
        std::string message = label + " failed (COLMAP exit code " + std::to_string(result.exitCode) + ")";
        // Quotes the last four lines: with 10 lines of output it starts at index 6, with 3 lines
        // at 0.
        const size_t from = result.output.size() > 4 ? result.output.size() - 4 : 0;
        for (size_t i = from; i < result.output.size(); ++i) message += "\n" + result.output[i];
        throw std::runtime_error(message);
    }
}

// Tries the GPU only when the switch value is "1" and the command has not failed there before.
// `args` is changed in place, so after a fallback the caller sees "0" at the index. Any other
// value, or an index past the end, means one plain step.
void ColmapRunner::stepWithGpuFallback(const std::string& label, std::vector<std::string>& args, size_t gpuValueIndex,
                                       const StepProgress& progress, const LineProgress& parseProgress) {
    const std::string command = args.empty() ? std::string() : args[0];
    if (gpuValueIndex < args.size() && args[gpuValueIndex] == "1") {
        if (cpuOnlyCommands_.count(command)) {
            args[gpuValueIndex] = "0";
        } else {
            gpuStep_ = true;
            gpuFailed_ = false;
            std::string kept;
            try {
                // This handler order matters: a cancel has to leave at once, and must not be taken
                // for a GPU failure that starts the command again.
                step(label, args, progress, parseProgress);
            } catch (const Cancelled&) {
                gpuStep_ = false;
                throw;
            } catch (const std::runtime_error& e) {
                // Every other runtime_error counts as a GPU failure, whatever its cause. If the
                // cause is not the GPU, the CPU run can meet it again, and that second exception
                // reaches the caller.
                kept = e.what();
                gpuFailed_ = true;
            }
            // Cleared before the CPU run, so that the run uses the offscreen platform and its
            // lines are not searched for GPU errors.
            gpuStep_ = false;
            if (!gpuFailed_) return;
            // Later steps with this command go straight to the CPU, which also keeps the warning
            // to one per command.
            cpuOnlyCommands_.insert(command);
            if (log) {
                const std::string reason = kept.empty() ? "" : " (" + firstLine(kept) + ")";
                log->add(LogLevel::Warning, "COLMAP could not use the GPU for " + command + reason +
                                                " \xE2\x80\x94 running it on the CPU instead.");
            }
            args[gpuValueIndex] = "0";
        }
    }
    step(label, args, progress, parseProgress);
}

// The first call for a command runs it with "-h" and keeps the names, even if the list is empty.
// Candidates are tried in the caller's order: for {"a", "b"} and a help text that lists only "b",
// the result is "--b". The list must not be empty, because its first entry is the fallback.
std::string ColmapRunner::option(const std::string& command, std::initializer_list<const char*> candidates) {
    auto found = helpOptions_.find(command);
    if (found == helpOptions_.end()) {
        ProcessOptions options;
        options.pathPrepend = tool.extraDirs;
        options.cancel = cancel;
        const ProcessResult result = runProcess(
            tool.path, {command, "-h"}, [](const std::string&) {}, options);
        if (result.cancelled) throw CancelledAs<>();
        found = helpOptions_.emplace(command, listedOptions(result.output)).first;
    }
    for (const char* name : candidates)
        if (found->second.count(name)) return std::string("--") + name;
    return std::string("--") + *candidates.begin();
}

bool ColmapRunner::hasCommand(const std::string& command) {
    // Called only to fill the help cache; the returned name is dropped. A command counts as
    // present when its help listed at least one option.
    option(command, {"database_path"});
    return !helpOptions_[command].empty();
}

const std::set<std::string>& ColmapRunner::helpOptions(const std::string& command) const {
    // Static, so the returned reference stays valid for a command whose help was not read.
    static const std::set<std::string> none;
    const auto found = helpOptions_.find(command);
    return found == helpOptions_.end() ? none : found->second;
}

}  // namespace vexa

// bench_cli_demo: the demo's whole run — render the sample capture with
// scenegen, then `VexaGroveCLI run` on its images — with the time split by
// stage, read from the timestamps of the program's log on standard error.
// Usage: bench_cli_demo [--views N] [--size WxH] [--iterations N] [--cpu-matching]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs the program with standard output and error sent to files; returns its exit code.
int run(const std::vector<std::string>& args, const std::string& outFile, const std::string& errFile) {
    std::vector<char*> argv;
    // posix_spawn wants pointers to non-const characters, hence the cast. They point into the
    // caller's strings, which outlive this call.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These opens are carried out in the child, on its descriptors 1 and 2; this process keeps its
    // own output. An existing file is emptied first.
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // Unlike posix_spawnp this does not search the PATH, so the first argument has to be the path
    // of the program. It returns an error number, and 0 when the child was started.
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code and gives -1, the same as one that could not be
    // started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The log time of the first line "[ 12.34s] <text>" whose text contains one
// of the `|`-separated markers; -1 when none does.
double markerTime(const std::vector<std::string>& lines, const std::string& markers) {
    // Splits the markers at each bar. For "a|b" the first round takes "a" and moves start to 2;
    // the second finds no bar, takes the rest, "b", and ends the loop. Text without a bar gives
    // one marker.
    std::vector<std::string> alternatives;
    for (size_t start = 0;;) {
        const size_t bar = markers.find('|', start);
        alternatives.push_back(markers.substr(start, bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    // The lines are the outer loop, so the earliest line wins, whichever of the markers it holds.
    for (const std::string& line : lines) {
        // The prefix "[ 12.34s] " is 10 characters long, so a line needs 11 to hold any text after
        // it. strtod then starts behind the bracket, skips the blanks and stops at the "s".
        if (line.size() < 11 || line[0] != '[') continue;
        for (const std::string& marker : alternatives)
            if (line.find(marker) != std::string::npos) return std::strtod(line.c_str() + 1, nullptr);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string views = "30", size = "256x192", iterations = "2000";
    bool cpuMatching = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that lacks its value fails this test, falls through to the last branch and
        // prints the usage.
        if (arg == "--views" && i + 1 < argc)
            views = argv[++i];
        else if (arg == "--size" && i + 1 < argc)
            size = argv[++i];
        else if (arg == "--iterations" && i + 1 < argc)
            iterations = argv[++i];
        else if (arg == "--cpu-matching")
            cpuMatching = true;
        else {
            std::fprintf(stderr, "usage: bench_cli_demo [--views N] [--size WxH] [--iterations N] [--cpu-matching]\n");
            return 2;
        }
    }

    const fs::path root = fs::temp_directory_path() / ("vexa-bench-demo-" + std::to_string(getpid()));
    // Process ids are used again, so a folder of this name may be left from an earlier run.
    fs::remove_all(root);
    fs::create_directories(root);
    // Both programs started below inherit this environment, so their configuration folder is a new
    // one inside the work folder and the user's own settings do not affect the times.
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);

    const auto start = Clock::now();
    if (run({VEXA_SCENEGEN_PROGRAM, (root / "sample").string(), "--views", views, "--size", size},
            (root / "scenegen.out").string(), (root / "scenegen.err").string()) != 0) {
        std::fprintf(stderr, "scenegen failed\n");
        return 1;
    }
    const double sampleSeconds = secondsSince(start);

    std::vector<std::string> args = {
        VEXA_CLI_PROGRAM, "run",     (root / "sample" / "images").string(), "--out", (root / "projects").string(),
        "--iterations",   iterations};
    if (cpuMatching) args.push_back("--cpu-matching");
    // A clock of its own, so that rendering the sample is left out of the run's total.
    const auto runStart = Clock::now();
    const int code = run(args, (root / "run.out").string(), (root / "run.err").string());
    const double runSeconds = secondsSince(runStart);
    // Returns without removing the work folder, as the message points to the log inside it.
    if (code != 0) {
        std::fprintf(stderr, "VexaGroveCLI run failed with %d; log in %s\n", code, (root / "run.err").c_str());
        return 1;
    }

    std::vector<std::string> lines;
    std::ifstream err(root / "run.err");
    for (std::string line; std::getline(err, line);) lines.push_back(line);

    // Consecutive markers: each row lasts from its marker to the next one found.
    const std::pair<const char*, const char*> markers[] = {
        {"Engine set-up", "GPU: "},
        {"project folder", "Project: "},
        {"Prepare frames", "Preparing frames"},
        {"COLMAP features", "$ colmap feature_extractor"},
        {"matching",
         "$ colmap exhaustive_matcher|$ colmap sequential_matcher|$ colmap vocab_tree_matcher|"
         "on the GPU (Vulkan"},
        {"COLMAP mapper", "$ colmap mapper"},
        {"COLMAP undistortion", "$ colmap image_undistorter"},
        {"training: load", "Training with"},
        {"training: steps", "training views"},
        {"evaluation and export", "Held-out views"},
    };
    std::printf("VexaGroveCLI run: %s views of %s, %s iterations%s\n", views.c_str(), size.c_str(), iterations.c_str(),
                cpuMatching ? ", COLMAP CPU matching" : "");
    std::printf("  %-24s %8.2f s\n", "sample capture (scenegen)", sampleSeconds);
    struct Found {
        const char* label;
        double at;
    };
    // The first row begins at 0 and needs no marker; it lasts until the first marker found.
    std::vector<Found> found = {{"start-up, GPU context", 0.0}};
    // A marker that is not in the log gets no row, and its time goes to the row before it. The
    // table must list the stages in the order the program logs them, or a row would come out
    // negative.
    for (const auto& [label, marker] : markers) {
        const double at = markerTime(lines, marker);
        if (at >= 0) found.push_back({label, at});
    }
    // Each row ends where the next begins, and the last ends with the run. Markers at 1.5 and 4.0
    // s in a run of 10 s give rows of 1.5, 2.5 and 6.0 s, so the rows always add up to the total.
    // The end of the last row is measured here, not read from the log, so it also holds the time
    // the process takes to start and exit.
    for (size_t i = 0; i < found.size(); ++i) {
        const double until = i + 1 < found.size() ? found[i + 1].at : runSeconds;
        std::printf("  %-24s %8.2f s\n", found[i].label, until - found[i].at);
    }
    std::printf("  %-24s %8.2f s\n", "VexaGroveCLI run total", runSeconds);
    std::printf("  %-24s %8.2f s\n", "demo total", sampleSeconds + runSeconds);
    // Reached only when both programs succeeded; the log has been read into memory by then.
    fs::remove_all(root);
    return 0;
}

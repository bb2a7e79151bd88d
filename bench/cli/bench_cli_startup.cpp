// bench_cli_startup: cold start of `VexaGroveCLI version` (no GPU) and
// `VexaGroveCLI devices` (one Vulkan instance): wall time per process from
// start to exit, and peak resident memory.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// posix_spawn takes the child's environment as an explicit argument, so this process's own is
// handed on unchanged.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Wall time runs from just before the spawn to after the child is reaped; peakKb is ru_maxrss,
// which Linux counts in kilobytes.
struct Sample {
    double ms = 0;
    long peakKb = 0;
};

// args[0] must be a path, because posix_spawn does no PATH search, and args[1] must exist for the
// failure message. A failed start or a non-zero exit ends the whole benchmark, so no failed run
// enters the figures.
Sample runOnce(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "could not start %s\n", argv[0]);
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    // wait4 yields the usage of this one child, whereas RUSAGE_CHILDREN would give the largest
    // peak over the children reaped so far.
    wait4(pid, &status, 0, &usage);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s %s failed\n", argv[0], argv[1]);
        std::exit(1);
    }
    return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(), usage.ru_maxrss};
}

// Needs runs of at least 1, since the summary reads the first and last samples.
void report(const std::string& program, const std::string& command, int runs) {
    std::vector<Sample> samples;
    for (int i = 0; i < runs; ++i) samples.push_back(runOnce({program, command}));
    // Sorting by time puts the minimum in front and the maximum at the back; with 20 runs the
    // median is index 10, the upper of the two middle samples. Memory does not follow that order,
    // so its peak needs a pass of its own.
    std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.ms < b.ms; });
    long peak = 0;
    for (const Sample& s : samples) peak = std::max(peak, s.peakKb);
    std::printf("%-8s  runs %2d  min %7.1f ms  median %7.1f ms  max %7.1f ms  peak RSS %ld MB\n", command.c_str(), runs,
                samples.front().ms, samples[samples.size() / 2].ms, samples.back().ms, peak / 1024);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = argc > 1 ? argv[1] : VEXA_CLI_PROGRAM;
    std::printf("VexaGroveCLI cold start (%s)\n", program.c_str());
    report(program, "version", 20);
    report(program, "devices", 10);
    return 0;
}

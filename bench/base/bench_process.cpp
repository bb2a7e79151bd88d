// Cancel latency of runProcess and lines per second streamed from a chatty child.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/log_store.h"
#include "base/process.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Each run raises the flag from inside the output callback, on the child's first line, so the
// script is known to be running when the clock starts. The sample ends when runProcess returns.
// The script has to print a line, as nothing else sets the flag or the start time.
void cancelLatency(const char* label, const std::string& script, int runs) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        std::atomic<bool> cancel{false};
        Clock::time_point raised;
        vexa::ProcessOptions options;
        options.cancel = &cancel;
        vexa::runProcess(
            "/bin/sh", {"-c", script},
            [&](const std::string&) {
                // Later lines must not move the start time forward.
                if (!cancel) {
                    raised = Clock::now();
                    cancel = true;
                }
            },
            options);
        ms.push_back(msSince(raised));
    }
    // Sorted, so the shortest and longest waits are at the two ends; this needs at least one run.
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    std::printf("cancel latency, %s: runs %d, min %.1f ms, mean %.1f ms, max %.1f ms\n", label, runs, ms.front(),
                sum / runs, ms.back());
}

// The lines are counted from the collected result, not from the callback, and the time also covers
// starting and ending seq.
void linesPerSecond(const char* label, long lines, const std::function<void(const std::string&)>& onLine) {
    Clock::time_point start = Clock::now();
    vexa::ProcessResult r = vexa::runProcess("seq", {"1", std::to_string(lines)}, onLine, {});
    double seconds = msSince(start) / 1000.0;
    std::printf("streaming, %s: %zu lines in %.3f s = %.0f lines/s\n", label, r.output.size(), seconds,
                r.output.size() / seconds);
}

}  // namespace

int main() {
    // With exec, sleep takes the shell's place and receives the signal itself.
    cancelLatency("child honours SIGTERM", "echo ready; exec sleep 30", 10);
    // An ignored signal stays ignored in children, so both the shell and its sleep survive
    // SIGTERM; wait keeps the shell alive beside it.
    cancelLatency("child and grandchild ignore SIGTERM", "trap '' TERM; sleep 30 & echo ready; wait", 5);

    const long lines = 2000000;
    long counted = 0;
    linesPerSecond("counting callback", lines, [&](const std::string&) { ++counted; });
    vexa::LogStore log(5000);
    linesPerSecond("into a LogStore (5000 entries, no file)", lines, [&](const std::string& l) { log.add(0, l); });
    return 0;
}

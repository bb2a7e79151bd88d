#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vexa {

struct ProcessOptions {
    std::string workingDirectory;                    // empty: keep the caller's folder
    std::map<std::string, std::string> environment;  // set in the child, in key order
    std::vector<std::string> pathPrepend;            // folders put in front of PATH
    const std::atomic<bool>* cancel = nullptr;       // null: cannot be cancelled
};

struct ProcessResult {
    int exitCode = -1;  // exit status, or -1 when ended by a signal or never created
    bool cancelled = false;
    bool started = false;
    std::string error;
    std::vector<std::string> output;  // every non-empty line of stdout and stderr
};

// Runs `program` with `args` (an argument vector, never a shell), streams each
// output line to `onLine` from a reader thread, and waits for the child to end.
// A raised cancel flag sends SIGTERM to the child's process group, then SIGKILL
// 500 ms later.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::function<void(const std::string&)>& onLine, const ProcessOptions& options = {});

// Sends SIGKILL to the process group of every child runProcess is waiting
// for. Async-signal-safe: meant for a signal handler about to end the program.
void endChildProcessGroups();

// The program and its arguments as one line for the log.
std::string formatCommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace vexa

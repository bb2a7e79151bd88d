#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vexa {

// Log levels are plain ints; these name the three the system uses.
struct LogLevel {
    static constexpr int Info = 0;
    static constexpr int Warning = 1;
    static constexpr int Error = 2;
};

struct LogEntry {
    int level = 0;
    std::string text;
    double seconds = 0.0;   // since the store was built, steady clock
    time_t time = 0;        // wall-clock time of the add
    uint64_t sequence = 0;  // unique for the lifetime of the store
};

// The thread-safe log of a running front end: a bounded list of recent lines,
// optionally written to a file and echoed to standard error.
class LogStore {
public:
    explicit LogStore(size_t capacity);
    ~LogStore();
    LogStore(const LogStore&) = delete;
    LogStore& operator=(const LogStore&) = delete;

    void add(int level, const std::string& text);
    void setEcho(bool echo, int minLevel);
    // Writes the lines to `path` too. The first program to open a log starts
    // it afresh and keeps the last run's lines beside it, named by the date
    // they were last written (earlierLogs); programs that open it while
    // another one writes it append to it.
    void openFile(const std::string& path);
    std::vector<LogEntry> snapshot();
    void clear();
    // Called after every added line, on the adding thread, outside the lock.
    void setListener(std::function<void()> onAdd);

private:
    std::mutex mutex_;
    std::deque<LogEntry> entries_;
    size_t capacity_;
    uint64_t revision_ = 0;
    bool echo_ = false;
    FILE* file_ = nullptr;
    int minLevel_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::function<void()> onAdd_;
};

// How many earlier logs stay beside a log; older ones are removed.
inline constexpr size_t kEarlierLogs = 8;

// The earlier logs kept beside the log at `path`, newest first: "VexaGrove.log"
// keeps "VexaGrove-2026-03-14_091500.log" (the local time of its last line),
// with "_2", "_3", ... after the time for logs set aside in the same second.
std::vector<std::string> earlierLogs(const std::string& path);

// Called once by each front end at start-up, the one place start-up work they
// share would go; it has no effect, and stays so that place stays fixed.
void startupHook(const char* appName, LogStore* log);

}  // namespace vexa

#include "base/log_store.h"

#include <filesystem>
#include <system_error>
#include <utility>

namespace vexa {

namespace {

const char* levelPrefix(int level) {
    switch (level) {
    case LogLevel::Error: return "error: ";
    case LogLevel::Warning: return "warning: ";
    default: return "";
    }
}

}  // namespace

LogStore::LogStore(size_t capacity)
    : capacity_(capacity == 0 ? 1 : capacity), start_(std::chrono::steady_clock::now()) {}

LogStore::~LogStore() {
    if (file_) std::fclose(file_);
}

void LogStore::add(int level, const std::string& text) {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    const double seconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1e9;
    const char* prefix = levelPrefix(level);
    bool doEcho = false;
    std::function<void()> onAdd;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back(LogEntry{level, text, seconds, std::time(nullptr), revision_ + 1});
        while (entries_.size() > capacity_) entries_.pop_front();
        ++revision_;
        doEcho = echo_ && level >= minLevel_;
        if (file_) {
            time_t now = std::time(nullptr);
            struct tm local {};
            char stamp[32] = "";
            if (localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
            std::fprintf(file_, "%s %s%s\n", stamp, prefix, text.c_str());
            std::fflush(file_);
        }
        onAdd = onAdd_;
    }
    if (doEcho) std::fprintf(stderr, "[%7.2fs] %s%s\n", seconds, prefix, text.c_str());
    if (onAdd) onAdd();
}

void LogStore::setListener(std::function<void()> onAdd) {
    std::lock_guard<std::mutex> lock(mutex_);
    onAdd_ = std::move(onAdd);
}

void LogStore::setEcho(bool echo, int minLevel) {
    std::lock_guard<std::mutex> lock(mutex_);
    echo_ = echo;
    minLevel_ = minLevel;
}

void LogStore::openFile(const std::string& path) {
    namespace fs = std::filesystem;
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    std::error_code ec;
    const fs::path target(path);
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    fs::rename(target, fs::path(path + ".previous"), ec);
    // Close-on-exec so child processes never inherit the log.
    file_ = std::fopen(path.c_str(), "we");
}

std::vector<LogEntry> LogStore::snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<LogEntry>(entries_.begin(), entries_.end());
}

void LogStore::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
    ++revision_;
}

void startupHook(const char*, LogStore*) {}

}  // namespace vexa

#include "base/log_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <regex>
#include <system_error>
#include <utility>

namespace vexa {

namespace {

// Whether `path` still names the file open at `fd`.
bool namesFile(const std::string& path, int fd) {
    struct stat open {};
    struct stat named {};
    return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

namespace fs = std::filesystem;

// An earlier log's name: the log's stem, "-", the date, a number after "_"
// from the second log of a second on, and the log's extension.
constexpr size_t kDateLength = 17;  // 2026-03-14_091500

struct EarlierName {
    std::string date;
    int number = 1;
};

std::optional<EarlierName> parseEarlier(const fs::path& log, const std::string& name) {
    const std::string stem = log.stem().string() + "-", extension = log.extension().string();
    if (name.size() < stem.size() + kDateLength + extension.size() || name.compare(0, stem.size(), stem) != 0 ||
        name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
        return std::nullopt;
    const std::string middle = name.substr(stem.size(), name.size() - stem.size() - extension.size());
    static const std::regex form(R"((\d{4}-\d\d-\d\d_\d{6})(?:_([1-9]\d{0,5}))?)");
    std::smatch match;
    if (!std::regex_match(middle, match, form)) return std::nullopt;
    return EarlierName{match[1], match[2].matched ? std::stoi(match[2]) : 1};
}

std::string earlierName(const fs::path& log, const std::string& date, int number) {
    const std::string suffix = number > 1 ? "_" + std::to_string(number) : "";
    return (log.parent_path() / (log.stem().string() + "-" + date + suffix + log.extension().string())).string();
}

// Keeps the lines of the log at `path` (open at `current`) under an earlier
// log's name, dated by its last line, and removes the earlier logs past the
// newest kEarlierLogs. A link keeps `path` in place until it is replaced.
void setAside(const std::string& path, int current) {
    struct stat info {};
    if (::fstat(current, &info) != 0 || info.st_size == 0) return;
    struct tm local {};
    char date[32] = "";
    if (!localtime_r(&info.st_mtime, &local) || std::strftime(date, sizeof date, "%Y-%m-%d_%H%M%S", &local) == 0)
        return;
    // After the logs set aside in the same second.
    int number = 1;
    for (const std::string& earlier : earlierLogs(path))
        if (const auto name = parseEarlier(path, fs::path(earlier).filename().string()); name && name->date == date)
            number = std::max(number, name->number + 1);
    for (const int last = number + 1000; number < last; ++number) {
        const std::string name = earlierName(path, date, number);
        if (::link(path.c_str(), name.c_str()) == 0) break;
        if (errno == EEXIST) continue;
        // No links on this file system: the log moves instead.
        std::error_code ec;
        if (!fs::exists(name, ec) && !ec) ::rename(path.c_str(), name.c_str());
        break;
    }
    const std::vector<std::string> earlier = earlierLogs(path);
    for (size_t i = kEarlierLogs; i < earlier.size(); ++i) ::unlink(earlier[i].c_str());
}

// Puts an empty log in the place of the one open at `current`, with a shared
// lock taken before it appears there; the lines it replaces are set aside.
// Gives the new file, or -1.
int startAfresh(const std::string& path, int current) {
    const std::string fresh = path + ".new";
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    ::flock(fd, LOCK_SH);
    setAside(path, current);
    if (::rename(fresh.c_str(), path.c_str()) != 0) {
        ::close(fd);
        ::unlink(fresh.c_str());
        return -1;
    }
    return fd;
}

// Opens the log at `path` for appending, holding a shared lock on it while it
// is open. A program that finds no other one writing it starts it afresh; one
// that opens it while another runs appends to it. Gives the file, or -1.
int openShared(const std::string& path) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return -1;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && namesFile(path, fd)) {
            const int fresh = startAfresh(path, fd);
            if (fresh >= 0) {
                ::close(fd);
                return fresh;
            }
            // No new file beside it: this one is emptied instead.
            if (::ftruncate(fd, 0) == 0 && ::flock(fd, LOCK_SH) == 0) return fd;
            ::close(fd);
            return -1;
        }
        // Waits while another program starts the log afresh.
        if (::flock(fd, LOCK_SH) == 0 && namesFile(path, fd)) return fd;
        ::close(fd);
    }
    return -1;
}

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
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    std::error_code ec;
    const fs::path target(path);
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    // Close-on-exec so child processes never inherit the log.
    const int fd = openShared(path);
    if (fd < 0) return;
    file_ = ::fdopen(fd, "a");
    if (!file_) ::close(fd);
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

std::vector<std::string> earlierLogs(const std::string& path) {
    const fs::path log(path);
    std::vector<std::pair<EarlierName, std::string>> found;
    std::error_code ec;
    const fs::path folder = log.has_parent_path() ? log.parent_path() : fs::path(".");
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (const auto name = parseEarlier(log, it->path().filename().string()))
            found.emplace_back(*name, (log.parent_path() / it->path().filename()).string());
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first.date != b.first.date ? a.first.date > b.first.date : a.first.number > b.first.number;
    });
    std::vector<std::string> paths;
    for (auto& entry : found) paths.push_back(std::move(entry.second));
    return paths;
}

void startupHook(const char*, LogStore*) {}

}  // namespace vexa

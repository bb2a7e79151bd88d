/*
 * Sends messages from FFmpeg's process-wide log callback to whichever LogStore was opened last.
 * The callback formats each message before locking, then takes the mutex it shares with the route
 * constructor and destructor, lets the filter decide whether the text is new, and adds the line to
 * the last store in the list. One filter serves all routes, so closing a route that has a log
 * writes out and clears the repeat counts gathered so far.
 */
#include "capture/ffmpeg_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

#include "base/log_store.h"

namespace vexa {

namespace {

constexpr size_t kMaxTracked = 256;

struct Routes {
    std::mutex mutex;
    std::vector<LogStore*> open;  // most recent last; the same store may appear twice
    FfmpegLogFilter filter;
};

Routes& routes() {
    static Routes instance;
    return instance;
}

std::string componentOf(void* object) {
    if (!object) return {};
    // By FFmpeg's convention a context passed to av_log begins with a pointer to its AVClass, so
    // the first field can be read without knowing the struct's type.
    const AVClass* avClass = *static_cast<AVClass**>(object);
    if (!avClass) return {};
    const char* name = avClass->item_name ? avClass->item_name(object) : avClass->class_name;
    return name ? name : "";
}

std::string formatMessage(const char* format, va_list args) {
    char buffer[1024];
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    if (length < 0) return {};
    // vsnprintf returns the length the whole text needs, so a 3000-character message is cut to the
    // 1023 that fit before the terminator.
    std::string text(buffer, std::min<size_t>(static_cast<size_t>(length), sizeof buffer - 1));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

void libraryCallback(void* object, int avLevel, const char* format, va_list args) {
    if (FfmpegLogFilter::levelOf(avLevel) < 0 || !format) return;
    const std::string component = componentOf(object);
    const std::string message = formatMessage(format, args);
    Routes& r = routes();
    std::lock_guard<std::mutex> lock(r.mutex);
    const FfmpegLogFilter::Line line = r.filter.accept(avLevel, component, message);
    if (!line.text.empty() && !r.open.empty()) r.open.back()->add(line.level, line.text);
}

void installCallback() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(libraryCallback); });
}

}  // namespace

int FfmpegLogFilter::levelOf(int avLevel) {
    // av_log levels fall as severity rises, so fatal and panic messages also land here.
    if (avLevel <= AV_LOG_ERROR) return LogLevel::Error;
    if (avLevel <= AV_LOG_WARNING) return LogLevel::Warning;
    return -1;
}

FfmpegLogFilter::Line FfmpegLogFilter::accept(int avLevel, const std::string& component, const std::string& message) {
    const int level = levelOf(avLevel);
    if (level < 0 || message.empty()) return {};
    const std::string text = "FFmpeg " + (component.empty() ? std::string("library") : component) + ": " + message;
    auto found = seen_.find(text);
    if (found == seen_.end()) {
        // Once the map is full, texts already in it still collapse into counts; only new ones are
        // logged every time.
        if (seen_.size() >= kMaxTracked) return {level, text};  // too many kinds to count: log each
        found = seen_.emplace(text, Seen{}).first;
    }
    Seen& seen = found->second;
    seen.level = std::max(seen.level, level);
    if (++seen.count > 1) return {};
    return {level, text};
}

std::vector<FfmpegLogFilter::Line> FfmpegLogFilter::flush() {
    std::vector<Line> lines;
    for (const auto& [text, seen] : seen_) {
        if (seen.count > 1) {
            lines.push_back({seen.level, text + " (" + std::to_string(seen.count) + " times in all)"});
        }
    }
    seen_.clear();
    return lines;
}

FfmpegLogRoute::FfmpegLogRoute(LogStore* log) : log_(log) {
    installCallback();
    if (!log_) return;
    Routes& r = routes();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.open.push_back(log_);
}

FfmpegLogRoute::~FfmpegLogRoute() {
    if (!log_) return;
    Routes& r = routes();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const FfmpegLogFilter::Line& line : r.filter.flush()) log_->add(line.level, line.text);
    const auto it = std::find(r.open.rbegin(), r.open.rend(), log_);
    // base() of a reverse iterator points one past its element, so next(it).base() is the match
    // itself. Searching from the back drops the latest entry when a store is listed twice.
    if (it != r.open.rend()) r.open.erase(std::next(it).base());
}

void silenceFfmpegStderr() { installCallback(); }

}  // namespace vexa

// FFmpeg's library log (av_log) routed into the program's log: errors and
// warnings become log lines naming the component, everything quieter is
// dropped, and a message repeated (say once per frame) is logged once with a
// count. Nothing from the libraries reaches standard error.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vexa {

class LogStore;

// The decisions of the route, free of FFmpeg and of any global state.
class FfmpegLogFilter {
public:
    struct Line {
        int level = 0;  // a LogLevel
        std::string text;
        bool operator==(const Line&) const = default;
    };

    // The log level of an av_log level, or -1 when the message is dropped.
    static int levelOf(int avLevel);

    // The line to log now for one library message, or an empty text when it is
    // dropped or repeats one already logged.
    Line accept(int avLevel, const std::string& component, const std::string& message);

    // One line per message that came more than once since the last flush,
    // with its count; forgets every message.
    std::vector<Line> flush();

private:
    struct Seen {
        int level = 0;
        long count = 0;
    };
    std::map<std::string, Seen> seen_;  // by the logged text
};

// While alive, library messages go to `log` (the most recent live route wins
// when several are open); messages arriving with no route are dropped. Its end
// logs the repeat counts it collected. Installs the library callback on first
// use; thread-safe (FFmpeg logs from its own threads too).
class FfmpegLogRoute {
public:
    explicit FfmpegLogRoute(LogStore* log);
    ~FfmpegLogRoute();
    FfmpegLogRoute(const FfmpegLogRoute&) = delete;
    FfmpegLogRoute& operator=(const FfmpegLogRoute&) = delete;

private:
    LogStore* log_;
};

// Routes the library log through the route mechanism with no route open, so
// nothing reaches standard error even before a front end opens one.
void silenceFfmpegStderr();

}  // namespace vexa

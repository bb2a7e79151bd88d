// FFmpeg's library log: levels, repeats, and the route into the program's log.
#include "capture/ffmpeg_log.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include "base/log_store.h"
#include "capture/video_probe.h"

namespace vexa {
namespace {

using Line = FfmpegLogFilter::Line;

TEST(FfmpegLogFilterTest, LevelsAndRepeats) {
    struct Row {
        int avLevel;
        const char* component;
        const char* message;
        Line expected;
    };
    // All rows pass through one filter in this order, so a row's result can depend on the rows
    // before it. An empty expected Line means that nothing is logged at that moment.
    const Row rows[] = {
        {AV_LOG_PANIC, "h264", "no frame!", {2, "FFmpeg h264: no frame!"}},
        {AV_LOG_ERROR, "mov,mp4", "moov atom not found", {2, "FFmpeg mov,mp4: moov atom not found"}},
        {AV_LOG_WARNING,
         "swscaler",
         "deprecated pixel format used",
         {1, "FFmpeg swscaler: deprecated pixel format used"}},
        {AV_LOG_WARNING, "swscaler", "deprecated pixel format used", {}},  // a repeat is counted, not logged
        {AV_LOG_WARNING, "", "no component", {1, "FFmpeg library: no component"}},
        {AV_LOG_INFO, "h264", "reinit context", {}},
        {AV_LOG_VERBOSE, "h264", "detail", {}},
        {AV_LOG_DEBUG, "h264", "debug", {}},
        {AV_LOG_WARNING, "h264", "", {}},
        {AV_LOG_WARNING, "swscaler", "deprecated pixel format used", {}},
    };
    FfmpegLogFilter filter;
    for (const Row& row : rows) {
        EXPECT_EQ(filter.accept(row.avLevel, row.component, row.message), row.expected) << row.message;
    }
    // The swscaler message came three times: once logged and twice held back. Messages that were
    // logged once without a repeat get no summary.
    EXPECT_EQ(filter.flush(),
              (std::vector<Line>{{1, "FFmpeg swscaler: deprecated pixel format used (3 times in all)"}}));
    // Flushed: the same message is news again.
    EXPECT_EQ(filter.accept(AV_LOG_WARNING, "swscaler", "deprecated pixel format used"),
              (Line{1, "FFmpeg swscaler: deprecated pixel format used"}));
}

// Routes nest: the innermost one receives the messages, and when it ends the one around it takes
// over again.
TEST(FfmpegLogRouteTest, LibraryMessagesReachTheLogNotStandardError) {
    LogStore outer(100), inner(100);
    // Called before the capture starts, so that even the message sent without any route stays off
    // standard error.
    silenceFfmpegStderr();
    ::testing::internal::CaptureStderr();
    av_log(nullptr, AV_LOG_ERROR, "before any route\n");
    {
        const FfmpegLogRoute outerRoute(&outer);
        av_log(nullptr, AV_LOG_WARNING, "to the outer log\n");
        {
            const FfmpegLogRoute innerRoute(&inner);
            // The repeats are recognised by their finished text: all five become "per frame 7", so
            // the first is logged and the others are only counted.
            for (int i = 0; i < 5; ++i) av_log(nullptr, AV_LOG_WARNING, "per frame %d\n", 7);
            av_log(nullptr, AV_LOG_INFO, "dropped\n");
        }
        av_log(nullptr, AV_LOG_ERROR, "outer again\n");
    }
    av_log(nullptr, AV_LOG_ERROR, "after every route\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    auto texts = [](LogStore& log) {
        std::vector<std::string> out;
        // Puts the level in front of the text, so one string comparison checks both: 1 for a
        // warning, 2 for an error.
        for (const LogEntry& entry : log.snapshot()) out.push_back(std::to_string(entry.level) + " " + entry.text);
        return out;
    };
    // The inner route's summary is already in the log once that route has ended, without a
    // separate flush. The info message is missing, and the line breaks at the ends are gone.
    EXPECT_EQ(texts(inner), (std::vector<std::string>{"1 FFmpeg library: per frame 7",
                                                      "1 FFmpeg library: per frame 7 (5 times in all)"}));
    // Only the two messages sent while the outer route was the active one arrive here. Those sent
    // before and after every route appear in neither log.
    EXPECT_EQ(texts(outer),
              (std::vector<std::string>{"1 FFmpeg library: to the outer log", "2 FFmpeg library: outer again"}));
}

TEST(EquirectangularWarningTest, NamesTheFailedTest) {
    struct Row {
        int width, height;
        bool lensPair;
        const char* reason;
    };
    // Each row fails for a different reason or shape. 960x480 has the right ratio but too little
    // width, while 4096x1920 is wide enough but about 2.13:1. The square 1504x1504 also misses
    // 2:1, yet the lens pair is the reason given, so that test takes priority.
    const Row rows[] = {
        {960, 480, false, "2:1, but narrower than the 2048 pixels expected of untagged 360° video"},
        {640, 480, false, "expected a 2:1 aspect ratio, this is 640x480"},
        {4096, 1920, false, "expected a 2:1 aspect ratio, this is 4096x1920"},
        {1504, 1504, true, "it holds a pair of lens tracks"},
    };
    for (const Row& row : rows) {
        VideoInfo info;
        info.width = row.width;
        info.height = row.height;
        info.hasLensPair = row.lensPair;
        EXPECT_EQ(notEquirectangularWarning(info),
                  std::string("Input does not look equirectangular (") + row.reason + "); re-projecting anyway.");
    }
}

}  // namespace
}  // namespace vexa

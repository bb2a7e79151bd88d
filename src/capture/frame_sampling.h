// How a video is sampled into frames: the rate, the output size, the flat
// views of a 360° sphere and the filter-graph texts that do the work.
#pragma once

#include <string>
#include <vector>

#include "capture/video_probe.h"
#include "project/project_settings.h"

namespace vexa {

// Every graph ends in full-range 4:2:0 pictures for the JPEG encoder, made by
// an explicit range conversion (the old yuvj formats draw a deprecation warning).
inline constexpr const char* kFullRangeTail = "scale=out_range=full,format=yuv420p";

// One flat view of a 360° frame; an ordinary video is one unnamed view.
struct SphereView {
    double yaw = 0;    // degrees
    double pitch = 0;  // degrees
    std::string name;  // the view's part of the file name; empty for ordinary video
};

// At least three views around the horizon, then "vup" and "vdn" when asked.
std::vector<SphereView> sphereViews(const IngestSettings& settings);

// Fits (width, height) within maxDimension on the longer side (a limit below
// 1 keeps the size) and makes both sides even, 2 at least.
void fitEvenSize(int width, int height, int maxDimension, int& outWidth, int& outHeight);

// Frames per second that give about `target` frames over the video, between
// one per 20 s and the video's own rate; 2 when the length is unknown.
double samplingRate(const VideoInfo& info, int target);
double samplingRate(double duration, double fps, int target);
// Frames the rate is expected to give (at least 1).
int expectedFrameCount(double duration, double rate);

// The filters that turn a stored picture by `quarterTurns` clockwise quarter
// turns into display orientation; empty for none.
std::string orientationFilter(int quarterTurns);

// Everything one video extraction needs to build its filter graphs.
struct VideoPlan {
    bool is360 = false;
    std::vector<SphereView> views;  // one unnamed view for ordinary video
    double rate = 0;                // sampled frames per second
    int expected = 1;               // frames expected per view
    int width = 0;                  // output size of every view
    int height = 0;
    int sourceWidth = 0;  // display-oriented size of the source
    int sourceHeight = 0;
    double fieldOfView = 90;  // of each 360° view, degrees

    // The per-view filter: v360 for 360° video, a scale when the size changes,
    // else empty.
    std::string viewFilter(size_t view) const;
    // The in-process graph from "[in]" to "[out0]".."[outN]", turning the
    // pictures upright first.
    std::string graphText(int quarterTurns) const;
};

// The plan for `info` with these settings; `targetFrames` is the frame budget.
VideoPlan planVideo(const VideoInfo& info, const IngestSettings& settings, bool is360, int targetFrames);

// The in-process graph of one fisheye lens: "[in]fps=R,...,<full-range tail>[out0]",
// scaled to side x side unless `scale` is false.
std::string lensGraphText(double rate, int side, bool scale, int quarterTurns);

}  // namespace vexa

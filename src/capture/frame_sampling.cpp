/*
 * Turns a probed video and the ingest settings into a VideoPlan, then writes that plan out as
 * filter-graph text. planVideo settles the views and output size before the rate, because for a
 * sphere the frame budget is divided by the number of views first. graphText then chains rate,
 * rotation, view filter and full-range tail, splitting the stream when there are several views.
 * lensGraphText builds a similar chain for one lens without a plan. The functions keep no state:
 * their results follow from their arguments and, for the graphs, the plan's fields.
 */
#include "capture/frame_sampling.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "capture/text_format.h"

namespace vexa {

namespace {

constexpr double kSlowestRate = 0.05;  // one frame per 20 seconds
constexpr int kMinViewSide = 256;
constexpr int kMinSphereTarget = 8;

std::string rateText(double rate) { return formatFixed(6, rate); }

}  // namespace

std::vector<SphereView> sphereViews(const IngestSettings& settings) {
    const int count = std::max(3, settings.viewsPerFrame);
    const double step = 360.0 / count;
    std::vector<SphereView> views;
    for (int i = 0; i < count; ++i) {
        double yaw = i * step;
        // Keeps yaw within (-180, 180]. With four views the step is 90, so i = 3 gives 270, which
        // becomes -90, while 180 stays as it is.
        if (yaw > 180.0) yaw -= 360.0;
        char name[16];
        std::snprintf(name, sizeof name, "v%02d", i);
        views.push_back({yaw, settings.pitchOffset, name});
    }
    if (settings.includePoles) {
        views.push_back({0.0, 90.0, "vup"});
        views.push_back({0.0, -90.0, "vdn"});
    }
    return views;
}

void fitEvenSize(int width, int height, int maxDimension, int& outWidth, int& outHeight) {
    const int longer = std::max(width, height);
    // The picture is only shrunk: a limit at or above the longer side changes nothing. 4000 x 3000
    // with a limit of 1600 has a factor of 0.4 and becomes 1600 x 1200.
    if (maxDimension >= 1 && maxDimension < longer) {
        const double factor = static_cast<double>(maxDimension) / longer;
        width = static_cast<int>(std::lround(width * factor));
        height = static_cast<int>(std::lround(height * factor));
    }
    // A side shrunk below 2 pixels would leave no picture for 4:2:0 frames.
    outWidth = std::max(2, width - width % 2);
    outHeight = std::max(2, height - height % 2);
}

double samplingRate(double duration, double fps, int target) {
    // Written as a negation so that a NaN duration is caught too; duration <= 0 would let it
    // through.
    if (!(duration > 0)) return 2.0;
    // The video's own rate is applied last and so wins over the floor. A target of 120 over 60 s
    // gives 2; over 4000 s it gives 0.03, which is raised to 0.05.
    return std::min(std::max(target / duration, kSlowestRate), fps);
}

double samplingRate(const VideoInfo& info, int target) { return samplingRate(info.duration, info.fps, target); }

int expectedFrameCount(double duration, double rate) { return std::max(1, static_cast<int>(duration * rate)); }

std::string orientationFilter(int quarterTurns) {
    // A C++ remainder keeps the sign of its left side, so 4 is added before the second one: -1
    // becomes 3, one turn counter-clockwise.
    switch (((quarterTurns % 4) + 4) % 4) {
    case 1: return "transpose=clock";
    case 2: return "hflip,vflip";
    case 3: return "transpose=cclock";
    default: return "";
    }
}

std::string VideoPlan::viewFilter(size_t view) const {
    if (is360) {
        const SphereView& v = views.at(view);
        const std::string fov = formatFixed(4, fieldOfView);
        return "v360=input=e:output=flat:yaw=" + formatFixed(4, v.yaw) + ":pitch=" + formatFixed(4, v.pitch) +
               ":roll=0:h_fov=" + fov + ":v_fov=" + fov + ":w=" + std::to_string(width) +
               ":h=" + std::to_string(height) + ":interp=lanczos";
    }
    // An odd source side never equals the even output side, so such a video is scaled even when no
    // limit applies.
    if (width == sourceWidth && height == sourceHeight) return "";
    return "scale=" + std::to_string(width) + ":" + std::to_string(height) + ":flags=lanczos";
}

std::string VideoPlan::graphText(int quarterTurns) const {
    std::string text = "[in]fps=" + rateText(rate);
    const std::string turn = orientationFilter(quarterTurns);
    if (!turn.empty()) text += "," + turn;
    if (views.size() == 1) {
        const std::string filter = viewFilter(0);
        if (!filter.empty()) text += "," + filter;
        return text + "," + kFullRangeTail + "[out0]";
    }
    // Rate and turn stand before the split, so they run once and not once per view. Branch k then
    // goes from [tk] to [outk], in the order of the views.
    text += ",split=" + std::to_string(views.size());
    for (size_t k = 0; k < views.size(); ++k) text += "[t" + std::to_string(k) + "]";
    for (size_t k = 0; k < views.size(); ++k) {
        text +=
            ";[t" + std::to_string(k) + "]" + viewFilter(k) + "," + kFullRangeTail + "[out" + std::to_string(k) + "]";
    }
    return text;
}

VideoPlan planVideo(const VideoInfo& info, const IngestSettings& settings, bool is360, int targetFrames) {
    VideoPlan plan;
    plan.is360 = is360;
    plan.sourceWidth = info.width;
    plan.sourceHeight = info.height;
    plan.fieldOfView = settings.fieldOfView;
    int target = targetFrames;
    if (is360) {
        plan.views = sphereViews(settings);
        // Each sampled instant gives one picture per view, so the budget is shared out: 300 frames
        // over 8 views leave 37 instants. sphereViews returns at least three views, so the divisor
        // is not zero.
        target = std::max(kMinSphereTarget, targetFrames / static_cast<int>(plan.views.size()));
        const int side = std::max(kMinViewSide, settings.viewResolution - settings.viewResolution % 2);
        plan.width = side;
        plan.height = side;
    } else {
        plan.views = {SphereView{}};
        fitEvenSize(info.width, info.height, settings.maxDimension, plan.width, plan.height);
    }
    plan.rate = samplingRate(info, target);
    plan.expected = expectedFrameCount(info.duration, plan.rate);
    return plan;
}

std::string lensGraphText(double rate, int side, bool scale, int quarterTurns) {
    std::string text = "[in]fps=" + rateText(rate) + ",";
    const std::string turn = orientationFilter(quarterTurns);
    if (!turn.empty()) text += turn + ",";
    if (scale) text += "scale=" + std::to_string(side) + ":" + std::to_string(side) + ":flags=lanczos,";
    return text + kFullRangeTail + "[out0]";
}

}  // namespace vexa

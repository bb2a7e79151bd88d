// Ordinary and 360° video: decoded in process, or by the ffmpeg program when
// the libraries fail.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "base/tool_search.h"
#include "capture/ffmpeg_fallback.h"
#include "capture/frame_extractor.h"
#include "capture/frame_intrinsics.h"
#include "capture/frame_sampling.h"
#include "capture/text_format.h"
#include "capture/video_decoder.h"
#include "capture/video_probe.h"

namespace vexa {

namespace {

std::string frameFileName(int number, const std::string& view) {
    char name[96];
    if (view.empty()) {
        std::snprintf(name, sizeof name, "f%05d.jpg", number);
    } else {
        std::snprintf(name, sizeof name, "f%05d_%s.jpg", number, view.c_str());
    }
    return name;
}

// Takes errors through a code instead of an exception, because it runs inside a catch handler
// where a file that cannot be deleted must not stop the retry.
void removeFiles(std::vector<std::string>& files) {
    std::error_code ec;
    for (const std::string& file : files) std::filesystem::remove(file, ec);
    files.clear();
}

}  // namespace

ExtractResult FrameExtractor::extractVideo(const std::string& input, const std::string& outDir,
                                           const IngestSettings& settings, const ExtractProgress& progress, bool is360,
                                           int targetFrames) {
    const ToolLocation ffmpeg = resolveFfmpeg(ffmpegPath);
    const VideoInfo info = probeVideo(input);
    logLine(0, std::string(is360 ? "360 video: " : "Video: ") + info.describe());
    // A clip that does not look like a 360° one only causes a warning; it is still re-projected as
    // a sphere.
    if (is360 && !info.looks360) {
        logLine(1, notEquirectangularWarning(info));
    }

    // The in-process decoder and the ffmpeg program both work from this one plan, so the camera
    // computed at the end from its width and height holds for either.
    const VideoPlan plan = planVideo(info, settings, is360, targetFrames);
    const std::string size = std::to_string(plan.width) + "x" + std::to_string(plan.height);
    if (is360) {
        logLine(0, "Sampling " + formatFixed(3, plan.rate) + " fps -> ~" + std::to_string(plan.expected) +
                       " spheres x " + std::to_string(plan.views.size()) + " views at " + size);
    } else {
        logLine(0, "Sampling " + formatFixed(3, plan.rate) + " fps -> ~" + std::to_string(plan.expected) +
                       " frames at " + size);
    }

    const std::string verb = is360 ? "Re-projecting sphere " : "Extracting frame ";
    auto report = [&](int frame) {
        // The expected count is an estimate: frame 30 of 120 reports 0.25, and frames past the
        // estimate stay at 1.
        progress(verb + std::to_string(frame) + "/" + std::to_string(plan.expected),
                 std::min(static_cast<double>(frame) / plan.expected, 1.0));
    };

    ExtractResult result;
    try {
        // One counter per view, since each output delivers its own run of frames. The twelfth
        // frame of every view is therefore numbered f00012, which ties the views of one sphere
        // together.
        std::vector<int> counters(plan.views.size(), 0);
        DecodeRequest request;
        request.input = input;
        request.outputs = plan.views.size();
        request.graphText = [&](const StreamShape& shape) { return plan.graphText(shape.quarterTurns); };
        request.width = plan.width;
        request.height = plan.height;
        request.jpegQuality = settings.jpegQuality;
        decodeVideo(request, [&](size_t k, AVFrame* frame, JpegEncoder& encoder) {
            if (cancelled()) return false;
            const int number = ++counters[k];
            const std::string path =
                (std::filesystem::path(outDir) / frameFileName(number, plan.views[k].name)).string();
            if (encoder.write(frame, path)) result.images.push_back(path);
            // Only the first output reports, so progress counts spheres and not files; with eight
            // views, eight files belong to each step.
            if (k == 0) report(number);
            return true;
        });
    } catch (const IngestError& error) {
        if (ffmpeg.path.empty()) throw;
        logLine(1, std::string("In-process decoding failed (") + error.what() + "); retrying with ffmpeg.");
        // Frames from the failed attempt go first, so that none the retry does not overwrite stays
        // in the folder. The list is then replaced by what the ffmpeg run returns.
        removeFiles(result.images);
        FfmpegRunner runner{ffmpeg, log, cancel};
        result.images = runner.extractVideo(input, outDir, plan, settings.jpegQuality, report);
    }

    // Views arrive in decoding order. The number comes first in the name, so sorting groups all
    // views of one sphere and keeps the groups in time order.
    std::sort(result.images.begin(), result.images.end());
    if (is360) {
        const KnownIntrinsics camera = sphereViewIntrinsics(plan.width, plan.height, settings.fieldOfView);
        result.viewIntrinsics = camera;
        logLine(0, "Produced " + std::to_string(result.images.size()) +
                       " rectilinear views (f=" + formatFixed(1, camera.fx) + " px)");
    } else {
        logLine(0, "Extracted " + std::to_string(result.images.size()) + " frames");
    }
    return result;
}

}  // namespace vexa

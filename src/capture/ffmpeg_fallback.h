// Extraction with the ffmpeg program, for when the FFmpeg libraries fail:
// the same rate, sizes, views, names and quality scale as the in-process path.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/tool_search.h"
#include "capture/frame_sampling.h"

namespace vexa {

class LogStore;

// The input as the program must read it: a local file, never a URL or option.
std::string ffmpegInputArgument(const std::string& input);

// outDir joined with "f%05d.jpg" or "f%05d_<name>.jpg", a "%" of the folder
// escaped for the image2 pattern.
std::string ffmpegOutputPattern(const std::string& outDir, const std::string& name);

// "[0:V]fps=R,...[o0]..." for the plan's views (no pixel-format filter).
std::string ffmpegGraphText(const VideoPlan& plan);

std::vector<std::string> ffmpegVideoArgs(const std::string& input, const std::string& outDir, const VideoPlan& plan,
                                         int jpegQuality);

// Lens `lens` of a clip: with a lens pair the lens-th video stream that is
// not cover art, else the first one.
std::vector<std::string> ffmpegLensArgs(const std::string& input, const std::string& outDir, int lens, bool lensPair,
                                        double rate, int side, bool scale, int jpegQuality);

// The frame count of a progress line ("frame=  120 fps=..."), if it has one.
std::optional<int> ffmpegFrameCount(const std::string& line);

// "ffmpeg failed (exit <code>)" and the last five output lines.
std::string ffmpegFailureText(int exitCode, const std::vector<std::string>& output);

// One run of the program; throws Cancelled (an IngestError) or "Could not run
// ffmpeg: ..." and returns the exit code and output otherwise.
struct FfmpegRunner {
    ToolLocation tool;
    LogStore* log = nullptr;
    const std::atomic<bool>* cancel = nullptr;

    int run(const std::vector<std::string>& args, const std::function<void(int frame)>& onFrame,
            std::vector<std::string>& output) const;

    // The whole video; returns the frame files written (unsorted).
    std::vector<std::string> extractVideo(const std::string& input, const std::string& outDir, const VideoPlan& plan,
                                          int jpegQuality, const std::function<void(int frame)>& onFrame) const;

    // One lens; returns that lens's frame files (unsorted).
    std::vector<std::string> extractLens(const std::string& input, const std::string& outDir, int lens, bool lensPair,
                                         double rate, int side, bool scale, int jpegQuality,
                                         const std::function<void(int frame)>& onFrame) const;
};

}  // namespace vexa

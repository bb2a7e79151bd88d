/*
 * Builds ffmpeg command lines, runs the program and returns the frame files it finds afterwards.
 * Each extraction passes its arguments through the same run method, which reports frame counts
 * while the process works and throws on a cancel or a failed start; the extraction then judges the
 * exit code and lists the folder. The output pattern and the folder filters must agree on the file
 * names, because the files are found by name and not through ffmpeg's output.
 */
#include "capture/ffmpeg_fallback.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/cancelled.h"
#include "base/log_store.h"
#include "base/process.h"
#include "capture/ingest_error.h"
#include "capture/text_format.h"

namespace vexa {

namespace {

constexpr size_t kFailureLines = 5;

std::string absolutePath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    // Falls back to the path as given when it cannot be resolved.
    return ec ? path : absolute.string();
}

// ffmpeg's JPEG scale runs backwards: 2 is the best quality here and 31 the worst. A value of 1
// becomes 2, and 90 becomes 31.
std::string quantiser(int jpegQuality) { return std::to_string(std::clamp(jpegQuality, 2, 31)); }

std::string lensName(int lens) { return "lens" + std::to_string(lens); }

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Regular entries of outDir (not recursive) whose name passes `take`.
std::vector<std::string> listFolder(const std::string& outDir, const std::function<bool(const std::string&)>& take) {
    std::vector<std::string> found;
    std::error_code ec;
    std::filesystem::directory_iterator it(outDir, ec);
    // A folder that cannot be opened gives an empty list, not an error.
    if (ec) return found;
    for (const auto& entry : it) {
        if (take(entry.path().filename().string())) found.push_back(entry.path().string());
    }
    return found;
}

}  // namespace

// Without the prefix, ffmpeg could take the text before a colon in a file name for a protocol.
std::string ffmpegInputArgument(const std::string& input) { return "file:" + absolutePath(input); }

std::string ffmpegOutputPattern(const std::string& outDir, const std::string& name) {
    std::string folder;
    for (char c : absolutePath(outDir)) {
        folder += c;
        // The image2 muxer reads "%" as the start of a number format, so a folder "/a/50%" is
        // written "/a/50%%". The name is added unescaped and must hold no "%".
        if (c == '%') folder += '%';
    }
    const std::string file = name.empty() ? "f%05d.jpg" : "f%05d_" + name + ".jpg";
    return (std::filesystem::path(folder) / file).string();
}

std::string ffmpegGraphText(const VideoPlan& plan) {
    // "0:V" skips cover art, as the in-process choice of stream does.
    std::string text = "[0:V]fps=" + formatFixed(6, plan.rate);
    // A single view needs no split, and its filter may be empty; the graph is then the rate filter
    // alone.
    if (plan.views.size() == 1) {
        const std::string filter = plan.viewFilter(0);
        if (!filter.empty()) text += "," + filter;
        return text + "[o0]";
    }
    // Two views give "[0:V]fps=R,split=2[t0][t1];[t0]A[o0];[t1]B[o1]", where A and B are their
    // filters, which must not be empty here. The rate filter stands before the split, so frames
    // with the same number show the same moment in each view.
    text += ",split=" + std::to_string(plan.views.size());
    for (size_t k = 0; k < plan.views.size(); ++k) text += "[t" + std::to_string(k) + "]";
    for (size_t k = 0; k < plan.views.size(); ++k) {
        text += ";[t" + std::to_string(k) + "]" + plan.viewFilter(k) + "[o" + std::to_string(k) + "]";
    }
    return text;
}

std::vector<std::string> ffmpegVideoArgs(const std::string& input, const std::string& outDir, const VideoPlan& plan,
                                         int jpegQuality) {
    // Options apply to the file that follows them, so the whitelist has to stand before "-i". With
    // "-nostdin" nobody can answer a prompt, and "-y" overwrites existing frames without one.
    std::vector<std::string> args = {
        "-hide_banner",    "-nostdin",           "-y", "-protocol_whitelist", "file", "-i", ffmpegInputArgument(input),
        "-filter_complex", ffmpegGraphText(plan)};
    for (size_t k = 0; k < plan.views.size(); ++k) {
        // Each view is an output file of its own, so the map and the quality are repeated before
        // every pattern.
        args.insert(args.end(), {"-map", "[o" + std::to_string(k) + "]", "-q:v", quantiser(jpegQuality),
                                 ffmpegOutputPattern(outDir, plan.views[k].name)});
    }
    return args;
}

// For lens 1 of a pair the stream is "0:V:1"; without a pair it is "0:V:0". The file name carries
// the lens number in both cases, and extractLens relies on it to find the frames.
std::vector<std::string> ffmpegLensArgs(const std::string& input, const std::string& outDir, int lens, bool lensPair,
                                        double rate, int side, bool scale, int jpegQuality) {
    std::string filter = "fps=" + formatFixed(6, rate);
    if (scale) filter += ",scale=" + std::to_string(side) + ":" + std::to_string(side) + ":flags=lanczos";
    return {"-hide_banner",
            "-nostdin",
            "-y",
            "-protocol_whitelist",
            "file",
            "-i",
            ffmpegInputArgument(input),
            "-map",
            "0:V:" + std::to_string(lensPair ? lens : 0),
            "-vf",
            filter,
            "-q:v",
            quantiser(jpegQuality),
            ffmpegOutputPattern(outDir, lensName(lens))};
}

std::optional<int> ffmpegFrameCount(const std::string& line) {
    const size_t at = line.find("frame=");
    if (at == std::string::npos) return std::nullopt;
    // Skips the 6 characters of "frame="; strtol then passes over the padding spaces and stops
    // after the digits.
    return static_cast<int>(std::strtol(line.c_str() + at + 6, nullptr, 10));
}

std::string ffmpegFailureText(int exitCode, const std::vector<std::string>& output) {
    std::string text = "ffmpeg failed (exit " + std::to_string(exitCode) + ")";
    // With 8 lines of output this starts at index 3; with five or fewer it takes them all.
    const size_t first = output.size() > kFailureLines ? output.size() - kFailureLines : 0;
    for (size_t i = first; i < output.size(); ++i) text += "\n" + output[i];
    return text;
}

// A nonzero exit code is returned, not thrown, so that each caller can word its own failure.
// `output` is filled only when the process started and was not cancelled. `onFrame` must hold a
// function, since it is called without a test.
int FfmpegRunner::run(const std::vector<std::string>& args, const std::function<void(int)>& onFrame,
                      std::vector<std::string>& output) const {
    if (log) log->add(LogLevel::Info, "$ " + formatCommandLine("ffmpeg", args));
    ProcessOptions options;
    options.pathPrepend = tool.extraDirs;
    options.cancel = cancel;
    ProcessResult result = runProcess(
        tool.path, args,
        [&](const std::string& line) {
            if (std::optional<int> frame = ffmpegFrameCount(line)) onFrame(*frame);
        },
        options);
    if (result.cancelled) throw CancelledAs<IngestError>();
    if (!result.started) throw IngestError("Could not run ffmpeg: " + result.error);
    output = std::move(result.output);
    return result.exitCode;
}

std::vector<std::string> FfmpegRunner::extractVideo(const std::string& input, const std::string& outDir,
                                                    const VideoPlan& plan, int jpegQuality,
                                                    const std::function<void(int)>& onFrame) const {
    std::vector<std::string> output;
    const int code = run(ffmpegVideoArgs(input, outDir, plan, jpegQuality), onFrame, output);
    if (code != 0) throw IngestError(ffmpegFailureText(code, output));
    // Takes every ".jpg" in the folder, including any that were there before, so the caller should
    // pass a folder without other JPEG files.
    return listFolder(outDir,
                      [](const std::string& name) { return std::filesystem::path(name).extension() == ".jpg"; });
}

std::vector<std::string> FfmpegRunner::extractLens(const std::string& input, const std::string& outDir, int lens,
                                                   bool lensPair, double rate, int side, bool scale, int jpegQuality,
                                                   const std::function<void(int)>& onFrame) const {
    std::vector<std::string> output;
    const int code =
        run(ffmpegLensArgs(input, outDir, lens, lensPair, rate, side, scale, jpegQuality), onFrame, output);
    if (code != 0) {
        throw IngestError("ffmpeg failed on lens " + std::to_string(lens) + " (exit " + std::to_string(code) + ")");
    }
    // The suffix lets several lenses share one folder: "_lens1.jpg" matches "f00001_lens1.jpg" but
    // neither the files of lens 0 nor those of lens 11.
    const std::string suffix = "_" + lensName(lens) + ".jpg";
    return listFolder(outDir,
                      [&](const std::string& name) { return name.size() > suffix.size() && endsWith(name, suffix); });
}

}  // namespace vexa

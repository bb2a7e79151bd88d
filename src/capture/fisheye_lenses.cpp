// Dual-fisheye clips: every lens track sampled into square frames of its own.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "base/cancelled.h"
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

constexpr int kMaxLenses = 4;

std::string lensFrameName(int number, const std::string& lens) {
    char name[64];
    std::snprintf(name, sizeof name, "f%05d_%s.jpg", number, lens.c_str());
    return name;
}

}  // namespace

// Works through the lenses one after another, and each lens falls back to the ffmpeg program on
// its own, so a failure in one leaves the frames of the others in place. All lenses share one rate
// and one square size, which is why a single camera describes every frame of the result.
ExtractResult FrameExtractor::extractFisheye(const std::string& input, const std::string& outDir,
                                             const IngestSettings& settings, const ExtractProgress& progress,
                                             int targetFrames) {
    const ToolLocation ffmpeg = resolveFfmpeg(ffmpegPath);
    const VideoInfo info = probeVideo(input);
    logLine(0, "Dual-fisheye video: " + info.describe());

    int lenses = 1;
    if (info.hasLensPair) {
        lenses = std::min(info.videoTracks, kMaxLenses);
    } else {
        logLine(1, "This clip has no pair of square lens tracks; treating its one track as a single fisheye lens.");
    }
    // The target covers all lenses together: 300 frames over two lenses are 150 each. The division
    // gives 0 when the target is smaller than the lens count, so the rate is worked out from at
    // least one frame.
    const int perLens = targetFrames / lenses;
    const double rate = samplingRate(info.duration, info.fps, std::max(perLens, 1));
    const int expected = expectedFrameCount(info.duration, rate);
    // Without a known lens size the shorter edge counts as the lens diameter, so 1920x1080 gives
    // 1080.
    const int sourceSide = info.lensSize > 0 ? info.lensSize : std::min(info.width, info.height);
    int side = 0;
    int unused = 0;
    fitEvenSize(sourceSide, sourceSide, settings.maxDimension, side, unused);
    const std::string sideText = std::to_string(side);
    logLine(0, "Sampling " + formatFixed(3, rate) + " fps -> ~" + std::to_string(expected * lenses) + " frames (" +
                   std::to_string(expected) + " per lens x " + std::to_string(lenses) + ") at " + sideText + "x" +
                   sideText);

    ExtractResult result;
    for (int lens = 0; lens < lenses; ++lens) {
        if (cancelled()) throw CancelledAs<IngestError>();
        const std::string name = "lens" + std::to_string(lens);
        auto report = [&](int frame) {
            // Finished lenses count in full: frame 30 of 60 on the second of two lenses gives (1 +
            // 0.5) / 2 = 0.75. The cap covers a clip that yields more frames than estimated.
            progress("Extracting lens " + std::to_string(lens + 1) + "/" + std::to_string(lenses) + ", frame " +
                         std::to_string(frame) + "/" + std::to_string(expected),
                     std::min((lens + static_cast<double>(frame) / expected) / lenses, 1.0));
        };
        // Declared outside the try block so that the handler still knows which files to delete.
        std::vector<std::string> written;
        try {
            int counter = 0;
            DecodeRequest request;
            request.input = input;
            request.videoTrack = info.hasLensPair ? lens : -1;
            // A track that is not already side x side (a preview track, a
            // single non-square track) is scaled to the lens square.
            request.graphText = [&](const StreamShape& shape) {
                const bool scale = shape.width != side || shape.height != side;
                return lensGraphText(rate, side, scale, shape.quarterTurns);
            };
            request.width = side;
            request.height = side;
            request.jpegQuality = settings.jpegQuality;
            decodeVideo(request, [&](size_t, AVFrame* frame, JpegEncoder& encoder) {
                if (cancelled()) return false;
                // The number advances even when write returns false, so a skipped frame leaves a
                // gap and later frames keep their place in the sampled sequence.
                const int number = ++counter;
                const std::string path = (std::filesystem::path(outDir) / lensFrameName(number, name)).string();
                if (encoder.write(frame, path)) written.push_back(path);
                report(number);
                return true;
            });
        } catch (const IngestError& error) {
            if (ffmpeg.path.empty()) throw;
            logLine(1, std::string("In-process decoding failed (") + error.what() + "); retrying with ffmpeg.");
            std::error_code ec;
            for (const std::string& path : written) std::filesystem::remove(path, ec);
            // Here the choice to scale rests on the probe, not on the shape of the decoded stream.
            // A single 1920x1080 track with side 1080 passes the first test unchanged, so the
            // second one is needed to catch that it is not square.
            const bool scale = side != sourceSide || (!info.hasLensPair && info.width != info.height);
            FfmpegRunner runner{ffmpeg, log, cancel};
            written = runner.extractLens(input, outDir, lens, info.hasLensPair, rate, side, scale, settings.jpegQuality,
                                         report);
        }
        logLine(0, "Lens " + std::to_string(lens) + ": " + std::to_string(written.size()) + " frames");
        result.images.insert(result.images.end(), written.begin(), written.end());
    }

    // Frames were appended lens by lens; sorting by name puts the lenses of one moment side by
    // side: f00001_lens0, f00001_lens1, f00002_lens0.
    std::sort(result.images.begin(), result.images.end());
    result.lensIntrinsics = fisheyeIntrinsics(side, settings.fisheyeFieldOfView);
    result.lensSize = side;
    logLine(0, "Fisheye lens assumed " + formatFixed(0, settings.fisheyeFieldOfView) + "° — starting focal " +
                   formatFixed(0, result.lensIntrinsics->fx) + " px (COLMAP refines it)");
    return result;
}

}  // namespace vexa

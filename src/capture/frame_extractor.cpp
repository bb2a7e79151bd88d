// The extraction driver: output folder, dispatch by input kind, blur rejection.
#include "capture/frame_extractor.h"

#include <filesystem>

#include "base/cancelled.h"
#include "base/log_store.h"
#include "capture/ffmpeg_log.h"
#include "capture/sharpness_filter.h"
#include "capture/text_format.h"

namespace vexa {

namespace {
constexpr size_t kMinFramesToScore = 9;
constexpr double kMaxRejectFraction = 0.4;
}  // namespace

void FrameExtractor::logLine(int level, const std::string& text) const {
    if (log) log->add(level, text);
}

ExtractResult FrameExtractor::extract(const std::string& input, InputKind kind, const IngestSettings& settings,
                                      const std::string& outDir, const ExtractProgress& progress, int targetFrames) {
    // Opened before any probing or decoding so that library messages reach this log; its
    // destructor writes the repeat counts on every way out, exceptions included.
    const FfmpegLogRoute ffmpegLog(log);
    std::error_code ec;
    // Numbering starts again at f00001 on each run, so the folder is emptied first to keep frames
    // of a longer earlier run from staying beside the new ones.
    std::filesystem::remove_all(outDir, ec);
    ec.clear();
    std::filesystem::create_directories(outDir, ec);
    if (ec) throw IngestError("Could not create " + outDir + ": " + ec.message());
    if (targetFrames < 1) targetFrames = settings.targetFrameCount;

    ExtractResult result;
    switch (kind) {
    case InputKind::Images: result = copyImages(input, outDir, settings, progress); break;
    case InputKind::DualFisheye: result = extractFisheye(input, outDir, settings, progress, targetFrames); break;
    default: result = extractVideo(input, outDir, settings, progress, kind == InputKind::Video360, targetFrames); break;
    }
    // On cancel an extractor can return normally with only part of the frames, so this test comes
    // before the result is used or an empty one is reported as a failure.
    if (cancelled()) throw CancelledAs<IngestError>();
    if (result.images.empty()) {
        if (kind == InputKind::Images) throw IngestError("Frame extraction produced no images.");
        throw IngestError("Frame extraction produced no images from " + input + ".");
    }

    // Imported images are not scored, and a clip with eight frames or fewer is kept whole.
    if (settings.blurRejection && kind != InputKind::Images && result.images.size() >= kMinFramesToScore) {
        progress("Scoring frame sharpness", std::nullopt);
        const SharpnessResult judged = SharpnessFilter::filter(
            result.images, settings.blurThreshold, kMaxRejectFraction,
            [&](int done, int total) {
                progress("Scoring sharpness " + std::to_string(done) + "/" + std::to_string(total),
                         static_cast<double>(done) / total);
            },
            cancel);
        // Tested before the deletions below, so a cancelled scoring run removes no files.
        if (cancelled()) throw CancelledAs<IngestError>();
        if (judged.rejected.empty()) {
            logLine(0, "No frames fell below the blur threshold");
        } else {
            for (const std::string& path : judged.rejected) std::filesystem::remove(path, ec);
            logLine(0, "Rejected " + std::to_string(judged.rejected.size()) + " blurry frames (median score " +
                           formatFixed(1, judged.medianScore) + ")");
            // The list must follow the deletions, or callers would be handed paths that no longer
            // exist.
            result.images = judged.kept;
        }
    }
    return result;
}

}  // namespace vexa

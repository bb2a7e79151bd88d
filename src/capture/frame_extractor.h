// Turns one input of a project (an image folder, an ordinary, 360° or
// dual-fisheye video) into numbered JPEG frames in one output folder.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture/ingest_error.h"
#include "project/input_kind.h"
#include "project/project.h"
#include "project/project_settings.h"
#include "scene/decode_budget.h"

namespace vexa {

class LogStore;

// Progress of one extraction: a message and a share of the work done (0..1),
// empty when no share can be given. May be called from worker threads.
using ExtractProgress = std::function<void(const std::string& message, std::optional<double> fraction)>;

struct ExtractResult {
    std::vector<std::string> images;                // frame files, sorted byte-wise
    std::optional<KnownIntrinsics> viewIntrinsics;  // the 360° views' pinhole camera
    std::optional<KnownIntrinsics> lensIntrinsics;  // the dual-fisheye lenses' starting camera
    int32_t lensSize = 0;                           // side of the square lens frames
};

struct FrameExtractor {
    LogStore* log = nullptr;                    // not owned; null reports nothing
    std::string ffmpegPath;                     // preferred ffmpeg program (file or folder)
    const std::atomic<bool>* cancel = nullptr;  // not owned; may be null
    uint64_t decodeMemory = 0;                  // bytes images decoded at once may take; 0: DecodeBudget's share

    // Empties and recreates `outDir`, extracts the frames of `input` and,
    // for video, drops the blurry ones. `targetFrames` below 1 means the
    // settings' frame count. Throws IngestError, or FrameWriteError when a
    // frame cannot be written (a full disk).
    ExtractResult extract(const std::string& input, InputKind kind, const IngestSettings& settings,
                          const std::string& outDir, const ExtractProgress& progress, int targetFrames);

    // Re-encodes every image below `input` as f00001.jpg, f00002.jpg, ... in
    // sorted source order; unreadable images leave a gap, a frame that cannot
    // be written stops the import with FrameWriteError.
    ExtractResult copyImages(const std::string& input, const std::string& outDir, const IngestSettings& settings,
                             const ExtractProgress& progress);

    // Samples an ordinary video, or re-projects a 360° one into flat views.
    ExtractResult extractVideo(const std::string& input, const std::string& outDir, const IngestSettings& settings,
                               const ExtractProgress& progress, bool is360, int targetFrames);

    // Samples each lens track of a dual-fisheye clip into square frames.
    ExtractResult extractFisheye(const std::string& input, const std::string& outDir, const IngestSettings& settings,
                                 const ExtractProgress& progress, int targetFrames);

    // Decodes one image within `budget`, shrinks it and writes it as a JPEG
    // frame; empty on success, else the log line that names the file. A
    // frame that cannot be written throws FrameWriteError.
    std::string importImage(const std::string& source, const std::string& destination, int maxDimension, int quality,
                            gs::DecodeBudget& budget) const;

    bool cancelled() const { return cancel && cancel->load(); }
    void logLine(int level, const std::string& text) const;
};

// The 1..100 JPEG quality used for imported images, from the ffmpeg-style
// quantiser scale of the settings (2 best .. 31).
int importJpegQuality(int jpegQuality);

}  // namespace vexa

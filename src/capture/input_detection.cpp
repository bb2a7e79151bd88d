/*
 * Sorts a path into input sources, looking at the file system first and at the probed video
 * second. detectInputs handles folders and single files and asks classifyVideo for the kind of
 * each video. unreadableVideo probes again, because classifyVideo reports a failed probe as plain
 * Video.
 */
#include "capture/input_detection.h"

#include <filesystem>
#include <system_error>

#include "capture/video_probe.h"
#include "scene/media_files.h"

namespace vexa {

namespace fs = std::filesystem;

InputKind classifyVideo(const std::string& path, const std::string& /*ffmpegPath*/) {
    const std::optional<VideoInfo> info = tryProbeVideo(path);
    if (!info) return InputKind::Video;
    // The lens pair is tested first, so a file with both marks counts as DualFisheye.
    if (info->hasLensPair) return InputKind::DualFisheye;
    if (info->looks360) return InputKind::Video360;
    return InputKind::Video;
}

std::vector<InputSource> detectInputs(const std::string& path, const std::string& ffmpegPath) {
    std::vector<InputSource> inputs;
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        if (!listImages(path, false).empty()) inputs.push_back({path, InputKind::Images});
        for (const std::string& video : listImages(path, true)) {
            inputs.push_back({video, classifyVideo(video, ffmpegPath)});
        }
        if (inputs.empty()) inputs.push_back({path, InputKind::Images});
        return inputs;
    }
    // A FIFO or a device named like a video would stall the probe.
    const fs::file_type type = fs::status(path, ec).type();
    // A missing path goes on to the tests below; one whose status cannot be read has neither type
    // and ends here.
    if (type != fs::file_type::regular && type != fs::file_type::not_found) return inputs;
    if (isVideoFile(path)) {
        inputs.push_back({path, classifyVideo(path, ffmpegPath)});
    } else if (isImageFile(path)) {
        inputs.push_back({fs::path(path).parent_path().string(), InputKind::Images});
    }
    return inputs;
}

std::string unreadableVideo(const std::vector<InputSource>& sources) {
    for (const InputSource& source : sources)
        if (source.kind != InputKind::Images && !tryProbeVideo(source.path)) return source.path;
    return {};
}

}  // namespace vexa

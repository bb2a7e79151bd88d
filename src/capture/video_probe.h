// What a video file holds: picture size, frame rate, length, codec, 360° tags
// and lens tracks, read through libavformat.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vexa {

struct VideoInfo {
    int32_t width = 0;  // as displayed (a quarter-turn rotation swaps the sides)
    int32_t height = 0;
    double duration = 0;  // seconds; 0 when the file gives none
    double fps = 0;       // never 0 after a successful probe
    std::string codec;
    bool sphericalTagged = false;  // spherical side data with a known projection
    bool looks360 = false;         // taken for equirectangular 360° material
    std::optional<std::string> projection;
    int32_t videoTracks = 1;   // video streams that are not cover art
    bool hasLensPair = false;  // more than one square video stream
    int32_t lensSize = 0;      // side of the largest square video stream

    // "3840x1920, 29.97 fps, 1m05s, hevc"
    std::string describe() const;
};

// Untagged video is taken for equirectangular when it is 2:1 and at least this wide.
inline constexpr int32_t kEquirectMinWidth = 2048;

// Within 1% of a 2:1 aspect ratio.
bool isTwoToOne(int width, int height);

// The warning for 360° extraction of a video that does not look
// equirectangular, naming the test it failed.
std::string notEquirectangularWarning(const VideoInfo& info);

// Opens `path` as a local file only and reads its main video stream; throws
// IngestError when it cannot be read, has no video track, a video track
// without frames or no picture size.
VideoInfo probeVideo(const std::string& path);

// probeVideo with every failure turned into an empty result.
std::optional<VideoInfo> tryProbeVideo(const std::string& path);

}  // namespace vexa

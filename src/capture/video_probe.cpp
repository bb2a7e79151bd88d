/*
 * Opens a video through libavformat and fills one VideoInfo from its stream parameters and side
 * data. probeVideo leads: it opens the path, picks the main stream and makes sure a packet can be
 * expected from it, then lets the read helpers each fill in their part. The 360° verdict comes
 * last because it weighs lens tracks, displayed size and projection together. Failures are thrown
 * as IngestError, and tryProbeVideo turns them into an empty result.
 */
#include "capture/video_probe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "capture/ffmpeg_compat.h"
#include "capture/ffmpeg_log.h"
#include "capture/ingest_error.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/spherical.h>
}

namespace vexa {

namespace {

// Side data shorter than this is not trusted: both the display matrix and
// the spherical mapping hold at least 36 bytes.
constexpr size_t kMinSideDataBytes = 36;

// avformat_close_input wants the address of the pointer so that it can null it; here it nulls only
// this parameter, and the unique_ptr forgets its own copy itself.
struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;

std::string unreadable(const std::string& path) { return "Could not read video metadata from " + path + "."; }

// The file protocol with the absolute path, so that nothing in the name is
// taken as a URL or another protocol.
std::string localUrl(const std::string& path) {
    // The error_code form keeps a failed lookup from throwing; the path is then used as it was
    // given.
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return "file:" + (ec ? path : absolute.string());
}

InputPtr openLocal(const std::string& path) {
    AVDictionary* options = nullptr;
    // Also binds whatever the demuxer opens itself (playlists, references).
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* context = nullptr;
    const int status = avformat_open_input(&context, localUrl(path).c_str(), nullptr, &options);
    // libavformat leaves the entries it did not use in the dictionary, so it is freed here, ahead
    // of the throw. A failed open has already freed the context, which is why the InputPtr takes
    // ownership only after the status check.
    av_dict_free(&options);
    if (status < 0) throw IngestError(unreadable(path));
    InputPtr input(context);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) throw IngestError(unreadable(path));
    return input;
}

// Cover art is stored as a video stream too and is told apart only by its attached-picture flag.
bool isVideoTrack(const AVStream* stream) {
    return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

// Two or more square tracks count as a lens pair; a single one may be an ordinary square video.
// Tracks of 2880x2880, 2880x2880 and 1440x720 give videoTracks 3, hasLensPair true and lensSize
// 2880.
void readTracks(const AVFormatContext* input, VideoInfo& info) {
    int tracks = 0;
    int squares = 0;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        if (!isVideoTrack(stream)) continue;
        ++tracks;
        const int width = stream->codecpar->width;
        if (width > 0 && width == stream->codecpar->height) {
            ++squares;
            info.lensSize = std::max(info.lensSize, width);
        }
    }
    info.hasLensPair = squares > 1;
    // At least 1, since the stream chosen by probeVideo may be one that isVideoTrack leaves out.
    info.videoTracks = std::max(tracks, 1);
}

// Whether the stream has a packet before the end of the file: a track can be
// declared with no samples in it. A read error is not taken for the end.
bool holdsPackets(AVFormatContext* input, int index) {
    AVPacket* packet = av_packet_alloc();
    // Without a packet to read into nothing can be proved, so the track gets the benefit of the
    // doubt.
    if (!packet) return true;
    int status = 0;
    bool found = false;
    // Reads on past packets of other streams and releases each before the next read. The read
    // position is not put back, so code that wants packets from the start must seek first.
    while (!found && (status = av_read_frame(input, packet)) >= 0) {
        found = packet->stream_index == index;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return found || status != AVERROR_EOF;
}

void readPictureSize(const AVStream* stream, VideoInfo& info) {
    info.width = stream->codecpar->width;
    info.height = stream->codecpar->height;
    size_t size = 0;
    const uint8_t* matrix = ffcompat::streamSideData(stream, AV_PKT_DATA_DISPLAYMATRIX, size);
    if (matrix && size >= kMinSideDataBytes) {
        // The remainder keeps its sign and folds half turns away: 180 becomes 0 and leaves the
        // sides alone, while -90 stays -90 and swaps them. A matrix without a usable rotation
        // gives NaN, which is ruled out before the comparison.
        const double turn = std::fmod(av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix)), 180.0);
        if (!std::isnan(turn) && std::fabs(turn) > 45.0 && std::fabs(turn) < 135.0) {
            std::swap(info.width, info.height);
        }
    }
}

// The stream's own length wins: 900000 ticks at a time base of 1/90000 make 10 seconds. If that is
// missing or not positive, the container's length in microseconds is used.
double readDuration(const AVFormatContext* input, const AVStream* stream) {
    double duration = 0;
    if (stream->duration != AV_NOPTS_VALUE && stream->time_base.den >= 1) {
        duration =
            static_cast<double>(stream->time_base.num) / stream->time_base.den * static_cast<double>(stream->duration);
    }
    if (!(duration > 0) && input->duration != AV_NOPTS_VALUE) {
        duration = static_cast<double>(input->duration) / 1000000.0;
    }
    return duration;
}

void readProjection(const AVStream* stream, VideoInfo& info) {
    size_t size = 0;
    const uint8_t* data = ffcompat::streamSideData(stream, AV_PKT_DATA_SPHERICAL, size);
    if (!data || size < kMinSideDataBytes) return;
    const auto* mapping = reinterpret_cast<const AVSphericalMapping*>(data);
    switch (static_cast<int>(mapping->projection)) {
    case AV_SPHERICAL_EQUIRECTANGULAR: info.projection = "equirectangular"; break;
    case AV_SPHERICAL_CUBEMAP: info.projection = "cubemap"; break;
    case 2: info.projection = "half-equirectangular"; break;
    // An unlisted projection leaves sphericalTagged false, so looks360 then depends on the picture
    // shape alone.
    default: return;
    }
    info.sphericalTagged = true;
}

}  // namespace

std::string VideoInfo::describe() const {
    // The cast drops the fraction, so 65.9 seconds print as 1m05s.
    const long seconds = static_cast<long>(duration);
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "%dx%d, %.2f fps, %ldm%02lds, %s", width, height, fps, seconds / 60,
                  seconds % 60, codec.c_str());
    return buffer;
}

bool isTwoToOne(int width, int height) {
    // A height of 0 is divided as 1. 3840x1920 gives exactly 2.0 and passes; 3840x1900 gives about
    // 2.021 and does not.
    return std::fabs(static_cast<double>(width) / std::max(height, 1) - 2.0) < 0.02;
}

std::string notEquirectangularWarning(const VideoInfo& info) {
    std::string reason;
    if (info.hasLensPair) {
        reason = "it holds a pair of lens tracks";
    } else if (!isTwoToOne(info.width, info.height)) {
        reason =
            "expected a 2:1 aspect ratio, this is " + std::to_string(info.width) + "x" + std::to_string(info.height);
    } else {
        // Reached by elimination, so the text holds only for a video whose looks360 is false.
        reason = "2:1, but narrower than the " + std::to_string(kEquirectMinWidth) +
                 " pixels expected of untagged 360° video";
    }
    return "Input does not look equirectangular (" + reason + "); re-projecting anyway.";
}

VideoInfo probeVideo(const std::string& path) {
    silenceFfmpegStderr();
    InputPtr input = openLocal(path);
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) throw IngestError(path + " has no video track.");
    if (!holdsPackets(input.get(), index)) throw IngestError(path + " has a video track with no frames in it.");
    AVStream* stream = input->streams[index];

    VideoInfo info;
    readTracks(input.get(), info);
    readPictureSize(stream, info);
    if (info.width < 1 || info.height < 1) throw IngestError(unreadable(path));

    const char* codec = avcodec_get_name(stream->codecpar->codec_id);
    info.codec = codec && *codec ? codec : "unknown";
    info.duration = readDuration(input.get(), stream);
    const AVRational rate = av_guess_frame_rate(input.get(), stream, nullptr);
    info.fps = rate.den > 0 ? static_cast<double>(rate.num) / rate.den : 0.0;
    readProjection(stream, info);

    const bool twoToOne = isTwoToOne(info.width, info.height) && info.width >= kEquirectMinWidth;
    // A lens pair overrules even a spherical tag, because its picture is split over several
    // tracks.
    info.looks360 = !info.hasLensPair && (info.sphericalTagged || twoToOne);
    // A projection read from the file is kept; the shape only fills a gap.
    if (twoToOne && !info.projection) info.projection = "equirectangular";
    // Written as a negation so that zero, negative and NaN rates all take the fallback.
    if (!(info.fps > 0)) info.fps = 30.0;
    return info;
}

std::optional<VideoInfo> tryProbeVideo(const std::string& path) {
    try {
        return probeVideo(path);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace vexa

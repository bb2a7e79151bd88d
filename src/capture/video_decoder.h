// In-process decoding of one video stream through a libavfilter graph into
// JPEG files written by FFmpeg's MJPEG encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFilterContext;
struct AVFilterGraph;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;

namespace vexa {

// av_strerror's text for an FFmpeg error code.
std::string ffmpegErrorText(int code);

// An MJPEG encoder for one picture size.
class JpegEncoder {
public:
    JpegEncoder() = default;
    ~JpegEncoder();
    JpegEncoder(JpegEncoder&& other) noexcept;
    JpegEncoder& operator=(JpegEncoder&& other) noexcept;
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // Encodes a full-range 4:2:0 picture of the encoder's size into `path`
    // (replacing it); false when encoding fails. A file that cannot be
    // written throws FrameWriteError. On failure no file is left at `path`.
    bool write(AVFrame* frame, const std::string& path);

    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;

private:
    void release();
    int64_t nextPts_ = 0;
};

// Throws IngestError when FFmpeg has no MJPEG encoder or it cannot be opened.
// jpegQuality is the quantiser scale (2 best .. 31).
JpegEncoder openJpegEncoder(int width, int height, int jpegQuality);

// The FFmpeg objects of one decoding run, released in reverse order.
struct DecoderState {
    DecoderState() = default;
    ~DecoderState();
    DecoderState(const DecoderState&) = delete;
    DecoderState& operator=(const DecoderState&) = delete;

    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVFilterGraph* graph = nullptr;
    AVFilterContext* source = nullptr;
    std::vector<AVFilterContext*> sinks;
    AVFrame* decoded = nullptr;
    AVFrame* filtered = nullptr;
    AVPacket* packet = nullptr;
    int streamIndex = -1;
};

// The decoded stream as the graph sees it: the clockwise quarter turns that
// bring it upright and its size once upright.
struct StreamShape {
    int quarterTurns = 0;
    int width = 0;
    int height = 0;
};

struct DecodeRequest {
    std::string input;    // a local file
    int videoTrack = -1;  // -1: the best video stream; i: the i-th video stream that is not cover art
    size_t outputs = 1;   // buffer sinks "out0".."outN-1"
    std::function<std::string(const StreamShape&)> graphText;  // from "[in]" to the sinks
    int width = 0;                                             // encoder size
    int height = 0;
    int jpegQuality = 2;
};

// Receives each filtered picture with its output index; false stops the run.
using FilteredFrameWriter = std::function<bool(size_t output, AVFrame* frame, JpegEncoder& encoder)>;

// Decodes the stream, feeds every picture through the graph and hands the
// pictures of each sink to `writer`. Set-up failures throw IngestError;
// damaged packets and pictures are skipped.
void decodeVideo(const DecodeRequest& request, const FilteredFrameWriter& writer);

// Hands one packet to the decoder: `send` returns avcodec_send_packet's
// answer, `drain` takes the decoder's frames and returns how many it took,
// or -1 to stop the run. When the decoder answers EAGAIN its frames are
// drained and the same packet is sent again. False when `drain` stopped.
bool sendAndDrain(const std::function<int()>& send, const std::function<int()>& drain);

}  // namespace vexa

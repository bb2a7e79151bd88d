/*
 * Decodes one video stream of a local file and passes the filtered pictures to the caller's
 * writer, which gets a JPEG encoder to store them with. decodeVideo opens the file, picks the
 * stream, opens the decoder and builds the filter graph in that order, because each step reads
 * what the one before left in DecoderState. DecodeLoop then moves packets through decoder and
 * graph, draining the sinks after each picture. The state owns the FFmpeg objects, so an exception
 * during set-up releases whatever exists by then. Once the loop runs, damaged input is skipped
 * instead of thrown.
 */
#include "capture/video_decoder.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <stdexcept>

#include "base/atomic_file.h"
#include "capture/ffmpeg_compat.h"
#include "capture/ingest_error.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/display.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace vexa {

namespace {

// A display matrix is nine int32_t values; av_display_rotation_get takes no length, so shorter
// side data must be turned away first.
constexpr size_t kMinDisplayMatrixBytes = 36;
constexpr int kLambdaPerQuantiser = 118;  // FF_QP2LAMBDA

// The file protocol with the absolute path: nothing in the name is taken as
// a URL, another protocol or an option.
std::string localUrl(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return "file:" + (ec ? path : absolute.string());
}

// FFmpeg lists embedded cover art as a video stream too. Leaving it out keeps it from taking a
// number in the request's track count.
bool isVideoTrack(const AVStream* stream) {
    return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

// Clockwise quarter turns from the stored picture to display orientation.
int quarterTurns(const AVStream* stream) {
    size_t size = 0;
    const uint8_t* matrix = ffcompat::streamSideData(stream, AV_PKT_DATA_DISPLAYMATRIX, size);
    if (!matrix || size < kMinDisplayMatrixBytes) return 0;
    // The matrix gives the counter-clockwise turn that shows the picture.
    const double degrees = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    // A matrix that cannot be inverted gives NaN, which lround cannot turn into a usable number.
    if (std::isnan(degrees)) return 0;
    // The sign flips counter-clockwise into clockwise, and the step below brings negative turns
    // into 0..3, as % keeps the sign in C++. For example, 90 degrees gives -1 and then 3, while
    // -90 gives 1.
    const long turns = std::lround(-degrees / 90.0);
    return static_cast<int>(((turns % 4) + 4) % 4);
}

void openInput(DecoderState& state, const std::string& input) {
    AVDictionary* options = nullptr;
    // The whitelist also covers resources that the input refers to, so a playlist cannot make
    // FFmpeg open a network address.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int status = avformat_open_input(&state.format, localUrl(input).c_str(), nullptr, &options);
    // FFmpeg leaves the options it did not use in the dictionary, so it is freed on success and
    // failure alike.
    av_dict_free(&options);
    if (status < 0) throw IngestError("Could not open " + input + ": " + ffmpegErrorText(status));
    if (avformat_find_stream_info(state.format, nullptr) < 0) throw IngestError("Could not read " + input);
}

// Stores the stream index in the state and returns the matching decoder. With a negative track
// FFmpeg chooses both; otherwise the video tracks are counted from 0. For streams audio, cover
// art, video, video, track 1 gives stream index 3. A track number past the last one leaves the
// index at -1 and ends in the exception below.
const AVCodec* chooseStream(DecoderState& state, const DecodeRequest& request) {
    const AVCodec* codec = nullptr;
    if (request.videoTrack < 0) {
        state.streamIndex = av_find_best_stream(state.format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    } else {
        int seen = 0;
        for (unsigned i = 0; i < state.format->nb_streams; ++i) {
            const AVStream* stream = state.format->streams[i];
            if (!isVideoTrack(stream)) continue;
            if (seen++ == request.videoTrack) {
                state.streamIndex = static_cast<int>(i);
                codec = avcodec_find_decoder(stream->codecpar->codec_id);
                break;
            }
        }
    }
    if (state.streamIndex < 0 || !codec) throw IngestError(request.input + " has no decodable video track.");
    return codec;
}

void openDecoder(DecoderState& state, const AVCodec* codec) {
    const AVStream* stream = state.format->streams[state.streamIndex];
    state.decoder = avcodec_alloc_context3(codec);
    if (!state.decoder) throw IngestError("Could not open the decoder: " + ffmpegErrorText(AVERROR(ENOMEM)));
    int status = avcodec_parameters_to_context(state.decoder, stream->codecpar);
    if (status >= 0) {
        // These fields must be set before avcodec_open2. The time base tells the decoder the unit
        // of the packet timestamps, and a thread count of 0 lets FFmpeg choose the number.
        state.decoder->pkt_timebase = stream->time_base;
        state.decoder->thread_count = 0;
        status = avcodec_open2(state.decoder, codec, nullptr);
    }
    if (status < 0) throw IngestError("Could not open the decoder: " + ffmpegErrorText(status));
}

void buildGraph(DecoderState& state, const DecodeRequest& request) {
    const AVStream* stream = state.format->streams[state.streamIndex];
    const AVCodecContext* decoder = state.decoder;
    state.graph = avfilter_graph_alloc();
    if (!state.graph) throw IngestError("Could not create the filter source: " + ffmpegErrorText(AVERROR(ENOMEM)));

    AVRational aspect = decoder->sample_aspect_ratio;
    // A numerator of 0 means the aspect ratio is unknown; the pixels are then taken as square.
    if (aspect.num == 0) aspect = AVRational{1, 1};
    char args[256];
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", decoder->width,
                  decoder->height, static_cast<int>(decoder->pix_fmt), stream->time_base.num, stream->time_base.den,
                  aspect.num, aspect.den);
    int status =
        avfilter_graph_create_filter(&state.source, avfilter_get_by_name("buffer"), "in", args, nullptr, state.graph);
    if (status < 0) throw IngestError("Could not create the filter source: " + ffmpegErrorText(status));

    // The position in state.sinks is the output number: sink k is named "outk" in the graph text,
    // and drainSinks passes k to the writer.
    for (size_t k = 0; k < request.outputs; ++k) {
        AVFilterContext* sink = nullptr;
        const std::string name = "out" + std::to_string(k);
        if (avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), name.c_str(), nullptr, nullptr,
                                         state.graph) < 0) {
            throw IngestError("Could not create a filter sink.");
        }
        state.sinks.push_back(sink);
    }

    StreamShape shape;
    shape.quarterTurns = quarterTurns(stream);
    // An odd number of quarter turns swaps the sides: a stored 1920x1080 picture with one turn is
    // reported as 1080x1920. The decoder's own size still goes to the buffer source above, since
    // the graph receives the pictures unturned.
    shape.width = shape.quarterTurns % 2 ? decoder->height : decoder->width;
    shape.height = shape.quarterTurns % 2 ? decoder->width : decoder->height;
    const std::string text = request.graphText(shape);

    // The graph text's open ends: "in" feeds it, the sinks take its outputs.
    AVFilterInOut* outputs = avfilter_inout_alloc();
    if (outputs) {
        outputs->name = av_strdup("in");
        outputs->filter_ctx = state.source;
        outputs->pad_idx = 0;
        outputs->next = nullptr;
    }
    AVFilterInOut* inputs = nullptr;
    // Each entry is put in front of the list, so counting down leaves it in the order out0, out1
    // and so on.
    for (size_t k = state.sinks.size(); k-- > 0;) {
        AVFilterInOut* entry = avfilter_inout_alloc();
        if (!entry) break;
        entry->name = av_strdup(("out" + std::to_string(k)).c_str());
        entry->filter_ctx = state.sinks[k];
        entry->pad_idx = 0;
        entry->next = inputs;
        inputs = entry;
    }
    status = outputs && inputs ? avfilter_graph_parse_ptr(state.graph, text.c_str(), &inputs, &outputs, nullptr)
                               : AVERROR(ENOMEM);
    // Parsing updates both lists to the ends still unconnected, so what remains is freed here
    // before the status is checked.
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (status < 0) throw IngestError("Invalid filter graph: " + ffmpegErrorText(status));
    // Configuring checks the links and settles formats and sizes; it has to succeed before the
    // first picture is fed in.
    status = avfilter_graph_config(state.graph, nullptr);
    if (status < 0) throw IngestError("Could not configure the filter graph: " + ffmpegErrorText(status));
}

// Runs one decode: pictures go decoder -> graph -> writer.
class DecodeLoop {
public:
    DecodeLoop(DecoderState& state, JpegEncoder& encoder, const FilteredFrameWriter& writer)
        : state_(state), encoder_(encoder), writer_(writer) {}

    // Reads until av_read_frame fails, which covers both the end of the file and a read error,
    // then flushes so that pictures held back by the decoder and the filters still reach the
    // writer. When the writer stops the run, it returns at once without flushing.
    void run() {
        while (av_read_frame(state_.format, state_.packet) >= 0) {
            const bool ours = state_.packet->stream_index == state_.streamIndex;
            bool going = true;
            if (ours) {
                going = sendAndDrain([this] { return avcodec_send_packet(state_.decoder, state_.packet); },
                                     [this] { return drainDecoder(); });
            }
            // The packet's data is released before the next read reuses the packet, and also
            // before an early return. Packets of other streams are dropped here unused.
            av_packet_unref(state_.packet);
            if (!going) return;
        }
        // Flush the decoder, then the graph.
        if (!sendAndDrain([this] { return avcodec_send_packet(state_.decoder, nullptr); },
                          [this] { return drainDecoder(); })) {
            return;
        }
        // The stream ends where the last picture's display time ends: with the
        // end at its start, a rate filter would drop that picture.
        const int closed = endPts_ == AV_NOPTS_VALUE
                               ? av_buffersrc_add_frame_flags(state_.source, nullptr, 0)
                               : av_buffersrc_close(state_.source, endPts_, AV_BUFFERSRC_FLAG_PUSH);
        if (closed < 0) return;
        drainSinks();
    }

private:
    // Frames taken from the decoder, or -1 when the writer stopped the run.
    int drainDecoder() {
        // The count matters to sendAndDrain: 0 after a full decoder means that sending again is
        // pointless.
        int taken = 0;
        while (avcodec_receive_frame(state_.decoder, state_.decoded) >= 0) {
            ++taken;
            // Broken or missing timestamps are replaced by FFmpeg's best estimate, so the graph
            // and noteEnd work from the same value.
            state_.decoded->pts = state_.decoded->best_effort_timestamp;
            noteEnd(*state_.decoded);
            // With KEEP_REF the graph takes its own reference, and this one still has to be
            // released below.
            const int added = av_buffersrc_add_frame_flags(state_.source, state_.decoded, AV_BUFFERSRC_FLAG_KEEP_REF);
            av_frame_unref(state_.decoded);
            if (added < 0) break;
            // Emptying the sinks after each picture keeps filtered pictures from piling up in
            // memory.
            if (!drainSinks()) return -1;
        }
        return taken;
    }

    // The latest end of a picture seen so far, in the stream's time base.
    void noteEnd(const AVFrame& frame) {
        if (frame.pts == AV_NOPTS_VALUE) return;
        int64_t duration = frame.pkt_duration;
        // Without a stored duration, one frame interval is used. At 25 frames per second and a
        // time base of 1/12800 that is 512 ticks, so a picture at 51200 ends at 51712. If neither
        // rate is known, the duration is 0.
        if (duration <= 0) {
            const AVStream* stream = state_.format->streams[state_.streamIndex];
            const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
            duration = rate.num > 0 ? av_rescale_q(1, av_inv_q(rate), stream->time_base) : 0;
        }
        // Keeping the maximum means a timestamp that steps back cannot move the end forward of a
        // picture already seen.
        if (frame.pts + duration > endPts_ || endPts_ == AV_NOPTS_VALUE) endPts_ = frame.pts + duration;
    }

    // Returns false only when the writer asks to stop. A sink that needs more input and one that
    // has ended both just end the inner loop.
    bool drainSinks() {
        for (size_t k = 0; k < state_.sinks.size(); ++k) {
            while (av_buffersink_get_frame(state_.sinks[k], state_.filtered) >= 0) {
                const bool going = writer_(k, state_.filtered, encoder_);
                av_frame_unref(state_.filtered);
                if (!going) return false;
            }
        }
        return true;
    }

    DecoderState& state_;
    JpegEncoder& encoder_;
    const FilteredFrameWriter& writer_;
    int64_t endPts_ = AV_NOPTS_VALUE;
};

}  // namespace

std::string ffmpegErrorText(int code) {
    char buffer[64];
    // For an unknown code av_strerror returns a negative value, and the plain number is printed
    // instead.
    if (av_strerror(code, buffer, sizeof buffer) < 0) std::snprintf(buffer, sizeof buffer, "error %d", code);
    return buffer;
}

JpegEncoder::~JpegEncoder() { release(); }

JpegEncoder::JpegEncoder(JpegEncoder&& other) noexcept
    : context(other.context), packet(other.packet), nextPts_(other.nextPts_) {
    // The source gives up its pointers, so its destructor has nothing left to free.
    other.context = nullptr;
    other.packet = nullptr;
}

JpegEncoder& JpegEncoder::operator=(JpegEncoder&& other) noexcept {
    if (this != &other) {
        // The old encoder is freed before its pointers are overwritten. The check above keeps
        // self-assignment from freeing the objects about to be kept.
        release();
        context = other.context;
        packet = other.packet;
        nextPts_ = other.nextPts_;
        other.context = nullptr;
        other.packet = nullptr;
    }
    return *this;
}

// Both calls accept a null pointer and reset it to null, so an empty or moved-from encoder can be
// released too.
void JpegEncoder::release() {
    av_packet_free(&packet);
    avcodec_free_context(&context);
}

// Changes the frame's picture type, quality and timestamp, so a writer that needs the original
// timestamp must read it before this call.
bool JpegEncoder::write(AVFrame* frame, const std::string& path) {
    if (!context || !packet) return false;
    // A picture of another size or layout would be read out of bounds.
    if (frame->width != context->width || frame->height != context->height || frame->format != context->pix_fmt) {
        return false;
    }
    // The type left from the video decoder would otherwise ask for that kind of picture; NONE
    // leaves the choice to the encoder.
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    // With the QSCALE flag the encoder takes the quantiser from each frame, so the context's value
    // is copied over.
    frame->quality = context->global_quality;
    // Views of one sphere share the encoder and their timestamps; the
    // encoder wants them rising.
    frame->pts = nextPts_++;
    if (avcodec_send_frame(context, frame) < 0) return false;
    // MJPEG codes each picture by itself, so the packet is expected right after its frame.
    if (avcodec_receive_packet(context, packet) < 0) return false;

    try {
        writeFileAtomically(
            path, [&](std::ostream& out) { out.write(reinterpret_cast<const char*>(packet->data), packet->size); });
    } catch (const FileWriteError& failure) {
        // The packet is reused by the next call and must be emptied before the exception leaves.
        av_packet_unref(packet);
        throw FrameWriteError(path, failure);
    }
    av_packet_unref(packet);
    return true;
}

JpegEncoder openJpegEncoder(int width, int height, int jpegQuality) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec) throw IngestError("This FFmpeg build has no MJPEG encoder.");
    JpegEncoder encoder;
    encoder.context = avcodec_alloc_context3(codec);
    if (!encoder.context) throw IngestError("Could not open the JPEG encoder: " + ffmpegErrorText(AVERROR(ENOMEM)));
    AVCodecContext* context = encoder.context;
    // Out-of-range values are clamped: 0 becomes 2 and 50 becomes 31. In FFmpeg's lambda units, 2
    // is stored as 236.
    const int q = jpegQuality < 2 ? 2 : (jpegQuality > 31 ? 31 : jpegQuality);
    context->flags |= AV_CODEC_FLAG_QSCALE;
    context->width = width;
    context->height = height;
    // The encoder needs a time base to open, but write only counts pictures, so the rate has no
    // effect on timing.
    context->time_base = AVRational{1, 25};
    context->pix_fmt = AV_PIX_FMT_YUV420P;  // full range, said by color_range
    context->color_range = AVCOL_RANGE_JPEG;
    context->global_quality = q * kLambdaPerQuantiser;
    const int status = avcodec_open2(context, codec, nullptr);
    if (status < 0) throw IngestError("Could not open the JPEG encoder: " + ffmpegErrorText(status));
    encoder.packet = av_packet_alloc();
    if (!encoder.packet) throw IngestError("Could not open the JPEG encoder: " + ffmpegErrorText(AVERROR(ENOMEM)));
    return encoder;
}

DecoderState::~DecoderState() {
    av_packet_free(&packet);
    av_frame_free(&filtered);
    av_frame_free(&decoded);
    // These are borrowed pointers; the graph owns the filters and frees them on the next line.
    sinks.clear();
    avfilter_graph_free(&graph);  // also frees the source and the sinks
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
}

// True means the run may go on, not that the packet was accepted. If the decoder is full and drain
// takes 3 frames, the same packet is sent again; once accepted, the decoder is drained once more.
// Each repeat needs at least one frame taken, so the loop cannot spin without progress.
bool sendAndDrain(const std::function<int()>& send, const std::function<int()>& drain) {
    for (;;) {
        const int status = send();
        if (status == AVERROR(EAGAIN)) {
            const int taken = drain();
            if (taken < 0) return false;
            if (taken == 0) return true;  // neither taken nor full: give up on this packet
            continue;                     // room again: send the same packet
        }
        if (status >= 0 || status == AVERROR_EOF) return drain() >= 0;
        return true;  // a damaged packet is skipped
    }
}

void decodeVideo(const DecodeRequest& request, const FilteredFrameWriter& writer) {
    DecoderState state;
    openInput(state, request.input);
    const AVCodec* codec = chooseStream(state, request);
    openDecoder(state, codec);
    buildGraph(state, request);
    state.decoded = av_frame_alloc();
    state.filtered = av_frame_alloc();
    state.packet = av_packet_alloc();
    if (!state.decoded || !state.filtered || !state.packet) {
        throw IngestError("Could not open the decoder: " + ffmpegErrorText(AVERROR(ENOMEM)));
    }
    // The size comes from the request, not from the graph, so the graph text has to deliver
    // pictures of this size; JpegEncoder::write refuses others.
    JpegEncoder encoder = openJpegEncoder(request.width, request.height, request.jpegQuality);
    // The loop holds references to the state, the encoder and the writer, which outlive this
    // temporary. A run stopped by the writer returns just like a finished one, so a caller that
    // must tell them apart has to record it in the writer.
    DecodeLoop(state, encoder, writer).run();
}

}  // namespace vexa

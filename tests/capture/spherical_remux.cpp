/*
 * Copies the streams of a media file into a new MP4 without re-encoding and attaches a spherical
 * mapping to the first video stream. Output streams are declared in input order, so a packet's
 * stream index names the same stream on both sides. One `ok` flag carries the result through the
 * setup, the packet loop and the trailer: the first failure stops the later steps, while the
 * clean-up at the end runs either way.
 */
#include "spherical_remux.h"

#include "capture/ffmpeg_compat.h"

extern "C" {
#include <libavutil/spherical.h>
}

namespace vexa::test {

bool remuxWithSpherical(const std::string& in, const std::string& out, int projection) {
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, in.c_str(), nullptr, nullptr) < 0) return false;
    AVFormatContext* output = nullptr;
    bool ok = avformat_find_stream_info(input, nullptr) >= 0 &&
              avformat_alloc_output_context2(&output, nullptr, "mp4", out.c_str()) >= 0;
    if (ok) {
        // The MP4 writer stores spherical tags only below strict compliance.
        output->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
        bool tagged = false;
        for (unsigned i = 0; ok && i < input->nb_streams; ++i) {
            AVStream* source = input->streams[i];
            AVStream* copy = avformat_new_stream(output, nullptr);
            ok = copy && avcodec_parameters_copy(copy->codecpar, source->codecpar) >= 0;
            if (!ok) break;
            // The tag belongs to the input's container; zero lets the MP4 writer pick its own.
            copy->codecpar->codec_tag = 0;
            // Only a hint: writing the header may change it, which is why packets are rescaled to
            // the value found afterwards.
            copy->time_base = source->time_base;
            copy->disposition = source->disposition;
            if (!tagged && source->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                size_t size = 0;
                AVSphericalMapping* mapping = av_spherical_alloc(&size);
                ok = mapping != nullptr;
                if (ok) {
                    mapping->projection = static_cast<AVSphericalProjection>(projection);
                    if (projection == 2) {
                        // Tiled equirectangular: readers see it only with a
                        // cropped area; this keeps the middle half.
                        mapping->bound_left = mapping->bound_right = 0x40000000u;
                    }
                    ok = ffcompat::addStreamSideData(copy, AV_PKT_DATA_SPHERICAL, mapping, size);
                    av_free(mapping);
                }
                tagged = true;
            }
        }
        // The output file must be open before the header is written, and the side data must be
        // attached by then too.
        ok = ok && avio_open(&output->pb, out.c_str(), AVIO_FLAG_WRITE) >= 0;
        ok = ok && avformat_write_header(output, nullptr) >= 0;
        AVPacket* packet = ok ? av_packet_alloc() : nullptr;
        while (ok && packet && av_read_frame(input, packet) >= 0) {
            AVStream* source = input->streams[packet->stream_index];
            AVStream* copy = output->streams[packet->stream_index];
            av_packet_rescale_ts(packet, source->time_base, copy->time_base);
            // The byte position refers to the input file and means nothing in the output.
            packet->pos = -1;
            ok = av_interleaved_write_frame(output, packet) >= 0;
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        // The trailer completes the MP4's index; it runs only if the header and the packet writes
        // succeeded.
        ok = ok && av_write_trailer(output) >= 0;
        // Freeing the context does not close its file, so this is done here, after failures too.
        if (output->pb) avio_closep(&output->pb);
    }
    avformat_free_context(output);
    avformat_close_input(&input);
    return ok;
}

}  // namespace vexa::test

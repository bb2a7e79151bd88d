// The one place where FFmpeg library versions differ for this code.
// FFmpeg 6.1 (libavformat 60.15) moved stream side data into the codec
// parameters; older versions keep it on the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#define VEXA_FF_CODECPAR_SIDE_DATA (LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100))

namespace vexa::ffcompat {

// The stream-level side data of `type`, or null; `size` receives its length.
inline const uint8_t* streamSideData(const AVStream* stream, AVPacketSideDataType type, size_t& size) {
    size = 0;
#if VEXA_FF_CODECPAR_SIDE_DATA
    const AVPacketSideData* data =
        av_packet_side_data_get(stream->codecpar->coded_side_data, stream->codecpar->nb_coded_side_data, type);
    if (!data) return nullptr;
    size = data->size;
    return data->data;
#elif LIBAVFORMAT_VERSION_MAJOR >= 59
    const uint8_t* data = av_stream_get_side_data(stream, type, &size);
    if (!data) size = 0;
    return data;
#else
    int length = 0;
    const uint8_t* data = av_stream_get_side_data(stream, type, &length);
    size = data && length > 0 ? static_cast<size_t>(length) : 0;
    return data;
#endif
}

// Attaches a copy of `bytes` to `stream` as side data of `type` (for muxing);
// false when out of memory.
inline bool addStreamSideData(AVStream* stream, AVPacketSideDataType type, const void* bytes, size_t size) {
#if VEXA_FF_CODECPAR_SIDE_DATA
    auto* copy = static_cast<uint8_t*>(av_malloc(size));
    if (!copy) return false;
    std::memcpy(copy, bytes, size);
    if (!av_packet_side_data_add(&stream->codecpar->coded_side_data, &stream->codecpar->nb_coded_side_data, type, copy,
                                 size, 0)) {
        av_free(copy);
        return false;
    }
    return true;
#else
    uint8_t* data = av_stream_new_side_data(stream, type, size);
    if (!data) return false;
    std::memcpy(data, bytes, size);
    return true;
#endif
}

}  // namespace vexa::ffcompat

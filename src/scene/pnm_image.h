// Binary PNM pictures (P5 grey, P6 RGB) as stb reads them: where their
// samples start, and the pictures of 16-bit samples (a maximum above 255),
// which stb's 8-bit loader misreads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "gs/host_types.h"

namespace vexa::gs {

struct PnmLayout {
    uint32_t width = 0;
    uint32_t height = 0;
    int channels = 1;  // 1 for P5, 3 for P6
    uint32_t maxValue = 0;
    size_t dataOffset = 0;  // the first sample's byte

    int sampleBytes() const { return maxValue > 255 ? 2 : 1; }
    uint64_t dataBytes() const { return uint64_t(width) * height * channels * sampleBytes(); }
};

// The header of a P5 or P6 file, read as stb reads it; empty for anything
// else or a maximum beyond 65535.
std::optional<PnmLayout> pnmLayout(const std::vector<uint8_t>& bytes);

// A picture of 16-bit samples (big-endian, as the format stores them), each
// scaled from 0..maxValue to 0..255; empty when its data is short.
std::optional<ImageRGB> decodeWidePnm(const std::vector<uint8_t>& bytes, const PnmLayout& layout);

}  // namespace vexa::gs

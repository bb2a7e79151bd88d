// Records the matching of one image pair's descriptors: tile similarities,
// each descriptor's best and second-best candidate across the tiles with
// the distance limit and ratio test, then the optional cross check.
#ifndef VEXA_GS_SIFT_MATCH_H
#define VEXA_GS_SIFT_MATCH_H

#include <cstdint>

#include "gs/gpu_buffer.h"
#include "gs/recorder.h"

namespace vexa::gs {

struct SiftMatchBuffers {
    const GpuBuffer* descriptorsA;
    const GpuBuffer* descriptorsB;
    GpuBuffer* rowPartials;     // 16 bytes per (A descriptor, B tile of 64)
    GpuBuffer* columnPartials;  // 16 bytes per (B descriptor, A tile of 64)
    GpuBuffer* matchA;
    GpuBuffer* matchB;
    GpuBuffer* results;  // A's answers from resultOffset on
};

struct SiftMatchPair {
    uint32_t firstRowA, firstRowB;  // descriptor rows in their buffers
    uint32_t rowsA, rowsB;
    uint32_t resultOffset;
    float maxRatio, maxDistance;  // maxDistance in radians
    bool crossCheck;
};

void recordSiftMatch(Recorder& rec, const SiftMatchBuffers& buffers, const SiftMatchPair& pair);

// Its three steps, for benchmarks that time them one by one: tile
// similarities into the partials, each descriptor's candidates and ratio
// test, and the cross check into the results.
void recordSiftTiles(Recorder& rec, const SiftMatchBuffers& buffers, const SiftMatchPair& pair);
void recordSiftCandidates(Recorder& rec, const SiftMatchBuffers& buffers, const SiftMatchPair& pair);
void recordSiftCrossCheck(Recorder& rec, const SiftMatchBuffers& buffers, const SiftMatchPair& pair);

}  // namespace vexa::gs

#endif

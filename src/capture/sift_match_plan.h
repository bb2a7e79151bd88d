// How the GPU matcher divides its work: descriptor chunks, batches of pairs
// per submission, and the limits that size them.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "capture/sift_matcher.h"

namespace vexa {

namespace gs {
struct DeviceInfo;
}

struct MatchLimits {
    uint64_t chunkBytes = 0;             // descriptor bytes per chunk
    double productsPerSubmission = 0.0;  // descriptor dot products per batch
    uint64_t storageRange = 0;           // largest bindable buffer; 0 = unlimited
};

// min(V/4, M/2), with 256 MiB in place of V/4 below 1 GiB of video memory.
uint64_t descriptorBudget(uint64_t vramBytes, uint64_t maxAllocationBytes);
// Products one submission may hold so that it ends well inside the fence
// timeout, and a cancel (checked between submissions) within a second: a CPU
// device is far slower than a GPU.
double productsPerSubmission(int32_t deviceType);
MatchLimits matchLimits(const gs::DeviceInfo& device);

struct ImageRows {
    uint32_t chunk = 0;
    uint32_t firstRow = 0;  // within the chunk
    uint32_t rows = 0;
};

struct BatchEntry {
    uint32_t imageA = 0, imageB = 0;
    uint32_t offset = 0;  // first entry of the pair in the results
    uint32_t rowsA = 0;
};

struct MatchBatch {
    uint32_t lo = 0, hi = 0;          // the chunks of slot A and slot B
    std::vector<BatchEntry> entries;  // pairs to run, A in chunk lo
    uint64_t emptyPairs = 0;          // pairs taken without descriptors on a side
    uint64_t resultRows = 0;          // results the batch writes
};

// The pairs sorted stably by (lower chunk, higher chunk).
std::vector<std::pair<uint32_t, uint32_t>> orderPairs(const std::vector<std::pair<uint32_t, uint32_t>>& pairs,
                                                      const std::map<uint32_t, ImageRows>& images);

// Cuts the ordered pairs into batches: a batch keeps one chunk pair and ends
// before a pair that would push its products past `productLimit` or its
// results past `resultLimit`; a pair alone in its batch is taken whatever its size.
std::vector<MatchBatch> planBatches(const std::vector<std::pair<uint32_t, uint32_t>>& ordered,
                                    const std::map<uint32_t, ImageRows>& images, double productLimit,
                                    uint64_t resultLimit);

// The matcher with its limits given (the public entry takes them from the device).
GpuMatchResult matchFeaturesWithLimits(const GpuMatchContext& context, const std::string& databasePath,
                                       const std::vector<std::pair<uint32_t, uint32_t>>& pairs,
                                       const GpuMatchOptions& options, const MatchProgress& progress,
                                       const MatchLimits& limits);

}  // namespace vexa

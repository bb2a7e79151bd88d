/*
 * Does the matcher's sizing and ordering on the CPU: how large a descriptor chunk may be, how much
 * one submission may hold, and how the pairs are cut to fit. orderPairs belongs before
 * planBatches, which starts a new batch whenever the chunk pair changes and would otherwise cut
 * many small ones. Both look images up with at(), so an id missing from the map throws.
 */
#include "capture/sift_match_plan.h"

#include <algorithm>

#include "gs/vk_context.h"

namespace vexa {

uint64_t descriptorBudget(uint64_t vramBytes, uint64_t maxAllocationBytes) {
    // With 8 GiB of memory and a 2 GiB allocation limit, the result is min(2, 1) = 1 GiB.
    const uint64_t quarter = vramBytes <= 1073741823ull ? 268435456ull : vramBytes / 4;
    return std::min(quarter, maxAllocationBytes / 2);
}

double productsPerSubmission(int32_t deviceType) {
    switch (deviceType) {
    // A few 1e7 a second: a submission ends well within the second a
    // cancel may wait for it.
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return 1.0e7;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 5.0e8;
    default: return 1.5e9;
    }
}

MatchLimits matchLimits(const gs::DeviceInfo& device) {
    MatchLimits limits;
    limits.storageRange = device.maxStorageBufferRange;
    limits.chunkBytes = descriptorBudget(device.vramBytes, device.maxAllocationBytes);
    // A chunk is bound as one buffer, so it must fit the range; a range of 0 means no limit and
    // must not enter the minimum.
    if (limits.storageRange > 0) limits.chunkBytes = std::min(limits.chunkBytes, limits.storageRange);
    limits.productsPerSubmission = productsPerSubmission(device.deviceType);
    return limits;
}

std::vector<std::pair<uint32_t, uint32_t>> orderPairs(const std::vector<std::pair<uint32_t, uint32_t>>& pairs,
                                                      const std::map<uint32_t, ImageRows>& images) {
    auto key = [&](const std::pair<uint32_t, uint32_t>& p) {
        const uint32_t a = images.at(p.first).chunk, b = images.at(p.second).chunk;
        // Pairs across chunks (3, 1) and (1, 3) get the same key, so they end up side by side and
        // can share loaded chunks.
        return std::make_pair(std::min(a, b), std::max(a, b));
    };
    std::vector<std::pair<uint32_t, uint32_t>> ordered = pairs;
    std::stable_sort(ordered.begin(), ordered.end(), [&](const auto& x, const auto& y) { return key(x) < key(y); });
    return ordered;
}

std::vector<MatchBatch> planBatches(const std::vector<std::pair<uint32_t, uint32_t>>& ordered,
                                    const std::map<uint32_t, ImageRows>& images, double productLimit,
                                    uint64_t resultLimit) {
    std::vector<MatchBatch> batches;
    size_t position = 0;
    while (position < ordered.size()) {
        MatchBatch batch;
        {
            const uint32_t a = images.at(ordered[position].first).chunk;
            const uint32_t b = images.at(ordered[position].second).chunk;
            batch.lo = std::min(a, b);
            batch.hi = std::max(a, b);
        }
        double work = 0.0;
        while (position < ordered.size()) {
            auto [idA, idB] = ordered[position];
            // Side A must lie in chunk lo, since that is the chunk bound to slot A. Only the local
            // copies are swapped, and a pair of another chunk pair is turned away just below.
            if (images.at(idA).chunk != batch.lo) std::swap(idA, idB);
            const ImageRows& a = images.at(idA);
            const ImageRows& b = images.at(idB);
            if (std::min(a.chunk, b.chunk) != batch.lo || std::max(a.chunk, b.chunk) != batch.hi) break;
            const double w = double(a.rows) * double(b.rows);
            // The first entry skips both limits, so an oversized pair cannot stall the loop. With
            // a limit of 100 and 80 used, a pair of 5 x 6 rows opens the next batch.
            if (!batch.entries.empty() && (work + w > productLimit || batch.resultRows + a.rows > resultLimit)) break;
            ++position;
            if (a.rows == 0 || b.rows == 0) {
                ++batch.emptyPairs;
                continue;
            }
            // The offset is the sum of the A rows before it: pairs with 10, 20 and 5 rows start at
            // 0, 10 and 30.
            batch.entries.push_back(BatchEntry{idA, idB, uint32_t(batch.resultRows), a.rows});
            work += w;
            batch.resultRows += a.rows;
        }
        batches.push_back(std::move(batch));
    }
    return batches;
}

}  // namespace vexa

// The system's own SIFT descriptor matcher: brute force on the GPU, matches
// written into COLMAP's database for COLMAP to verify.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vexa {

class LogStore;
namespace gs {
class VkContext;
}

struct GpuMatchContext {
    GpuMatchContext(gs::VkContext* gpu, LogStore* log, const std::atomic<bool>* cancel)
        : gpu(gpu), log(log), cancel(cancel) {}

    gs::VkContext* gpu;
    LogStore* log;                    // may be null: no summary line
    const std::atomic<bool>* cancel;  // may be null
};

struct GpuMatchOptions {
    float maxRatio = 0.8f;
    float maxDistance = 0.7f;  // radians
    bool crossCheck = true;
    uint64_t minMatches = 15;
};

struct GpuMatchResult {
    uint64_t pairsTotal = 0;
    uint64_t pairsWithMatches = 0;
    uint64_t totalMatches = 0;
    double seconds = 0.0;
    std::vector<std::pair<uint32_t, uint32_t>> goodPairs;  // pairs with at least minMatches matches
};

using MatchProgress = std::function<void(const std::string&, std::optional<double>)>;

// Matches the descriptors of every pair, writes the matches into the
// database in one transaction and returns the pairs worth verifying. An
// exception means nothing of the call reached the database.
GpuMatchResult matchFeaturesOnGpu(const GpuMatchContext& context, const std::string& databasePath,
                                  const std::vector<std::pair<uint32_t, uint32_t>>& pairs,
                                  const GpuMatchOptions& options, const MatchProgress& progress);

}  // namespace vexa

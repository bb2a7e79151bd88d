#include "project/setting_limits.h"

#include <cstdint>
#include <iterator>

namespace vexa {

namespace {

constexpr long long kInt32Max = INT32_MAX;

using Ingest = IngestSettings;
using Training = TrainingSettings;

long long clampedBudget(uint64_t budget) { return budget > INT64_MAX ? INT64_MAX : static_cast<long long>(budget); }

const SettingLimit kLimits[] = {
    {"training", "iterations", "--iterations", 1, kInt32Max, false, "takes a number of steps of at least 1",
     [](const Ingest&, const Training& t) -> long long { return t.iterations; }},
    {"training", "splatBudget", "--budget", 0, INT64_MAX, true,
     "cannot be negative (0 = automatic for MCMC, unlimited for Vanilla)",
     [](const Ingest&, const Training& t) { return clampedBudget(t.splatBudget); }},
    {"training", "trainingResolution", "--resolution", 0, kInt32Max, true,
     "takes 0 (native size) or a number of pixels",
     [](const Ingest&, const Training& t) -> long long { return t.trainingResolution; }},
    {"training", "shDegree", "--sh", 0, 3, true, "takes an SH degree from 0 to 3",
     [](const Ingest&, const Training& t) -> long long { return t.shDegree; }},
    {"training", "numDownscales", "--downscales", 0, 8, true, "takes 0 to 8 coarse-to-fine levels",
     [](const Ingest&, const Training& t) -> long long { return t.numDownscales; }},
    {"ingest", "targetFrameCount", "--frames", 1, kInt32Max, false, "takes a frame count of at least 1",
     [](const Ingest& i, const Training&) -> long long { return i.targetFrameCount; }},
    {"ingest", "maxDimension", "--max-dimension", 16, kInt32Max, true, "takes 0 (native size) or at least 16 pixels",
     [](const Ingest& i, const Training&) -> long long { return i.maxDimension; }},
};

}  // namespace

const SettingLimit* limitOfOption(const std::string& option) {
    for (const SettingLimit& limit : kLimits)
        if (option == limit.option) return &limit;
    return nullptr;
}

const SettingLimit* limitOfField(const std::string& block, const std::string& key) {
    for (const SettingLimit& limit : kLimits)
        if (block == limit.block && key == limit.key) return &limit;
    return nullptr;
}

bool withinLimit(const SettingLimit& limit, long long value) {
    return (limit.zeroAllowed && value == 0) || (value >= limit.low && value <= limit.high);
}

const SettingLimit* settingOutsideLimits(const IngestSettings& ingest, const TrainingSettings& training) {
    for (const SettingLimit& limit : kLimits)
        if (!withinLimit(limit, limit.value(ingest, training))) return &limit;
    return nullptr;
}

std::string limitField(const SettingLimit& limit) { return std::string(limit.block) + "." + limit.key; }

}  // namespace vexa

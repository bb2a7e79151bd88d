/*
 * Holds the allowed range and the refusal text of each limited setting in two constant tables, one
 * for whole numbers and one for decimals. A caller finds a row by command-line option or by JSON
 * block and key, tests the value with withinLimit, and on failure shows the row's text. The
 * pointers handed out refer to static rows, so they stay valid and need no freeing.
 */
#include "project/setting_limits.h"

#include <cstdint>

namespace vexa {

namespace {

// The refusal texts below spell this number out, so a different bound needs new texts too.
constexpr long long kInt32Max = INT32_MAX;

// Columns follow SettingLimit: block, key, option, low, high, zeroAllowed, rule, above. A range
// must fit the type of its settings field, because the JSON check consults the row instead of the
// type's own range.
const SettingLimit kLimits[] = {
    {"training", "iterations", "--iterations", 1, kInt32Max, false, "takes a number of steps of at least 1",
     "takes at most 2147483647 steps"},
    {"training", "splatBudget", "--budget", 0, INT64_MAX, true,
     "cannot be negative (0 = automatic for MCMC, unlimited for Vanilla)", "takes at most 9223372036854775807 splats"},
    {"training", "trainingResolution", "--resolution", 0, kInt32Max, true,
     "takes 0 (native size) or a number of pixels", "takes at most 2147483647 pixels"},
    {"training", "shDegree", "--sh", 0, 3, true, "takes an SH degree from 0 to 3", nullptr},
    {"training", "numDownscales", "--downscales", 0, 8, true, "takes 0 to 8 coarse-to-fine levels", nullptr},
    {"training", "refineEvery", nullptr, 1, kInt32Max, false, "takes a number of steps of at least 1",
     "takes at most 2147483647 steps"},
    {"training", "testEvery", nullptr, 0, kInt32Max, true, "cannot be negative (0 = no view held out)",
     "takes at most 2147483647 views"},
    {"ingest", "targetFrameCount", "--frames", 1, kInt32Max, false, "takes a frame count of at least 1",
     "takes at most 2147483647 frames"},
    {"ingest", "maxDimension", "--max-dimension", 16, kInt32Max, true, "takes 0 (native size) or at least 16 pixels",
     "takes at most 2147483647 pixels"},
    {"ingest", "jpegQuality", nullptr, 2, 31, false, "takes a JPEG q-scale from 2 (best) to 31", nullptr},
    {"ingest", "viewsPerFrame", nullptr, 3, 99, false, "takes 3 to 99 views", nullptr},
    {"ingest", "viewResolution", nullptr, 256, 16384, false, "takes a view side from 256 to 16384 pixels", nullptr},
    {"sparse", "maxImageSize", nullptr, 16, kInt32Max, false, "takes at least 16 pixels",
     "takes at most 2147483647 pixels"},
    {"sparse", "maxFeatures", nullptr, 1, kInt32Max, false, "takes a feature count of at least 1",
     "takes at most 2147483647 features"},
    {"sparse", "sequentialOverlap", nullptr, 1, kInt32Max, false, "takes a number of frames of at least 1",
     "takes at most 2147483647 frames"},
};

// There is no separate text for values that are too high, so each rule must describe both ends.
// The background row applies to each colour component, not to the list as a whole.
const DecimalLimit kDecimalLimits[] = {
    {"ingest", "blurThreshold", nullptr, 0, 1, "takes a fraction from 0 to 1"},
    {"ingest", "fieldOfView", nullptr, 1, 179, "takes an angle from 1 to 179 degrees"},
    {"ingest", "pitchOffset", nullptr, -90, 90, "takes an angle from -90 to 90 degrees"},
    {"ingest", "fisheyeFieldOfView", "--fisheye-fov", 1, 360, "takes a lens angle from 1 to 360 degrees"},
    {"ingest", "fisheyeMaskBelow", "--hide-below", 0, 90, "takes 0 (off) to 90 degrees"},
    {"ingest", "fisheyeCropBottom", "--crop-bottom", 0, 0.5, "takes a fraction from 0 (off) to 0.5"},
    {"ingest", "fisheyeEdgeMargin", "--trim-edges", 0, 0.95, "takes a fraction from 0 (off) to 0.95"},
    {"ingest", "fisheyeCropEdges", "--crop-edges", 0, 0.35, "takes a fraction from 0 (off) to 0.35"},
    {"training", "ssimWeight", nullptr, 0, 1, "takes a weight from 0 to 1"},
    {"training", "background", nullptr, 0, 1, "takes three colour values from 0 to 1"},
};

template <class Limit, size_t N>
const Limit* findOption(const Limit (&table)[N], const std::string& option) {
    // Rows without an option are skipped first, since comparing a string with a null pointer is
    // undefined. The first match wins, so an option should appear once in a table.
    for (const Limit& limit : table)
        if (limit.option && option == limit.option) return &limit;
    return nullptr;
}

template <class Limit, size_t N>
const Limit* findField(const Limit (&table)[N], const std::string& block, const std::string& key) {
    // Both names must match exactly, letter case included.
    for (const Limit& limit : table)
        if (block == limit.block && key == limit.key) return &limit;
    return nullptr;
}

}  // namespace

const SettingLimit* limitOfOption(const std::string& option) { return findOption(kLimits, option); }

const SettingLimit* limitOfField(const std::string& block, const std::string& key) {
    return findField(kLimits, block, key);
}

const DecimalLimit* decimalLimitOfOption(const std::string& option) { return findOption(kDecimalLimits, option); }

const DecimalLimit* decimalLimitOfField(const std::string& block, const std::string& key) {
    return findField(kDecimalLimits, block, key);
}

bool withinLimit(const SettingLimit& limit, long long value) {
    // The zero exception makes room for an "off" or "native" value below the range: for
    // maxDimension 0 passes, 8 fails and 16 passes.
    return (limit.zeroAllowed && value == 0) || (value >= limit.low && value <= limit.high);
}

// NaN fails both comparisons, so it is refused without a test of its own.
bool withinLimit(const DecimalLimit& limit, double value) { return value >= limit.low && value <= limit.high; }

const char* limitRule(const SettingLimit& limit, long long value) {
    // An iterations value of 3000000000 gets the `above` text and 0 gets `rule`. An shDegree of 4
    // gets `rule` too, because that row has no `above`.
    return value > limit.high && limit.above ? limit.above : limit.rule;
}

}  // namespace vexa

#include "cli/cli_options.h"

#include <cstdint>
#include <cstdlib>
#include <functional>

#include "project/project.h"

namespace vexa {

namespace {

// Leading blanks skipped, reading stops at the first character that does not
// fit; no number gives 0.
long long integerValue(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }
double decimalValue(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

class OptionReader {
public:
    OptionReader(const Arguments& args, std::string& error) : args(args), error(error) {}

    const std::string* value(const char* option) const {
        const auto it = args.values.find(option);
        return it == args.values.end() ? nullptr : &it->second;
    }
    bool flag(const char* option) const { return args.flags.count(option) != 0; }

    // An integer option stored into a 32-bit field; `allowed` refuses values
    // with `message`.
    bool integer(const char* option, int32_t& field, const std::function<bool(long long)>& allowed = {},
                 const char* message = nullptr) {
        const std::string* text = value(option);
        if (!text) return true;
        const long long number = integerValue(*text);
        if (allowed && !allowed(number)) return refuse(message);
        field = static_cast<int32_t>(number);
        return true;
    }

    void decimal(const char* option, double& field) const {
        if (const std::string* text = value(option)) field = decimalValue(*text);
    }

    bool refuse(const std::string& message) {
        error = message;
        return false;
    }

private:
    const Arguments& args;
    std::string& error;
};

}  // namespace

bool applyOptions(const Arguments& args, Project& project, std::string& error) {
    OptionReader read(args, error);
    TrainingSettings& training = project.training;
    IngestSettings& ingest = project.ingest;
    SparseSettings& sparse = project.sparse;

    if (const std::string* text = read.value("--technique")) {
        if (!gs::parseTechnique(*text, training.technique))
            return read.refuse("unknown technique '" + *text + "' (vanilla or mcmc)");
    }
    if (!read.integer("--iterations", training.iterations)) return false;
    if (const std::string* text = read.value("--budget")) {
        const long long budget = integerValue(*text);
        if (budget < 0) return read.refuse("--budget cannot be negative (0 = automatic for MCMC, unlimited for Vanilla)");
        training.splatBudget = static_cast<uint64_t>(budget);
    }
    if (!read.integer("--resolution", training.trainingResolution, [](long long v) { return v >= 0 && v <= INT32_MAX; },
                      "--resolution takes 0 (native size) or a number of pixels"))
        return false;
    if (!read.integer("--sh", training.shDegree, [](long long v) { return v >= 0 && v <= 3; },
                      "--sh takes an SH degree from 0 to 3"))
        return false;
    if (!read.integer("--downscales", training.numDownscales, [](long long v) { return v >= 0 && v <= 8; },
                      "--downscales takes 0 to 8 coarse-to-fine levels"))
        return false;
    if (!read.integer("--frames", ingest.targetFrameCount)) return false;
    if (!read.integer("--max-dimension", ingest.maxDimension,
                      [](long long v) { return v == 0 || (v >= 16 && v <= INT32_MAX); },
                      "--max-dimension takes 0 (native size) or at least 16 pixels"))
        return false;
    if (read.flag("--splat")) training.exportSplat = true;
    if (read.flag("--no-eval")) training.evalMode = false;
    if (read.flag("--gpu-sift")) sparse.useGPU = true;
    if (read.flag("--cpu-matching")) sparse.gpuMatching = false;
    if (const std::string* text = read.value("--mapper")) {
        if (!parseMapper(*text, sparse.mapper)) return read.refuse("--mapper takes incremental or global");
    }
    if (read.flag("--resume")) training.continueFromCheckpoint = true;
    if (read.flag("--fresh")) training.continueFromCheckpoint = false;
    if (const std::string* text = read.value("--matcher")) {
        if (!parseMatcher(*text, sparse.matcher)) return read.refuse("unknown matcher '" + *text + "'");
    }
    if (const std::string* text = read.value("--camera-model")) sparse.cameraModel = *text;
    read.decimal("--fisheye-fov", ingest.fisheyeFieldOfView);
    read.decimal("--hide-below", ingest.fisheyeMaskBelow);
    read.decimal("--crop-bottom", ingest.fisheyeCropBottom);
    read.decimal("--trim-edges", ingest.fisheyeEdgeMargin);
    read.decimal("--crop-edges", ingest.fisheyeCropEdges);
    return true;
}

}  // namespace vexa

#include "project/project_settings.h"

#include <algorithm>
#include <array>

#include "base/json_fields.h"
#include "base/json_lookup.h"

namespace vexa {

namespace {

using nlohmann::json;

// Tolerant reads: a missing or unusable value keeps the field as it is.
struct LookupReader {
    bool operator()(const json& j, const char* key, bool value) const { return readJsonBool(j, key, value); }
    int32_t operator()(const json& j, const char* key, int32_t value) const { return readJsonInt(j, key, value); }
    uint64_t operator()(const json& j, const char* key, uint64_t value) const { return readJsonUint64(j, key, value); }
    float operator()(const json& j, const char* key, float value) const { return readJsonFloat(j, key, value); }
    double operator()(const json& j, const char* key, double value) const { return readJsonDouble(j, key, value); }
    std::string operator()(const json& j, const char* key, const std::string& value) const {
        return readJsonString(j, key, value);
    }
    std::vector<std::string> operator()(const json& j, const char* key, const std::vector<std::string>& value) const {
        return readJsonStringList(j, key, value);
    }
};

const JsonField<IngestSettings> kIngestFields[] = {
    {"targetFrameCount", &IngestSettings::targetFrameCount},
    {"maxDimension", &IngestSettings::maxDimension},
    {"blurRejection", &IngestSettings::blurRejection},
    {"blurThreshold", &IngestSettings::blurThreshold},
    {"jpegQuality", &IngestSettings::jpegQuality},
    {"viewsPerFrame", &IngestSettings::viewsPerFrame},
    {"fieldOfView", &IngestSettings::fieldOfView},
    {"viewResolution", &IngestSettings::viewResolution},
    {"includePoles", &IngestSettings::includePoles},
    {"pitchOffset", &IngestSettings::pitchOffset},
    {"fisheyeFieldOfView", &IngestSettings::fisheyeFieldOfView},
    {"fisheyeMaskBelow", &IngestSettings::fisheyeMaskBelow},
    {"fisheyeCropBottom", &IngestSettings::fisheyeCropBottom},
    {"fisheyeEdgeMargin", &IngestSettings::fisheyeEdgeMargin},
    {"fisheyeCropEdges", &IngestSettings::fisheyeCropEdges},
};

// An unknown matcher name keeps the matcher.
const CustomJsonField<SparseSettings> kMatcherField = {
    [](const SparseSettings& s) { return json(matcherName(s.matcher)); },
    [](const json& j, const char* key, SparseSettings& s) {
        parseMatcher(readJsonString(j, key, matcherName(s.matcher)), s.matcher);
    },
};

// A missing or unknown mapper name gives the incremental mapper.
const CustomJsonField<SparseSettings> kMapperField = {
    [](const SparseSettings& s) { return json(mapperName(s.mapper)); },
    [](const json& j, const char* key, SparseSettings& s) {
        MapperKind mapper = MapperKind::Incremental;
        parseMapper(readJsonString(j, key, ""), mapper);
        s.mapper = mapper;
    },
};

const JsonField<SparseSettings> kSparseFields[] = {
    {"matcher", kMatcherField},
    {"cameraModel", &SparseSettings::cameraModel},
    {"singleCamera", &SparseSettings::singleCamera},
    {"maxImageSize", &SparseSettings::maxImageSize},
    {"maxFeatures", &SparseSettings::maxFeatures},
    {"useGPU", &SparseSettings::useGPU},
    {"gpuMatching", &SparseSettings::gpuMatching},
    {"mapper", kMapperField},
    {"sequentialOverlap", &SparseSettings::sequentialOverlap},
    {"vocabTreePath", &SparseSettings::vocabTreePath},
};

// A missing key gives gs::kUnnamedTechnique; an unknown name keeps the technique.
const CustomJsonField<TrainingSettings> kTechniqueField = {
    [](const TrainingSettings& s) { return json(gs::techniqueKey(s.technique)); },
    [](const json& j, const char* key, TrainingSettings& s) {
        gs::parseTechnique(readJsonString(j, key, gs::techniqueKey(gs::kUnnamedTechnique)), s.technique);
    },
};

// Missing or unreadable gives black; a shorter list sets only its components.
const CustomJsonField<TrainingSettings> kBackgroundField = {
    [](const TrainingSettings& s) {
        return json::array({static_cast<double>(s.background[0]), static_cast<double>(s.background[1]),
                            static_cast<double>(s.background[2])});
    },
    [](const json& j, const char* key, TrainingSettings& s) {
        const std::vector<float> background = readJsonFloatList(j, key, {0.0f, 0.0f, 0.0f});
        std::copy_n(background.begin(), std::min<size_t>(background.size(), 3), s.background);
    },
};

const JsonField<TrainingSettings> kTrainingFields[] = {
    {"technique", kTechniqueField},
    {"iterations", &TrainingSettings::iterations},
    {"shDegree", &TrainingSettings::shDegree},
    {"numDownscales", &TrainingSettings::numDownscales},
    {"ssimWeight", &TrainingSettings::ssimWeight},
    {"refineEvery", &TrainingSettings::refineEvery},
    {"evalMode", &TrainingSettings::evalMode},
    {"testEvery", &TrainingSettings::testEvery},
    {"exportPLY", &TrainingSettings::exportPLY},
    {"exportSplat", &TrainingSettings::exportSplat},
    {"splatBudget", &TrainingSettings::splatBudget},
    {"trainingResolution", &TrainingSettings::trainingResolution},
    {"background", kBackgroundField},
    {"visualizerEnabled", &TrainingSettings::visualizerEnabled},
    {"continueFromCheckpoint", &TrainingSettings::continueFromCheckpoint},
};

template <class Block>
json blockToJson(const Block& block, std::span<const JsonField<Block>> fields) {
    json out = json::object();
    writeJsonFields(block, fields, out);
    return out;
}

}  // namespace

const char* matcherName(Matcher matcher) {
    switch (matcher) {
    case Matcher::Exhaustive: return "exhaustive";
    case Matcher::VocabTree: return "vocab_tree";
    default: return "sequential";
    }
}

bool parseMatcher(const std::string& text, Matcher& matcher) {
    if (text == "exhaustive") {
        matcher = Matcher::Exhaustive;
    } else if (text == "sequential") {
        matcher = Matcher::Sequential;
    } else if (text == "vocab_tree" || text == "vocabTree" || text == "vocab") {
        matcher = Matcher::VocabTree;
    } else {
        return false;
    }
    return true;
}

const char* mapperName(MapperKind mapper) { return mapper == MapperKind::Global ? "global" : "incremental"; }

bool parseMapper(const std::string& text, MapperKind& mapper) {
    if (text == "global") {
        mapper = MapperKind::Global;
    } else if (text == "incremental") {
        mapper = MapperKind::Incremental;
    } else {
        return false;
    }
    return true;
}

json settingsToJson(const IngestSettings& ingest, const SparseSettings& sparse, const TrainingSettings& training) {
    json out = json::object();
    out["ingest"] = blockToJson<IngestSettings>(ingest, kIngestFields);
    out["sparse"] = blockToJson<SparseSettings>(sparse, kSparseFields);
    out["training"] = blockToJson<TrainingSettings>(training, kTrainingFields);
    return out;
}

void settingsFromJson(const json& document, IngestSettings& ingest, SparseSettings& sparse,
                      TrainingSettings& training) {
    // value() throws the library's type error for a document that is not an
    // object, before any field changes.
    const json ingestBlock = document.value("ingest", json::object());
    const json sparseBlock = document.value("sparse", json::object());
    const json trainingBlock = document.value("training", json::object());
    readJsonFields<IngestSettings>(ingestBlock, kIngestFields, ingest, LookupReader{});
    readJsonFields<SparseSettings>(sparseBlock, kSparseFields, sparse, LookupReader{});
    readJsonFields<TrainingSettings>(trainingBlock, kTrainingFields, training, LookupReader{});
}

}  // namespace vexa

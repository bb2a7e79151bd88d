#include "project/project_settings.h"

#include <algorithm>

#include "base/json_lookup.h"

namespace vexa {

namespace {

using nlohmann::json;

const char* mapperName(MapperKind mapper) { return mapper == MapperKind::Global ? "global" : "incremental"; }

const char* techniqueText(gs::Technique technique) {
    return technique == gs::Technique::MCMC ? "mcmc" : "vanilla";
}

json ingestToJson(const IngestSettings& s) {
    json out = json::object();
    out["targetFrameCount"] = s.targetFrameCount;
    out["maxDimension"] = s.maxDimension;
    out["blurRejection"] = s.blurRejection;
    out["blurThreshold"] = s.blurThreshold;
    out["jpegQuality"] = s.jpegQuality;
    out["viewsPerFrame"] = s.viewsPerFrame;
    out["fieldOfView"] = s.fieldOfView;
    out["viewResolution"] = s.viewResolution;
    out["includePoles"] = s.includePoles;
    out["pitchOffset"] = s.pitchOffset;
    out["fisheyeFieldOfView"] = s.fisheyeFieldOfView;
    out["fisheyeMaskBelow"] = s.fisheyeMaskBelow;
    out["fisheyeCropBottom"] = s.fisheyeCropBottom;
    out["fisheyeEdgeMargin"] = s.fisheyeEdgeMargin;
    out["fisheyeCropEdges"] = s.fisheyeCropEdges;
    return out;
}

json sparseToJson(const SparseSettings& s) {
    json out = json::object();
    out["matcher"] = matcherName(s.matcher);
    out["cameraModel"] = s.cameraModel;
    out["singleCamera"] = s.singleCamera;
    out["maxImageSize"] = s.maxImageSize;
    out["maxFeatures"] = s.maxFeatures;
    out["useGPU"] = s.useGPU;
    out["gpuMatching"] = s.gpuMatching;
    out["mapper"] = mapperName(s.mapper);
    out["sequentialOverlap"] = s.sequentialOverlap;
    out["vocabTreePath"] = s.vocabTreePath;
    return out;
}

json trainingToJson(const TrainingSettings& s) {
    json out = json::object();
    out["technique"] = techniqueText(s.technique);
    out["iterations"] = s.iterations;
    out["shDegree"] = s.shDegree;
    out["numDownscales"] = s.numDownscales;
    out["ssimWeight"] = static_cast<double>(s.ssimWeight);
    out["refineEvery"] = s.refineEvery;
    out["evalMode"] = s.evalMode;
    out["testEvery"] = s.testEvery;
    out["exportPLY"] = s.exportPLY;
    out["exportSplat"] = s.exportSplat;
    out["splatBudget"] = s.splatBudget;
    out["trainingResolution"] = s.trainingResolution;
    out["background"] = json::array({static_cast<double>(s.background[0]), static_cast<double>(s.background[1]),
                                     static_cast<double>(s.background[2])});
    out["visualizerEnabled"] = s.visualizerEnabled;
    out["continueFromCheckpoint"] = s.continueFromCheckpoint;
    return out;
}

void ingestFromJson(const json& j, IngestSettings& s) {
    s.targetFrameCount = readJsonInt(j, "targetFrameCount", s.targetFrameCount);
    s.maxDimension = readJsonInt(j, "maxDimension", s.maxDimension);
    s.blurRejection = readJsonBool(j, "blurRejection", s.blurRejection);
    s.blurThreshold = readJsonDouble(j, "blurThreshold", s.blurThreshold);
    s.jpegQuality = readJsonInt(j, "jpegQuality", s.jpegQuality);
    s.viewsPerFrame = readJsonInt(j, "viewsPerFrame", s.viewsPerFrame);
    s.fieldOfView = readJsonDouble(j, "fieldOfView", s.fieldOfView);
    s.viewResolution = readJsonInt(j, "viewResolution", s.viewResolution);
    s.includePoles = readJsonBool(j, "includePoles", s.includePoles);
    s.pitchOffset = readJsonDouble(j, "pitchOffset", s.pitchOffset);
    s.fisheyeFieldOfView = readJsonDouble(j, "fisheyeFieldOfView", s.fisheyeFieldOfView);
    s.fisheyeMaskBelow = readJsonDouble(j, "fisheyeMaskBelow", s.fisheyeMaskBelow);
    s.fisheyeCropBottom = readJsonDouble(j, "fisheyeCropBottom", s.fisheyeCropBottom);
    s.fisheyeEdgeMargin = readJsonDouble(j, "fisheyeEdgeMargin", s.fisheyeEdgeMargin);
    s.fisheyeCropEdges = readJsonDouble(j, "fisheyeCropEdges", s.fisheyeCropEdges);
}

void sparseFromJson(const json& j, SparseSettings& s) {
    parseMatcher(readJsonString(j, "matcher", matcherName(s.matcher)), s.matcher);
    s.cameraModel = readJsonString(j, "cameraModel", s.cameraModel);
    s.singleCamera = readJsonBool(j, "singleCamera", s.singleCamera);
    s.maxImageSize = readJsonInt(j, "maxImageSize", s.maxImageSize);
    s.maxFeatures = readJsonInt(j, "maxFeatures", s.maxFeatures);
    s.useGPU = readJsonBool(j, "useGPU", s.useGPU);
    s.gpuMatching = readJsonBool(j, "gpuMatching", s.gpuMatching);
    s.mapper = readJsonString(j, "mapper", "incremental") == "global" ? MapperKind::Global : MapperKind::Incremental;
    s.sequentialOverlap = readJsonInt(j, "sequentialOverlap", s.sequentialOverlap);
    s.vocabTreePath = readJsonString(j, "vocabTreePath", s.vocabTreePath);
}

void trainingFromJson(const json& j, TrainingSettings& s) {
    // A missing key means MCMC (this system always writes one); an unknown
    // name keeps the technique.
    gs::parseTechnique(readJsonString(j, "technique", "mcmc"), s.technique);
    s.iterations = readJsonInt(j, "iterations", s.iterations);
    s.shDegree = readJsonInt(j, "shDegree", s.shDegree);
    s.numDownscales = readJsonInt(j, "numDownscales", s.numDownscales);
    s.ssimWeight = readJsonFloat(j, "ssimWeight", s.ssimWeight);
    s.refineEvery = readJsonInt(j, "refineEvery", s.refineEvery);
    s.evalMode = readJsonBool(j, "evalMode", s.evalMode);
    s.testEvery = readJsonInt(j, "testEvery", s.testEvery);
    s.exportPLY = readJsonBool(j, "exportPLY", s.exportPLY);
    s.exportSplat = readJsonBool(j, "exportSplat", s.exportSplat);
    s.splatBudget = readJsonUint64(j, "splatBudget", s.splatBudget);
    s.trainingResolution = readJsonInt(j, "trainingResolution", s.trainingResolution);
    // Missing or unreadable gives black; a shorter list sets only its components.
    const std::vector<float> background = readJsonFloatList(j, "background", {0.0f, 0.0f, 0.0f});
    std::copy_n(background.begin(), std::min<size_t>(background.size(), 3), s.background);
    s.visualizerEnabled = readJsonBool(j, "visualizerEnabled", s.visualizerEnabled);
    s.continueFromCheckpoint = readJsonBool(j, "continueFromCheckpoint", s.continueFromCheckpoint);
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

json settingsToJson(const IngestSettings& ingest, const SparseSettings& sparse, const TrainingSettings& training) {
    json out = json::object();
    out["ingest"] = ingestToJson(ingest);
    out["sparse"] = sparseToJson(sparse);
    out["training"] = trainingToJson(training);
    return out;
}

void settingsFromJson(const json& document, IngestSettings& ingest, SparseSettings& sparse,
                      TrainingSettings& training) {
    // value() throws the library's type error for a document that is not an
    // object, before any field changes.
    const json ingestBlock = document.value("ingest", json::object());
    const json sparseBlock = document.value("sparse", json::object());
    const json trainingBlock = document.value("training", json::object());
    ingestFromJson(ingestBlock, ingest);
    sparseFromJson(sparseBlock, sparse);
    trainingFromJson(trainingBlock, training);
}

}  // namespace vexa

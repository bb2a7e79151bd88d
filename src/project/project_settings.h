// The three settings blocks every project and batch item carries, the small
// enumerations stored in them, and their JSON object form.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "train/technique.h"
#include "train/trainer_options.h"

namespace vexa {

class JsonFields;

// Which image pairs COLMAP compares.
enum class Matcher : int {
    Exhaustive = 0,
    Sequential = 1,
    VocabTree = 2,
};

// Which COLMAP mapper solves the cameras.
enum class MapperKind : int {
    Incremental = 0,
    Global = 1,
};

// How frames are made from the inputs.
struct IngestSettings {
    int32_t targetFrameCount = 200;
    int32_t maxDimension = 1920;  // below 1 = native size
    bool blurRejection = true;
    double blurThreshold = 0.55;  // fraction of the median focus score
    int32_t jpegQuality = 2;      // q-scale: lower is better
    int32_t viewsPerFrame = 6;
    double fieldOfView = 90.0;
    int32_t viewResolution = 1400;
    bool includePoles = false;
    double pitchOffset = 0.0;
    double fisheyeFieldOfView = 190.0;
    double fisheyeMaskBelow = 0.0;   // degrees below the horizon; 0 = off
    double fisheyeCropBottom = 0.0;  // fraction; 0 = off
    double fisheyeEdgeMargin = 0.0;  // fraction of the lens rim; 0 = off
    double fisheyeCropEdges = 0.0;   // fraction; 0 = off
};

// How COLMAP solves the cameras.
struct SparseSettings {
    Matcher matcher = Matcher::Sequential;
    std::string cameraModel = "OPENCV";
    bool singleCamera = true;
    int32_t maxImageSize = 2400;
    int32_t maxFeatures = 8192;
    bool useGPU = false;
    bool gpuMatching = true;
    MapperKind mapper = MapperKind::Incremental;
    int32_t sequentialOverlap = 15;
    std::string vocabTreePath;
};

// How the splats are trained; the options the trainer also has start at its
// defaults.
struct TrainingSettings {
    gs::Technique technique = gs::kDefaultTechnique;
    int32_t iterations = gs::kTrainerDefaults.iterations;
    int32_t shDegree = gs::kTrainerDefaults.shDegree;
    int32_t numDownscales = gs::kTrainerDefaults.numDownscales;
    float ssimWeight = gs::kTrainerDefaults.ssimWeight;
    int32_t refineEvery = gs::kTrainerDefaults.refineEvery;
    bool evalMode = true;
    int32_t testEvery = 8;
    bool exportPLY = true;
    bool exportSplat = false;
    uint64_t splatBudget = gs::kTrainerDefaults.splatBudget;  // 0 = automatic
    int32_t trainingResolution = 0;                           // 0 = native
    float background[3] = {0.0f, 0.0f, 0.0f};
    bool visualizerEnabled = true;
    bool continueFromCheckpoint = false;
};

// "exhaustive", "vocab_tree", or "sequential" for every other value.
const char* matcherName(Matcher matcher);
// Accepts "exhaustive", "sequential", "vocab_tree", "vocabTree" and "vocab";
// on any other text returns false and leaves `matcher` unchanged.
bool parseMatcher(const std::string& text, Matcher& matcher);

// "global", or "incremental" for every other value.
const char* mapperName(MapperKind mapper);
// Accepts "incremental" and "global"; on any other text returns false and
// leaves `mapper` unchanged.
bool parseMapper(const std::string& text, MapperKind& mapper);

// {"ingest": {...}, "sparse": {...}, "training": {...}} with every field.
nlohmann::json settingsToJson(const IngestSettings& ingest, const SparseSettings& sparse,
                              const TrainingSettings& training);
// Fills the blocks from such an object, keeping each field's value where the
// document has no usable one (except technique, mapper and background).
// Throws the JSON library's type error when `document` is not an object.
void settingsFromJson(const nlohmann::json& document, IngestSettings& ingest, SparseSettings& sparse,
                      TrainingSettings& training);
// Refuses, with a sentence naming the file (`fields`) and the field, a block
// that is not an object or a settings field of the wrong type or outside the
// limits of setting_limits.h. Absent fields and unknown keys pass. `parent`
// comes before the field names ("items[2]"); empty for a whole document,
// which must be an object.
void checkSettingsJson(const nlohmann::json& document, const JsonFields& fields, const std::string& parent);

// The trainer's options for a run with these settings.
gs::TrainerOptions trainerOptions(const TrainingSettings& training);

}  // namespace vexa

/*
 * Converts the three settings blocks to and from JSON, driven by one field table for each block.
 * Writing, tolerant reading and strict checking share these tables, so a new row takes part in all
 * three. checkSettingsJson reports bad values through JsonFields and changes no settings, while
 * settingsFromJson falls back to existing or default values instead. Fields whose JSON form
 * differs from their member type carry their own writer, reader and checker functions.
 */
#include "project/project_settings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "base/json_fields.h"
#include "base/json_lookup.h"
#include "base/json_strict.h"
#include "project/camera_settings.h"
#include "project/setting_limits.h"

namespace vexa {

namespace {

using nlohmann::json;

// Tolerant reads: a missing or unusable value keeps the field as it is.
struct LookupReader {
    // The field's own type selects the overload, and `value` is the fallback. A new field type in
    // the tables needs an overload here and a fitting branch in FieldCheck::check.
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

// The key strings are the stored format and also the lookup keys into the tables of
// setting_limits.cpp. Renaming one affects existing documents and detaches the field from its
// limit.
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
        // The current matcher's name is the fallback, so a missing key parses back to the same
        // value. The result of parseMatcher can be ignored because it leaves the matcher alone on
        // failure.
        parseMatcher(readJsonString(j, key, matcherName(s.matcher)), s.matcher);
    },
    [](const json& value) -> const char* {
        // A scratch target: the checker only needs to know whether the name parses.
        Matcher matcher = Matcher::Sequential;
        if (value.is_string() && parseMatcher(value.get<std::string>(), matcher)) return nullptr;
        return "must be \"exhaustive\", \"sequential\" or \"vocab_tree\"";
    },
};

// A missing or unknown mapper name gives the incremental mapper.
const CustomJsonField<SparseSettings> kMapperField = {
    [](const SparseSettings& s) { return json(mapperName(s.mapper)); },
    [](const json& j, const char* key, SparseSettings& s) {
        MapperKind mapper = MapperKind::Incremental;
        // Parsing goes into a fresh local rather than `s.mapper`, so a mapper set earlier does not
        // survive an unknown name, unlike the matcher above.
        parseMapper(readJsonString(j, key, ""), mapper);
        s.mapper = mapper;
    },
    [](const json& value) -> const char* {
        MapperKind mapper = MapperKind::Incremental;
        if (value.is_string() && parseMapper(value.get<std::string>(), mapper)) return nullptr;
        return "must be \"incremental\" or \"global\"";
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
    [](const json& value) -> const char* {
        gs::Technique technique = gs::kDefaultTechnique;
        if (value.is_string() && gs::parseTechnique(value.get<std::string>(), technique)) return nullptr;
        return "must be \"vanilla\" or \"mcmc\"";
    },
};

// Missing or unreadable gives black; a shorter list sets only its components.
const CustomJsonField<TrainingSettings> kBackgroundField = {
    [](const TrainingSettings& s) {
        // Widening a float exposes its rounding: 0.1f is stored as 0.10000000149011612, which
        // reads back as the same float.
        return json::array({static_cast<double>(s.background[0]), static_cast<double>(s.background[1]),
                            static_cast<double>(s.background[2])});
    },
    [](const json& j, const char* key, TrainingSettings& s) {
        const std::vector<float> background = readJsonFloatList(j, key, {0.0f, 0.0f, 0.0f});
        // The bound of 3 protects the fixed array from longer lists, whose extra values are
        // ignored. A list of just 0.5 sets the first component and leaves the other two as they
        // were.
        std::copy_n(background.begin(), std::min<size_t>(background.size(), 3), s.background);
    },
    [](const json& value) -> const char* {
        // Relies on the background row in kDecimalLimits, as the pointer is dereferenced directly;
        // keep that row while this checker exists.
        const DecimalLimit& limit = *decimalLimitOfField("training", "background");
        bool valid = value.is_array() && value.size() == 3;
        // `valid` is tested before each index, so elements are read only from an array of exactly
        // three, and the first bad one ends the loop.
        for (size_t i = 0; valid && i < 3; ++i)
            valid = value[i].is_number() && withinLimit(limit, value[i].get<double>());
        return valid ? nullptr : limit.rule;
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

// Declared without a body on purpose of use with data member pointers only; any other type fails
// to compile.
template <class Member>
struct MemberValue;
// Recovers the field type from a pointer to member, so `int32_t IngestSettings::*` yields int32_t,
// which selects the branch in FieldCheck::check.
template <class Value, class Block>
struct MemberValue<Value Block::*> {
    using type = Value;
};

// The whole number `value` holds; false when it holds none. `beyond` is -1 or
// 1 for a whole number below or above every long long.
bool wholeNumber(const json& value, long long& number, int& beyond) {
    beyond = 0;
    // Must come before the general integer test, which is also true for unsigned values; a number
    // above INT64_MAX would otherwise be converted to long long and lose its value.
    if (value.is_number_unsigned()) {
        const uint64_t n = value.get<uint64_t>();
        if (n > static_cast<uint64_t>(INT64_MAX)) beyond = 1;
        number = beyond ? INT64_MAX : static_cast<long long>(n);
        return true;
    }
    if (value.is_number_integer()) {
        number = value.get<long long>();
        return true;
    }
    if (!value.is_number_float()) return false;
    const double n = value.get<double>();
    // Accepts floats without a fractional part, so 200.0 and 2e3 count as whole while 2.5 and
    // infinity do not.
    if (!std::isfinite(n) || std::trunc(n) != n) return false;
    // 2^63 is the first double above every long long.
    if (n >= 9223372036854775808.0 || n < -9223372036854775808.0) beyond = n > 0 ? 1 : -1;
    // The cast runs only when `beyond` is 0, because converting a double outside the range of long
    // long is undefined. Otherwise the nearest end of the range stands in.
    number = beyond > 0 ? INT64_MAX : beyond < 0 ? INT64_MIN : static_cast<long long>(n);
    return true;
}

// Refuses a settings member of the wrong type or outside its limit.
class FieldCheck {
public:
    // `fields`, `block` and `key` are borrowed, not copied, so the object must not outlive them;
    // checkBlock uses it as a temporary within one expression.
    FieldCheck(const JsonFields& fields, const char* block, const char* key, std::string field)
        : fields(fields), block(block), key(key), field(std::move(field)) {}

    template <class Value>
    void check(const json& value) const {
        // bool must be handled before the integral branch, since it is an integral type as well
        // and would otherwise be checked as a number.
        if constexpr (std::is_same_v<Value, bool>) {
            if (!value.is_boolean()) fields.wrongType(field, "true or false", value);
        } else if constexpr (std::is_same_v<Value, std::string>) {
            if (!value.is_string()) fields.wrongType(field, "text", value);
        } else if constexpr (std::is_same_v<Value, std::vector<std::string>>) {
            const bool texts = value.is_array() &&
                               std::all_of(value.begin(), value.end(), [](const json& v) { return v.is_string(); });
            if (!texts) fields.wrongType(field, "a list of texts", value);
        } else if constexpr (std::is_integral_v<Value>) {
            // The top of the field's type, capped so that it fits a long long: 2147483647 for
            // int32_t, and INT64_MAX rather than the full unsigned range for uint64_t.
            constexpr auto high = std::min<unsigned long long>(std::numeric_limits<Value>::max(), INT64_MAX);
            whole(value, std::numeric_limits<Value>::min(), static_cast<long long>(high));
        } else {
            decimal(value, std::numeric_limits<Value>::max());
        }
    }

private:
    void whole(const json& value, long long low, long long high) const {
        long long number = 0;
        int beyond = 0;
        if (!wholeNumber(value, number, beyond)) {
            // Separates two mistakes: 2.5 is told that it must be whole, while text or a list is
            // reported as the wrong type.
            if (value.is_number()) fields.refuse(field, "must be a whole number");
            fields.wrongType(field, "a whole number", value);
        }
        // A row in the limits table replaces the type's range entirely; `low` and `high` decide
        // only for a field without one.
        if (const SettingLimit* limit = limitOfField(block, key)) {
            // Needed because `number` has been clamped. A splatBudget of 10000000000000000000
            // arrives as INT64_MAX, which equals that row's high end, so withinLimit would accept
            // it and limitRule would not choose the `above` text.
            if (beyond > 0 && limit->above) fields.refuse(field, limit->above);
            // Covers numbers below every long long, and too-large ones whose row has no `above`,
            // as well as ordinary range failures.
            if (beyond != 0 || !withinLimit(*limit, number)) fields.refuse(field, limitRule(*limit, number));
        } else if (beyond != 0 || number < low || number > high) {
            fields.refuse(field, "is out of range");
        }
    }

    void decimal(const json& value, double largest) const {
        if (!value.is_number()) fields.wrongType(field, "a number", value);
        const double number = value.get<double>();
        if (const DecimalLimit* limit = decimalLimitOfField(block, key)) {
            if (!withinLimit(*limit, number)) fields.refuse(field, limit->rule);
        } else if (!(std::fabs(number) <= largest)) {
            fields.refuse(field, "is out of range");
        }
    }

    const JsonFields& fields;
    const char* block;
    const char* key;
    std::string field;
};

// Walks the table rather than the document, so problems are looked for in table order and keys
// without a row are never examined. An absent block or key passes, which lets documents hold just
// some of the settings.
template <class Block>
void checkBlock(const json& document, const char* block, std::span<const JsonField<Block>> table,
                const JsonFields& fields, const std::string& parent) {
    const auto found = document.find(block);
    if (found == document.end()) return;
    const std::string blockField = fieldIn(parent, block);
    const json& object = fields.object(*found, blockField);
    for (const JsonField<Block>& entry : table) {
        const auto it = object.find(entry.key);
        if (it == object.end()) continue;
        const std::string field = fieldIn(blockField, entry.key);
        std::visit(
            [&](const auto& member) {
                using Member = std::decay_t<decltype(member)>;
                // The choice must be made at compile time: a custom field has no MemberValue type,
                // and a plain member pointer has no `check` function.
                if constexpr (std::is_same_v<Member, CustomJsonField<Block>>) {
                    if (const char* rule = member.check(*it)) fields.refuse(field, rule);
                } else {
                    FieldCheck(fields, block, entry.key, field).check<typename MemberValue<Member>::type>(*it);
                }
            },
            entry.member);
    }
}

// The sparse block's camera model, text by now, names a COLMAP model.
void checkCameraModel(const json& document, const JsonFields& fields, const std::string& parent) {
    // Needs the sparse block to have passed checkBlock already. That step establishes that the
    // block is an object and the model is text, which the lookups and the string conversion here
    // take for granted.
    const auto block = document.find("sparse");
    if (block == document.end()) return;
    const auto value = block->find("cameraModel");
    // Receives the parsed name and is then dropped; storing the model's own spelling is left to
    // settingsFromJson.
    std::string model;
    if (value != block->end() && !parseCameraModel(value->get<std::string>(), model))
        fields.refuse(fieldIn(fieldIn(parent, "sparse"), "cameraModel"), cameraModelRule());
}

// Starts from an empty object rather than null, so the result is an object whatever the table
// holds.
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

// Names are compared exactly, letter case included. "vocabTree" and "vocab" are understood on
// reading, but matcherName writes "vocab_tree", so saving again normalises them.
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
    // The block type is spelled out because a template cannot deduce a span's element type from a
    // plain array; naming it lets the table convert.
    out["ingest"] = blockToJson<IngestSettings>(ingest, kIngestFields);
    out["sparse"] = blockToJson<SparseSettings>(sparse, kSparseFields);
    out["training"] = blockToJson<TrainingSettings>(training, kTrainingFields);
    return out;
}

void checkSettingsJson(const json& document, const JsonFields& fields, const std::string& parent) {
    checkBlock<IngestSettings>(document, "ingest", kIngestFields, fields, parent);
    checkBlock<SparseSettings>(document, "sparse", kSparseFields, fields, parent);
    // Has to follow the sparse checkBlock, which vouches for the types that checkCameraModel uses.
    checkCameraModel(document, fields, parent);
    checkBlock<TrainingSettings>(document, "training", kTrainingFields, fields, parent);
}

void settingsFromJson(const json& document, IngestSettings& ingest, SparseSettings& sparse,
                      TrainingSettings& training) {
    // value() throws the library's type error for a document that is not an
    // object, before any field changes.
    const json ingestBlock = document.value("ingest", json::object());
    // An absent block becomes an empty object and still goes through its table. A document without
    // "training" therefore resets the technique and background by their missing-key rules, while
    // its ordinary fields keep their values.
    const json sparseBlock = document.value("sparse", json::object());
    const json trainingBlock = document.value("training", json::object());
    readJsonFields<IngestSettings>(ingestBlock, kIngestFields, ingest, LookupReader{});
    // Saved before the read overwrites it, because the name can only be judged afterwards. If the
    // settings hold "OPENCV" and the document names an unknown model, this copy brings "OPENCV"
    // back.
    const std::string model = sparse.cameraModel;
    readJsonFields<SparseSettings>(sparseBlock, kSparseFields, sparse, LookupReader{});
    // A camera model in any letter case is kept as COLMAP's own name; an unknown one keeps the model.
    if (!parseCameraModel(sparse.cameraModel, sparse.cameraModel)) sparse.cameraModel = model;
    readJsonFields<TrainingSettings>(trainingBlock, kTrainingFields, training, LookupReader{});
}

}  // namespace vexa

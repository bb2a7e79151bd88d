/*
 * Turns the text values and flags of a command line into project settings, refusing what does not
 * parse or breaks a limit. An OptionReader looks options up and writes the caller's error string;
 * its numeric readers return true for an absent option and leave the field alone, so calls chain
 * with && and stop at the first refusal. checkOptions sends the same arguments through
 * applyOptions into a throwaway Project, so both follow one set of rules. The last two functions
 * look only at which options are present and hold them against the inputs or a COLMAP dataset.
 */
#include "cli/cli_options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "project/camera_settings.h"
#include "project/input_kind.h"
#include "project/project.h"
#include "project/setting_limits.h"
#include "base/tool_search.h"
#include "gs/vk_context.h"

namespace vexa {

namespace {

// The whole word is one number: no blanks, no trailing letters, no overflow.
bool readWholeNumber(const std::string& text, long long& number) {
    // strtoll skips leading blanks by itself, so " 7" would pass the end test below. The cast
    // matters because isspace is undefined for a negative char.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return false;
    char* end = nullptr;
    // strtoll reports overflow only through errno and does not reset it on success, so a leftover
    // ERANGE would refuse a good number.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // The end pointer must reach the full size: "12k" stops after two of three characters and is
    // refused, and so is a word with a NUL byte inside.
    if (errno == ERANGE || end != text.c_str() + text.size()) return false;
    number = value;
    return true;
}

// Follows the pattern of readWholeNumber, but needs no errno: strtod turns "1e999" into infinity,
// which isfinite refuses together with a typed "inf" or "nan".
bool readDecimal(const std::string& text, double& number) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return false;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(value)) return false;
    number = value;
    return true;
}

// Holds references to the arguments and the error string, so both must outlive the reader.
class OptionReader {
public:
    OptionReader(const Arguments& args, std::string& error) : args(args), error(error) {}

    // nullptr means the option was not given; an option given with an empty word yields a pointer
    // to an empty string. The pointer reaches into args.values.
    const std::string* value(const char* option) const {
        const auto it = args.values.find(option);
        return it == args.values.end() ? nullptr : &it->second;
    }
    bool flag(const char* option) const { return args.flags.count(option) != 0; }

    // A whole number within the option's limit.
    template <typename Field>
    bool integer(const char* option, Field& field) {
        // An absent option is a success that leaves the field as it was, which keeps the project's
        // stored value.
        const std::string* text = value(option);
        if (!text) return true;
        long long number = 0;
        if (!readWholeNumber(*text, number))
            return refuse(std::string(option) + " takes a whole number, not '" + *text + "'");
        // The limit is tested on the long long, before the cast to the field's narrower type, so a
        // number above the limit is refused instead of wrapped. An option with no limit entry
        // skips this test.
        if (const SettingLimit* limit = limitOfOption(option); limit && !withinLimit(*limit, number))
            return refuse(std::string(option) + " " + limitRule(*limit, number));
        field = static_cast<Field>(number);
        return true;
    }

    // A finite number within the option's limit.
    bool decimal(const char* option, double& field) {
        const std::string* text = value(option);
        if (!text) return true;
        double number = 0;
        if (!readDecimal(*text, number)) return refuse(std::string(option) + " takes a number, not '" + *text + "'");
        if (const DecimalLimit* limit = decimalLimitOfOption(option); limit && !withinLimit(*limit, number))
            return refuse(std::string(option) + " " + limit->rule);
        // Written only after both tests, so a refused value leaves the field untouched.
        field = number;
        return true;
    }

    // Returns false in every case, so a caller can store the message and fail in one return
    // statement.
    bool refuse(const std::string& message) {
        error = message;
        return false;
    }

private:
    const Arguments& args;
    std::string& error;
};

bool applyTrainingOptions(OptionReader& read, TrainingSettings& training) {
    if (const std::string* text = read.value("--technique")) {
        if (!gs::parseTechnique(*text, training.technique))
            return read.refuse("unknown technique '" + *text + "' (vanilla or mcmc)");
    }
    // The && chain fixes the order: with a bad --budget and a bad --sh, only --budget is reported,
    // and --iterations has already been written.
    return read.integer("--iterations", training.iterations) && read.integer("--budget", training.splatBudget) &&
           read.integer("--resolution", training.trainingResolution) && read.integer("--sh", training.shDegree) &&
           read.integer("--downscales", training.numDownscales);
}

}  // namespace

bool applyOptions(const Arguments& args, Project& project, std::string& error) {
    OptionReader read(args, error);
    IngestSettings& ingest = project.ingest;
    SparseSettings& sparse = project.sparse;
    if (!applyTrainingOptions(read, project.training)) return false;
    if (!read.integer("--frames", ingest.targetFrameCount)) return false;
    if (!read.integer("--max-dimension", ingest.maxDimension)) return false;
    TrainingSettings& training = project.training;
    // Each flag moves its setting one way only. Leaving out --splat does not switch the export
    // off; it keeps what the project already says.
    if (read.flag("--splat")) training.exportSplat = true;
    if (read.flag("--no-eval")) training.evalMode = false;
    if (read.flag("--gpu-sift")) sparse.useGPU = true;
    if (read.flag("--cpu-matching")) sparse.gpuMatching = false;
    if (const std::string* text = read.value("--mapper")) {
        if (!parseMapper(*text, sparse.mapper)) return read.refuse("--mapper takes incremental or global");
    }
    // Tested before either flag is applied; otherwise --fresh, which is applied second, would
    // silently win over --resume.
    if (read.flag("--resume") && read.flag("--fresh"))
        return read.refuse("--resume continues the checkpoint and --fresh starts over: give one of them, not both");
    if (read.flag("--resume")) training.continueFromCheckpoint = true;
    if (read.flag("--fresh")) training.continueFromCheckpoint = false;
    if (const std::string* text = read.value("--matcher")) {
        if (!parseMatcher(*text, sparse.matcher)) return read.refuse("unknown matcher '" + *text + "'");
    }
    if (const std::string* text = read.value("--camera-model")) {
        if (!parseCameraModel(*text, sparse.cameraModel)) return read.refuse("--camera-model " + cameraModelRule());
    }
    return read.decimal("--fisheye-fov", ingest.fisheyeFieldOfView) &&
           read.decimal("--hide-below", ingest.fisheyeMaskBelow) &&
           read.decimal("--crop-bottom", ingest.fisheyeCropBottom) &&
           read.decimal("--trim-edges", ingest.fisheyeEdgeMargin) &&
           read.decimal("--crop-edges", ingest.fisheyeCropEdges);
}

bool checkOptions(const Arguments& args, std::string& error) {
    // Receives the settings and is then dropped, so a refused command line leaves no half-applied
    // project behind.
    Project scratch;
    if (!applyOptions(args, scratch, error)) return false;
    OptionReader read(args, error);
    // An empty shell variable must not move the project beside the media.
    if (const std::string* text = read.value("--out"); text && text->empty())
        return read.refuse("--out takes a folder, not an empty word");
    if (const std::string* text = read.value("--kind")) {
        // The parser needs somewhere to write; the parsed kind itself is not used here.
        InputKind kind = InputKind::Images;
        if (!parseInputKind(*text, kind)) return read.refuse("--kind takes images, video, video360 or dualfisheye");
    }
    if (const std::string* text = read.value("--from")) {
        if (*text != "frames" && *text != "sparse" && *text != "train")
            return read.refuse("--from takes frames, sparse or train.");
    }
    if (const std::string* text = read.value("--device")) {
        if (!gs::parseDeviceNumber(*text))
            return read.refuse("--device takes a device number from `devices`, not '" + *text + "'");
    }
    if (const std::string* text = read.value("--colmap")) {
        // An empty path in the result is how checkColmapPath says that it found no program.
        if (checkColmapPath(*text, "command line").path.empty())
            return read.refuse("--colmap names no COLMAP program: " + *text);
    }
    return true;
}

namespace {

// True as soon as one input has one of the kinds, so a mix of photos and one video still accepts
// --frames. An empty input list gives false.
bool anyOfKind(const std::vector<InputSource>& inputs, std::initializer_list<InputKind> kinds) {
    for (const InputSource& input : inputs)
        for (const InputKind kind : kinds)
            if (input.kind == kind) return true;
    return false;
}

}  // namespace

bool checkOptionsApply(const Arguments& args, const std::vector<InputSource>& inputs, std::string& error) {
    if (args.values.count("--frames") &&
        !anyOfKind(inputs, {InputKind::Video, InputKind::Video360, InputKind::DualFisheye})) {
        error =
            "--frames sets how many frames a video gives, and there is no video among the inputs here (photos "
            "are all taken)";
        return false;
    }
    // The options are tried in this order and the first misplaced one is reported. Presence alone
    // decides, so even a value equal to the default is refused.
    for (const char* option : {"--fisheye-fov", "--hide-below", "--trim-edges"}) {
        if (args.values.count(option) && !anyOfKind(inputs, {InputKind::DualFisheye})) {
            error = std::string(option) +
                    " applies to the lenses of a dual-fisheye video, and there is none among the inputs here";
            return false;
        }
    }
    return true;
}

bool checkOptionsApplyToDataset(const Arguments& args, std::string& error) {
    // Only the first option found is named: with both --kind and --mapper given, the message
    // speaks of --kind, and --mapper comes up on the next try.
    for (const char* option : {"--kind", "--max-dimension", "--mapper", "--matcher", "--camera-model"}) {
        if (args.values.count(option)) {
            error = std::string(option) +
                    " applies to making frames and solving cameras, and a COLMAP dataset brings its own. Leave out " +
                    option + ".";
            return false;
        }
    }
    return true;
}

}  // namespace vexa

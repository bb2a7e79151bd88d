/*
 * Describes a project by loading its settings and then probing its output files one after another.
 * projectInfo() lets a failed load throw, but adds the keys of each output only when that output
 * is found, so a missing key means absent or unknown. The quality figures come from the training
 * log: addHeldOutQuality() picks the line and addNumberAfter() parses each number in it. Nothing
 * is kept between calls.
 */
#include "cli/project_summary.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <optional>
#include <sstream>

#include "base/regular_file.h"
#include "pipeline/training_log.h"
#include "project/project.h"
#include "project/project_layout.h"
#include "project/project_progress.h"
#include "scene/ply.h"
#include "train/checkpoint.h"

namespace vexa {

namespace {

// Reads the number right after the first `marker` in `line`, when there is
// one; a figure that is no finite number, or runs on into other characters,
// stays unknown.
void addNumberAfter(const std::string& line, const char* marker, const char* key, nlohmann::json& info) {
    const size_t at = line.find(marker);
    if (at == std::string::npos) return;
    const char* start = line.c_str() + at + std::char_traits<char>::length(marker);
    const char* end = line.c_str() + line.size();
    double value = 0;
    const auto [next, error] = std::from_chars(start, end, value);
    // The number must end at the line's end, a space or a comma: "27.5, " gives 27.5, while
    // "27.5dB" is ignored.
    if (error != std::errc() || (next != end && *next != ' ' && *next != ',')) return;
    // from_chars also accepts "nan" and "inf", which JSON cannot express.
    if (std::isfinite(value)) info[key] = value;
}

}  // namespace

// Follows symbolic links, so a link whose target is gone counts as absent.
bool pathExists(const std::string& path) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    return !ec && status.type() != std::filesystem::file_type::not_found &&
           status.type() != std::filesystem::file_type::none;
}

void addHeldOutQuality(const std::string& trainingLog, nlohmann::json& info) {
    std::string text;
    if (readRegularFileEnd(trainingLog, kTrainingLogTailBytes, text) != FileRead::Ok) return;
    std::istringstream in(text);
    std::string line;
    std::optional<std::string> last;
    // Each match replaces the one before, leaving the newest. The text may begin in the middle of
    // a line; such a fragment matches only if it starts with "held-out" itself.
    while (std::getline(in, line))
        if (line.compare(0, 8, "held-out") == 0) last = line;
    if (!last || last->size() <= 4) return;
    addNumberAfter(*last, "PSNR ", "psnr", info);
    addNumberAfter(*last, "SSIM ", "ssim", info);
}

nlohmann::json projectInfo(const std::string& folder) {
    Project project = Project::load(folder);
    project.path = folder;
    // Needs the path set above, since progress is detected from the project's folder.
    const ProjectProgress progress = detectProgress(project);

    nlohmann::json info = nlohmann::json::object();
    info["project"] = folder;
    info["name"] = project.name;
    info["frames"] = progress.frames;
    info["has_reconstruction"] = progress.hasReconstruction;
    info["registered_images"] = progress.registeredImages;
    info["iterations"] = project.training.iterations;
    info["technique"] = gs::techniqueKey(project.training.technique);

    nlohmann::json inputs = nlohmann::json::array();
    for (const InputSource& input : project.inputs)
        inputs.push_back({{"path", input.path}, {"kind", inputKindLabel(input.kind)}});
    if (!inputs.empty()) info["inputs"] = std::move(inputs);
    if (!project.externalDataset.empty()) info["external_dataset"] = project.externalDataset;

    const std::string ply = plyPath(folder);
    if (pathExists(ply)) {
        info["ply"] = ply;
        uint64_t vertices = 0;
        bool isSplat = false;
        // The file is listed even when its header cannot be read; only the count is then missing.
        if (gs::plyInfo(ply, vertices, isSplat)) info["splats"] = vertices;
    }
    const std::string splat = splatPath(folder);
    if (pathExists(splat)) info["splat"] = splat;

    const std::string checkpoint = checkpointPath(folder);
    if (const auto header = gs::peekCheckpoint(checkpoint)) {
        info["checkpoint"] = checkpoint;
        // A negative step is reported as 0, because casting -1 to uint64_t would give
        // 18446744073709551615.
        info["checkpoint_step"] = static_cast<uint64_t>(header->step < 0 ? 0 : header->step);
        // The technique stored in the checkpoint, which can differ from the project's current
        // "technique" above.
        info["checkpoint_technique"] = gs::techniqueKey(static_cast<gs::Technique>(header->technique));
    }

    const std::string log = trainingLogPath(folder);
    if (pathExists(log)) {
        info["training_log"] = log;
        addHeldOutQuality(log, info);
    }
    return info;
}

}  // namespace vexa

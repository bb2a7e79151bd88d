// A project: one folder holding project.json (inputs and settings), the
// extracted frames, the COLMAP workspace and the outputs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "project/input_kind.h"
#include "project/project_settings.h"

namespace vexa {

// Exact intrinsics of the frames, when the frame stage knows them.
struct KnownIntrinsics {
    double fx = 0;
    double fy = 0;
    double cx = 0;
    double cy = 0;
    std::string model;  // COLMAP camera model; "PINHOLE" when loaded
};

// Frames that share one COLMAP camera.
struct CameraGroup {
    std::string name;
    std::vector<std::string> images;
    std::string cameraModel;
    std::string cameraParams;  // COLMAP's comma-separated text
    bool usesFisheyeMask = false;
};

struct Project {
    std::string name;
    std::vector<InputSource> inputs;
    IngestSettings ingest;
    SparseSettings sparse;
    TrainingSettings training;
    std::string createdAt;        // UTC, "%Y-%m-%dT%H:%M:%SZ"
    std::string externalDataset;  // a reconstruction made elsewhere; empty for ordinary projects
    std::optional<KnownIntrinsics> knownIntrinsics;
    std::vector<CameraGroup> groups;
    int32_t lensSize = 0;  // side of square dual-fisheye lens images
    std::string path;      // the project folder; not stored in project.json

    // A new project folder for `inputs`, next to `source` (or the first input)
    // unless `parentFolder` is given, with settings chosen by the input kinds;
    // saved before it returns. Inputs in a project are refused first.
    static Project create(const std::vector<InputSource>& inputs, const std::string& parentFolder,
                          const std::string& source);
    // A new project that trains on the COLMAP reconstruction in `datasetFolder`
    // where it lies; saved before it returns.
    static Project createForDataset(const std::string& datasetFolder, const std::string& parentFolder);
    // Reads folder/project.json.
    static Project load(const std::string& folder);
    // Replaces path/project.json through a temporary file; throws when any
    // step fails, leaving the previous file in place.
    void save() const;
    // The text save() writes; throws the sentence save() would for a name
    // project.json cannot hold.
    std::string jsonText() const;

    bool hasDualFisheye() const;
};

// Throws, naming both, when an input is a VexaGrove project folder or lies
// inside one (its own project's included).
void requireInputsOutsideProjects(const std::vector<InputSource>& inputs);

// parent/base, or parent/base_2, base_3, ... : the first that does not exist.
std::string uniquePath(const std::string& parent, const std::string& base);

}  // namespace vexa

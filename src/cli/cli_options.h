// Training, frame and camera options of a command line onto a project.
#pragma once

#include <string>

#include "cli/cli_arguments.h"
#include "project/input_kind.h"

namespace vexa {

struct Project;

// Writes every option present in `args` into the project's settings, in a
// fixed order. False with `error` set at the first refused value (a word no
// parser knows, a number with anything else in it, or a number outside the
// range the trainer and the frame extractor work with); the options before
// it stay applied in memory.
bool applyOptions(const Arguments& args, Project& project, std::string& error);

// Every option value of a project command, before anything is made: the
// settings options as applyOptions reads them, then --out, --kind, --from,
// --device and --colmap. False with `error` set at the first refused value.
bool checkOptions(const Arguments& args, std::string& error);

// False with `error` set, saying why, when an option is given that none of
// `inputs` uses: --frames without a video, --fisheye-fov, --hide-below or
// --trim-edges without a dual-fisheye video.
bool checkOptionsApply(const Arguments& args, const std::vector<InputSource>& inputs, std::string& error);

// False with `error` set when an option of making frames or solving cameras
// (--kind, --max-dimension, --mapper, --matcher, --camera-model) is given for
// a COLMAP dataset, which brings both of its own.
bool checkOptionsApplyToDataset(const Arguments& args, std::string& error);

}  // namespace vexa

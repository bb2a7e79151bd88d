// Runs an opened project to the end with progress lines, then prints its
// result and gives the exit code.
#pragma once

#include <nlohmann/json.hpp>

#include "pipeline/stage.h"

namespace vexa {

class Engine;
class Pipeline;
struct Project;
struct TrainStatus;

// Runs the Pipeline's open project from `first` to `last`, printing a
// progress line every 5 s (unless quiet). A cancel signal (cli_signals.h)
// cancels the run. Returns 0 (the scene.ply path or, with `json`, the
// result record on standard output), 1 on failure or 130 when cancelled.
int drive(Pipeline& pipeline, Engine& engine, Stage first, Stage last, bool json);

// The --json record of a finished run of `project`.
nlohmann::json runResult(const Project& project, const TrainStatus& status);

// "  train: step 120/7000, 5000 splats, 12.3 ms/step, loss 0.123456" or
// "  train: <message>".
std::string trainProgressLine(const TrainStatus& status);

}  // namespace vexa

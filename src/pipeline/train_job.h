// The records exchanged between the Pipeline and the Engine: what one
// training run is asked to do, and how far the current or last run has come.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/time_left.h"
#include "scene/dataset.h"
#include "train/trainer.h"
#include "train/trainer_options.h"

namespace vexa {

// One training run as the Pipeline hands it to the Engine. An empty path
// means that output is not wanted.
struct TrainJob {
    std::string datasetDir;
    gs::DatasetOptions dataset{1600, true, 8};
    gs::TrainerOptions trainer;
    std::string plyPath;
    std::string splatPath;
    std::string trainingLogPath;
    std::string checkpointPath;
    // The project folder: once its project.json is gone, nothing is exported.
    std::string projectFolder;
    std::string resumeFrom;
    bool evaluate = true;
    std::string sceneName;
};

enum class TrainState : int {
    Idle = 0,
    Loading = 1,
    Training = 2,
    Paused = 3,
    Evaluating = 4,
    Exporting = 5,
    Done = 6,
    Failed = 7,
    Stopped = 8,
};

// "Idle" … "Stopped"; "" for any other value.
const char* trainStateName(TrainState state);
// Loading to Exporting.
bool isBusyState(TrainState state);

// A PSNR as the system shows it: two decimals, rounded ("19.98") from the
// figure the training log records.
std::string psnrText(float psnr);
// Digits in groups of three separated by ",": "1,234,567".
std::string formatThousands(int64_t n);
// formatThousands(n) + " splat" or " splats" as the count asks.
std::string formatSplats(uint64_t n);

struct LossPoint {
    int32_t step = 0;
    float loss = 0;
};

// The live status of the current or last training run.
struct TrainStatus {
    TrainState state = TrainState::Idle;
    gs::Technique technique = gs::kUnnamedTechnique;
    int32_t step = 0;
    int32_t totalSteps = 0;
    uint64_t splats = 0;
    double msPerStep = 0;
    double elapsedSeconds = 0;
    float loss = 0;
    float psnr = 0;
    bool hasLoss = false;
    int32_t shDegree = 0;
    int32_t level = 0;
    std::string message;
    std::vector<LossPoint> lossHistory;
    std::optional<gs::EvalResult> eval;
    std::vector<std::string> heldOutViews;  // the names of the views `eval` scores
    std::string outputPath;
    std::string splatPath;  // the .splat file this run wrote; empty when none
    int32_t startStep = 0;
    // The run stopped and exported nothing: the output folder keeps what it
    // held before, and the trainer's splats are in no file.
    bool discarded = false;
    // The time the run has left as its estimate shows it; nothing before it
    // has timed its steps.
    std::optional<double> secondsLeft;
};

}  // namespace vexa

// The block of text a finished training run appends to training.log, and
// the runs read back from it.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/train_job.h"

namespace vexa {

// The names of the held-out views, separated by ", ".
std::string heldOutList(const TrainStatus& status);

// The block for a run that ended with `status`, dated `localTime`, on the
// device described by `device`; ends with an empty line.
std::string trainingLogBlock(const TrainJob& job, const TrainStatus& status, const std::string& device,
                             const std::tm& localTime);

// Appends the block to job.trainingLogPath; nothing when the path is empty.
// Throws, saying why, when the path names no regular file of the project's
// own (a link, a FIFO), which is left alone, or one that cannot be written.
void appendTrainingLogBlock(const TrainJob& job, const TrainStatus& status, const std::string& device);

// How much of the end of a training log is read back: the log only grows,
// and one block takes about 400 bytes.
inline constexpr uint64_t kTrainingLogTailBytes = 16u << 20;

// One run as its block records it.
struct LoggedRun {
    TrainState result = TrainState::Done;  // Done or Stopped
    gs::Technique technique = gs::kUnnamedTechnique;
    int32_t step = 0;
    int32_t iterations = 0;
    int32_t startStep = 0;
    uint64_t splats = 0;
    double seconds = 0;
    double msPerStep = 0;
    std::optional<gs::EvalResult> eval;
    std::string scene;  // the scene file the run wrote; empty when it wrote none
};

// The runs of a training log's text, oldest first. A block without a
// readable result, steps or splats line is no run; a figure of another line
// that does not read is left out (a damaged held-out line gives no evaluation).
std::vector<LoggedRun> parseTrainingLog(const std::string& text);

// The run whose files the output folder holds: the last one that ended Done
// or wrote a scene. A stopped run that exported nothing left the files of an
// earlier run in place.
std::optional<LoggedRun> keptRun(const std::vector<LoggedRun>& runs);

// The kept run of the training log at `path`, looked for in the file's last
// kTrainingLogTailBytes; nothing when there is none or the file cannot be
// read as a regular file.
std::optional<LoggedRun> readKeptRun(const std::string& path);

// The run as the status of a finished run: its state, figures and scene.
TrainStatus loggedStatus(const LoggedRun& run);

}  // namespace vexa

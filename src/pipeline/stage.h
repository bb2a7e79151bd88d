// The three stages of a project and the status record of one stage.
#pragma once

#include <cstdint>
#include <string>

namespace vexa {

enum class Stage : int32_t {
    Frames = 0,
    Sparse = 1,
    Train = 2,
};

inline constexpr int kStageCount = 3;

// "Prepare frames", "Sparse reconstruction", "Train Gaussians"; "" otherwise.
const char* stageName(Stage stage);
// True for Frames, Sparse and Train.
bool isStage(int stage);

enum class StageState : int32_t {
    NotRun = 0,  // nothing on disk yet, or made obsolete
    Running = 1,
    Done = 2,
    Failed = 3,    // the last run failed or was cancelled
    Skipped = 4,   // the project trains on a reconstruction made elsewhere
    Outdated = 5,  // done, but a stage it depends on ran again since
};

struct StageStatus {
    StageState state = StageState::NotRun;
    std::string message;
    float progress = -1.0f;  // 0..1; -1 when no fraction is known
};

}  // namespace vexa

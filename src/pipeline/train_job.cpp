#include "pipeline/train_job.h"

namespace vexa {

const char* trainStateName(TrainState state) {
    switch (state) {
    case TrainState::Idle: return "Idle";
    case TrainState::Loading: return "Loading";
    case TrainState::Training: return "Training";
    case TrainState::Paused: return "Paused";
    case TrainState::Evaluating: return "Evaluating";
    case TrainState::Exporting: return "Exporting";
    case TrainState::Done: return "Done";
    case TrainState::Failed: return "Failed";
    case TrainState::Stopped: return "Stopped";
    }
    return "";
}

bool isBusyState(TrainState state) {
    const int value = static_cast<int>(state);
    return value >= static_cast<int>(TrainState::Loading) && value <= static_cast<int>(TrainState::Exporting);
}

}  // namespace vexa

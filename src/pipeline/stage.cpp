/*
 * Names the stages for display and tells whether a plain integer, such as 2 but not 3, is one.
 */
#include "pipeline/stage.h"

namespace vexa {

const char* stageName(Stage stage) {
    switch (stage) {
    case Stage::Frames: return "Prepare frames";
    case Stage::Sparse: return "Sparse reconstruction";
    case Stage::Train: return "Train Gaussians";
    }
    return "";
}

bool isStage(int stage) { return stage >= 0 && stage < kStageCount; }

}  // namespace vexa

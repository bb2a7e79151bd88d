#include "project/project_settings.h"

namespace vexa {

gs::TrainerOptions trainerOptions(const TrainingSettings& training) {
    // Every option the project does not set keeps the trainer's default.
    gs::TrainerOptions options;
    options.technique = training.technique;
    options.iterations = training.iterations;
    options.shDegree = training.shDegree;
    options.numDownscales = training.numDownscales;
    options.ssimWeight = training.ssimWeight;
    options.refineEvery = training.refineEvery;
    for (int i = 0; i < 3; ++i) options.background[i] = training.background[i];
    options.splatBudget = training.splatBudget;
    return options;
}

}  // namespace vexa

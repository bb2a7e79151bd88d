#include "project/project_settings.h"

namespace vexa {

gs::TrainerOptions trainerOptions(const TrainingSettings& training) {
    gs::TrainerOptions options;
    options.technique = training.technique;
    options.iterations = training.iterations;
    options.shDegree = training.shDegree;
    options.numDownscales = training.numDownscales;
    options.ssimWeight = training.ssimWeight;
    options.refineEvery = training.refineEvery;
    for (int i = 0; i < 3; ++i) options.background[i] = training.background[i];
    options.splatBudget = training.splatBudget;

    options.shInterval = 1000;
    options.downscaleInterval = 0;
    options.seed = 0;
    options.mcmcStartCap = 150000;
    options.mcmcGrowUntil = 0.7f;
    options.mcmcRelocateUntil = 0.85f;
    options.noiseFactor = 40000.0f;
    options.opacityReg = 0.01f;
    options.scaleReg = 0.01f;
    options.mcmcMeansLr = 2e-4f;
    options.mcmcMeansLrFinal = 2e-6f;
    options.mcmcOpacityLr = 0.01f;
    options.densifyFrom = 500;
    options.densifyUntil = 0;
    options.opacityResetInterval = 3000;
    options.gradThreshold = 2e-4f;
    options.percentDense = 0.01f;
    options.largeSplatFraction = 0.1f;
    options.minOpacity = 0.005f;
    options.initialOpacity = 0.1f;
    options.meansLr = 1.6e-4f;
    options.meansLrFinal = 1.6e-6f;
    options.opacityLr = 0.05f;
    options.scalesLr = 0.005f;
    options.quatsLr = 0.001f;
    options.shDcLr = 0.0025f;
    options.shRestLrDivisor = 20.0f;
    return options;
}

}  // namespace vexa

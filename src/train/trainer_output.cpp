// Looking at and keeping the result: evaluation, previews, exports, checkpoints.
#include "gs/recorder.h"
#include "gs/renderer.h"
#include "gs/transfer.h"
#include "scene/ply.h"
#include "scene/splat_file.h"
#include "train/trainer.h"

namespace vexa::gs {

EvalResult Trainer::evaluate() {
    EvalResult result;
    if (dataset.heldOut.empty()) return result;
    const int d = currentShDegree();
    const auto n = static_cast<uint32_t>(model.count);
    double l1 = 0, psnrSum = 0, ssim = 0;
    for (const auto& view : dataset.heldOut) {
        renderer->setGroundTruth(view->image);
        const uint32_t pairs = renderer->project(*recorder, model, n, view->camera, d);
        renderer->rasterize(*recorder, model, n, view->camera, pairs, options.background);
        renderer->loss(*recorder, view->camera);
        recorder->submitAndWait();
        const LossMeans means = renderer->lossMeans(view->camera);
        l1 += means.l1;
        psnrSum += psnr(means);
        ssim += means.ssim;
    }
    const double views = static_cast<double>(dataset.heldOut.size());
    result.l1 = static_cast<float>(l1 / views);
    result.psnr = static_cast<float>(psnrSum / views);
    result.ssim = static_cast<float>(ssim / views);
    result.views = static_cast<int32_t>(dataset.heldOut.size());
    return result;
}

const uint8_t* Trainer::renderPreview(const Camera& camera) {
    if (!previewRenderer) previewRenderer = std::make_unique<Renderer>(ctx, registry, false);
    previewRenderer->reserve(model.capacity, static_cast<size_t>(camera.width) * static_cast<size_t>(camera.height),
                             (camera.width + 15) / 16, (camera.height + 15) / 16);
    const auto n = static_cast<uint32_t>(model.count);
    const uint32_t pairs = previewRenderer->project(*recorder, model, n, camera, currentShDegree());
    previewRenderer->rasterize(*recorder, model, n, camera, pairs, options.background);
    previewRenderer->toRGBA8(*recorder, camera);
    recorder->submitAndWait();
    return previewRenderer->rgbaPixels();
}

HostSplats Trainer::snapshot() {
    HostSplats splats;
    model.download(*transfer, splats, nullptr, model.count);
    splats.shDegree = options.shDegree;
    return splats;
}

void Trainer::exportPly(const std::string& path) {
    writePly(
        path, snapshot(),
        std::string("VexaGrove ") + techniqueName(options.technique) + " iteration " + std::to_string(currentStep));
}

void Trainer::exportSplat(const std::string& path) { writeSplat(path, snapshot()); }

void Trainer::saveCheckpoint(const std::string& path) {
    HostSplats splats;
    AdamMoments moments;
    model.download(*transfer, splats, &moments, model.count);
    CheckpointHeader header;
    header.technique = static_cast<int32_t>(options.technique);
    header.step = currentStep;
    header.iterations = options.iterations;
    header.shDegree = options.shDegree;
    header.numDownscales = std::max(0, options.numDownscales);
    header.downscaleInterval = options.downscaleInterval;
    header.budget = budget;
    header.mcmcStart = mcmcStart;
    header.rng = rng;
    header.seed = options.seed;
    header.sceneScale = sceneScale;
    vexa::gs::saveCheckpoint(path, header, splats, moments);
}

}  // namespace vexa::gs

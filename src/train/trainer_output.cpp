// Looking at and keeping the result: evaluation, previews, exports, checkpoints.
#include <algorithm>

#include "gs/projection.h"
#include "gs/recorder.h"
#include "gs/renderer.h"
#include "gs/transfer.h"
#include "scene/ply.h"
#include "scene/splat_file.h"
#include "train/far_shell.h"
#include "train/refinement.h"
#include "train/trainer.h"

namespace vexa::gs {

// Reads the trained model back out: quality figures, preview pixels, per-splat view weights, scene
// files and checkpoints. Rendering records its passes into the shared recorder and reads results
// only after submitAndWait. Evaluation and the weight passes borrow the training renderer and
// replace its ground truth image, while previews have a renderer of their own. The model stays in
// the dataset's frame: scene files and snapshots move a host copy to the world's, whereas a
// checkpoint keeps the dataset's frame and records it.
EvalResult Trainer::evaluate() {
    EvalResult result;
    // Without held-out views the result stays all zero with views at 0, which also keeps the
    // divisions by the view count below from dividing by zero.
    if (dataset.heldOut.empty()) return result;
    const int d = currentShDegree();
    const auto n = static_cast<uint32_t>(model.count);
    // Held-out views draw from the near plane a viewer of the scene file
    // uses (in its units) where that lies before the training views' own, so
    // that the figure counts what other viewers show.
    const DepthRange trainingRange = renderer->depthRange;
    const auto unit = static_cast<float>(dataset.frame.unit);
    renderer->depthRange.nearZ = std::min(trainingRange.nearZ, kNearPlane / unit);
    double l1 = 0, psnrSum = 0, ssim = 0;
    for (const auto& view : dataset.heldOut) {
        renderer->setGroundTruth(view->image);
        const uint32_t pairs = renderer->project(*recorder, model, n, view->camera, d);
        renderer->rasterize(*recorder, model, n, view->camera, pairs, options.background);
        renderer->loss(*recorder, view->camera);
        recorder->submitAndWait();
        const LossMeans means = renderer->lossMeans(view->camera);
        l1 += means.l1;
        // PSNR is taken per view and then averaged, which differs from the PSNR of the averaged
        // error.
        psnrSum += psnr(means);
        ssim += means.ssim;
    }
    // The renderer is shared with training, so its own depth range has to come back before the
    // next step draws.
    renderer->depthRange = trainingRange;
    const double views = static_cast<double>(dataset.heldOut.size());
    result.l1 = static_cast<float>(l1 / views);
    result.psnr = static_cast<float>(psnrSum / views);
    result.ssim = static_cast<float>(ssim / views);
    result.views = static_cast<int32_t>(dataset.heldOut.size());
    return result;
}

const uint8_t* Trainer::renderPreview(const Camera& worldCamera, DepthRange worldRange) {
    const Camera camera = cameraInFrame(worldCamera, dataset.frame);
    const auto unit = static_cast<float>(dataset.frame.unit);
    // Dividing by the unit turns world lengths into the dataset's: with a unit of 2, a far depth
    // of 10 becomes 5.
    const DepthRange range{worldRange.nearZ / unit, worldRange.farZ / unit};
    // Built on the first preview, and again after refine drops it when the model's capacity has to
    // grow.
    if (!previewRenderer) previewRenderer = std::make_unique<Renderer>(ctx, registry, false);
    previewRenderer->depthRange = range;
    // Sized for the capacity rather than the count. The last two arguments round up to whole
    // 16-pixel blocks: 1920 x 1080 gives 120 x 68.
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
    HostSplats splats = trainedSplats();
    moveSplats(splats, nullptr, dataset.frame, WorldFrame{});
    return splats;
}

HostSplats Trainer::trainedSplats() {
    HostSplats splats;
    model.download(*transfer, splats, nullptr, model.count);
    // The degree is the run's full one, not the degree training has reached so far.
    splats.shDegree = options.shDegree;
    return splats;
}

std::vector<float> Trainer::viewWeights() {
    std::vector<const TrainingView*> views;
    for (const auto* group : {&dataset.train, &dataset.heldOut})
        for (const auto& view : *group) views.push_back(view.get());
    return weightsOver(views);
}

std::vector<float> Trainer::trainingViewWeights() {
    std::vector<const TrainingView*> views;
    for (const auto& view : dataset.train) views.push_back(view.get());
    return weightsOver(views);
}

// Entry i of the result, of splats and of outside all mean the model's splat i, so splats must be
// in the model's order and must be given whenever outside is. Drawing uses the renderer's current
// depth range.
std::vector<float> Trainer::weightsOver(const std::vector<const TrainingView*>& views, const HostSplats* splats,
                                        std::vector<float>* outside) {
    const auto n = static_cast<uint32_t>(model.count);
    std::vector<float> weights(n, 0.0f), color(3 * static_cast<size_t>(n));
    if (outside) outside->assign(n, 0.0f);
    if (n == 0) return weights;
    const int d = currentShDegree();
    // A white background lights every pixel a splat is seen through.
    const float white[3] = {1, 1, 1};
    ImageRGB dark;
    for (const TrainingView* view : views) {
        const Camera& camera = view->camera;
        dark.width = camera.width;
        dark.height = camera.height;
        dark.pixels.assign(3 * static_cast<size_t>(camera.width) * static_cast<size_t>(camera.height), 0);
        // Against a black image every lit value has the same L1 gradient,
        // 1 / (3 w h), so a splat's colour gradient sums its weights.
        renderer->setGroundTruth(dark);
        const uint32_t pairs = renderer->project(*recorder, model, n, camera, d);
        renderer->rasterize(*recorder, model, n, camera, pairs, white);
        renderer->l1RasterBackward(*recorder, camera, n, white);
        recorder->submitAndWait();
        transfer->download(renderer->dColor, color.data(), 12ull * n);
        const float pixels = static_cast<float>(camera.width) * static_cast<float>(camera.height);
        for (size_t i = 0; i < n; ++i) {
            // Each channel holds the weight sum divided by 3 w h, so adding the three and
            // multiplying by w h restores it. In a 100 x 50 image a sum of 30 gives 0.002 per
            // channel, 0.006 together, and 0.006 x 5000 = 30.
            const float drawn = (color[3 * i] + color[3 * i + 1] + color[3 * i + 2]) * pixels;
            weights[i] += drawn;
            if (outside && !centredWithin(camera, &splats->means[3 * i], kViewerCullShare)) (*outside)[i] += drawn;
        }
    }
    return weights;
}

HostSplats Trainer::exportedSplats() {
    HostSplats splats = trainedSplats();
    // Runs before the move to the world, because the centre and the far distance are in the
    // dataset's frame. Only the host copy loses splats; the model keeps them.
    const uint64_t left = leaveOutUnseenFar(splats, viewWeights(), dataset.center, farDistance(), kSeenWeight);
    if (left > 0)
        logLine("Left out " + std::to_string(left) + " far splat(s) that no view shows: the scene files hold " +
                std::to_string(splats.count) + " of the " + std::to_string(model.count) + " trained splats");
    moveSplats(splats, nullptr, dataset.frame, WorldFrame{});
    return splats;
}

std::string Trainer::sceneComment() const {
    return std::string("VexaGrove ") + techniqueName(options.technique) + " iteration " + std::to_string(currentStep);
}

void Trainer::exportPly(const std::string& path) { writePly(path, exportedSplats(), sceneComment()); }

void Trainer::exportSplat(const std::string& path) { writeSplat(path, exportedSplats()); }

void Trainer::saveCheckpoint(const std::string& path) {
    HostSplats splats;
    AdamMoments moments;
    model.download(*transfer, splats, &moments, model.count);
    CheckpointHeader header;
    header.technique = static_cast<int32_t>(options.technique);
    header.step = currentStep;
    header.iterations = options.iterations;
    header.shDegree = options.shDegree;
    // A negative count means no coarse levels, just as 0 does, so it is stored as 0.
    header.numDownscales = std::max(0, options.numDownscales);
    header.downscaleInterval = options.downscaleInterval;
    header.budget = budget;
    header.mcmcStart = mcmcStart;
    header.rng = rng;
    header.seed = options.seed;
    header.sceneScale = sceneScale;
    header.frameUnit = static_cast<float>(dataset.frame.unit);
    std::copy_n(dataset.frame.origin, 3, header.frameOrigin);
    // The qualified name is needed: inside this method the plain name finds the member function
    // and hides the free one.
    vexa::gs::saveCheckpoint(path, header, splats, moments);
}

}  // namespace vexa::gs

// Refinement between steps: download, repair, densify or relocate and grow,
// upload, clear the gradient statistics.
#include <algorithm>
#include <array>
#include <sstream>

#include "gs/projection.h"
#include "gs/renderer.h"
#include "gs/transfer.h"
#include "train/camera_path.h"
#include "train/densify.h"
#include "train/far_shell.h"
#include "train/mcmc.h"
#include "train/refinement.h"
#include "train/splat_edit.h"
#include "train/trainer.h"

namespace vexa::gs {

uint64_t Trainer::splitDrawingFromOutside(HostSplats& splats, AdamMoments& moments) {
    // Viewers that cull by centre drop what a splat draws into a view from a
    // centre outside it: before the scene is written, such splats split,
    // their halves nearer the views they draw.
    std::vector<const TrainingView*> views;
    for (const auto& view : dataset.train) views.push_back(view.get());
    std::vector<float> outside;
    const std::vector<float> drawn = weightsOver(views, &splats, &outside);
    // A splat around a training camera veils that view from up close, and
    // its halves would veil the views beside it: it stays as it is.
    std::vector<std::array<float, 3>> eyes(views.size());
    for (size_t v = 0; v < views.size(); ++v) cameraCentre(views[v]->camera, eyes[v].data());
    for (size_t i = 0; i < outside.size(); ++i)
        if (outside[i] > kSeenWeight && std::any_of(eyes.begin(), eyes.end(), [&](const auto& eye) {
                return withinSigmas(splats, i, eye.data(), 3.0f);
            }))
            outside[i] = 0.0f;
    makeRoomForHalves(splats, moments, outside, kSeenWeight, drawn, budget);
    return splitInHalves(splats, moments, outside, kSeenWeight, budget, rng);
}

void Trainer::refine(int32_t s, StepResult& result) {
    const bool sight = sightCheckDue(options, s);
    const bool pathCheck = pathCheckDue(options, s);
    if (!refinementDue(options, s) && !sight && !pathCheck) return;
    const bool mcmc = options.technique != Technique::Vanilla;
    const size_t n = model.count;

    HostSplats splats;
    splats.shDegree = 3;
    AdamMoments moments;
    model.download(*transfer, splats, &moments, n);

    const uint64_t repaired = resetDivergedSplats(splats, moments);
    if (repaired > 0) logLine("step " + std::to_string(s) + ": reset " + std::to_string(repaired) + " diverged splats");

    std::vector<float> gradSum, gradHits, maxScreen;
    auto downloadStatistics = [&] {
        gradSum.assign(n, 0.0f);
        gradHits.assign(n, 0.0f);
        maxScreen.assign(n, 0.0f);
        if (n == 0) return;
        transfer->download(model.grad_sum, gradSum.data(), n * 4);
        transfer->download(model.grad_hits, gradHits.data(), n * 4);
        transfer->download(model.max_screen, maxScreen.data(), n * 4);
    };

    // The world-size rules both techniques share: oversized splats, judged
    // by their distance from the cameras' centre.
    const auto sizeRules = [this] {
        DensifyParams params;
        params.largeSplatFraction = options.largeSplatFraction;
        params.sceneScale = sceneScale;
        params.byDistance = true;
        std::copy_n(dataset.center, 3, params.center);
        return params;
    };

    // Splats no training view shows are marked dead: MCMC relocates them,
    // Vanilla's pruning removes them as transparent, or this check itself
    // once Vanilla no longer densifies.
    const uint64_t unseen = sight ? retireUnseen(splats, trainingViewWeights(), kSeenWeight) : 0;
    // Splats on the camera path pass for far content in the views that see
    // them from afar and veil the views taken between the training views.
    const uint64_t onPath = pathCheck ? retireOnPath(splats, pathViews(dataset.train, seenPoints, splats)) : 0;

    std::ostringstream text;
    const auto splitOutsideWhenDue = [&] {
        if (!outsideSplitDue(options, s)) return;
        const uint64_t halved = splitDrawingFromOutside(splats, moments);
        if (halved == 0) return;
        if (text.tellp() > 0) text << "; ";
        text << "split " << halved << " drawing from outside a view -> " << splats.count << " splats";
    };
    if (mcmc) {
        const int32_t growStep = mcmcGrowStep(options);
        const bool relocating = s < mcmcRelocateStep(options);
        // Far content the budget spreads thin grows to cover the sky: it is
        // kept under the oversized limit rather than retired, which would
        // leave the sky empty. This holds after the last relocation too, when
        // the sky's splats would otherwise grow on with nothing to stop them.
        const uint64_t farShrunk =
            limitFarSizes(splats, dataset.center, farDistance(), kFarSizeShare * options.largeSplatFraction);
        if (refinementReshapes(options, s)) {
            downloadStatistics();
            const std::vector<float> weights = samplingWeights(splats, gradSum, gradHits);
            const uint64_t oversized = relocating ? retireOversized(splats, sizeRules()) : 0;
            const uint64_t relocated = relocating ? mcmcRelocate(splats, moments, &weights, rng) : 0;
            if (s <= growStep)
                mcmcAdd(splats, moments, mcmcGrowthTarget(mcmcStart, budget, s, growStep), &weights, rng);
            text << "relocated " << relocated;
            if (oversized > 0 || unseen > 0) text << " (" << oversized << " oversized, " << unseen << " unseen)";
            if (onPath > 0) text << " (" << onPath << " on the camera path)";
            text << ", " << splats.count << " splats";
        } else {
            if (farShrunk > 0) text << "shrank " << farShrunk << " far splats";
            if (onPath > 0) text << (farShrunk > 0 ? "; " : "") << "retired " << onPath << " on the camera path";
        }
        splitOutsideWhenDue();
        model.upload(*transfer, splats, &moments);
    } else {
        const VanillaRefinement due = vanillaRefinement(options, s);
        if (due.densify) {
            downloadStatistics();
            DensifyParams params = sizeRules();
            params.gradThreshold = densifyGradThreshold(options, downscaleLevelAt(s));
            params.percentDense = options.percentDense;
            params.minOpacity = options.minOpacity;
            params.pruneLarge = due.pruneLarge;
            if (s < options.screenRulesUntil) {
                params.largeScreenFraction = options.largeScreenFraction;
                params.splitScreenFraction = options.splitScreenFraction;
            }
            params.cap = budget;
            const DensifyResult r = densifyVanilla(splats, moments, gradSum, gradHits, maxScreen, params, rng);
            text << r.cloned << " cloned, " << r.split << " split, " << r.pruned << " pruned";
            if (unseen > 0) text << " (" << unseen << " unseen)";
            if (onPath > 0) text << " (" << onPath << " on the camera path)";
            text << " -> " << splats.count << " splats";
        }
        const auto part = [&text]() -> std::ostringstream& {
            if (text.tellp() > 0) text << "; ";
            return text;
        };
        if (!due.densify && unseen + onPath > 0) {
            keepSplats(splats, &moments, [&](size_t i) { return !retiredSplat(splats, i); });
            part() << unseen << " unseen";
            if (onPath > 0) text << " and " << onPath << " on the camera path";
            text << " pruned -> " << splats.count << " splats";
        }
        if (s >= options.densifyUntil) {
            // Nothing prunes oversized splats once densifying ends, and a
            // splat left to grow becomes a streak across views that never
            // bounded its length.
            const uint64_t shrunk = shrinkOversized(splats, sizeRules(), kLateSizeShare);
            if (shrunk > 0) part() << "shrank " << shrunk << " oversized splats";
        }
        if (due.resetOpacity) {
            resetOpacity(splats, moments, 2 * options.minOpacity);
            part() << "opacity reset";
        }
        splitOutsideWhenDue();
        if (model.capacity < splats.count) {
            const uint64_t oldCapacity = model.capacity;
            const uint64_t wanted = grownCapacity(oldCapacity, splats.count, budget);
            const std::string failure = growCapacityOrKeep(splats, moments, oldCapacity, wanted,
                                                           [this](uint64_t c) { reserve(static_cast<size_t>(c)); });
            previewRenderer.reset();
            if (!failure.empty()) {
                // Keep training at the capacity that worked; never grow again.
                budget = oldCapacity;
                logLine("warning: step " + std::to_string(s) + ": could not grow to " + std::to_string(wanted) +
                        " splats (" + failure + "); continuing with at most " + std::to_string(oldCapacity));
            }
        }
        model.upload(*transfer, splats, &moments);
    }

    transfer->fill(model.grad_sum, 0);
    transfer->fill(model.grad_hits, 0);
    transfer->fill(model.max_screen, 0);
    result.message = text.str();
}

}  // namespace vexa::gs

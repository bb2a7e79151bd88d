// Continuing a run from a checkpoint.
#include <algorithm>
#include <stdexcept>

#include "gs/projection.h"
#include "gs/renderer.h"
#include "gs/transfer.h"
#include "train/trainer.h"

namespace vexa::gs {

namespace {

// A checkpoint of the dataset's own capture has most of its splats where
// its cameras look; one with fewer belongs elsewhere.
constexpr double kLeastInView = 0.5;

// Refuses splats that lie apart from where the dataset's cameras look: a
// checkpoint of another project, of an earlier camera solve, or with a
// damaged frame.
void requireSplatsInView(const HostSplats& splats, const Dataset& dataset, const std::string& path) {
    // Held-out views count as well as training views, so the share is measured over the whole
    // capture.
    std::vector<Camera> cameras;
    for (const auto* group : {&dataset.train, &dataset.heldOut})
        for (const auto& view : *group) cameras.push_back(view->camera);
    // A share of exactly 0.5 passes; 0.49 is refused.
    if (shareInView(splats, cameras, kNearPlane, kFarPlane) < kLeastInView)
        throw std::runtime_error("Cannot resume from " + path +
                                 ": its splats do not lie where the dataset's cameras look, so it belongs to another "
                                 "project or to an earlier camera solve. Train from the start instead.");
}

}  // namespace

// Loads into local splats and moments, and makes its three checks before it changes options,
// budget or the model. A refusal by one of them therefore leaves these as they were.
void Trainer::resume(const std::string& checkpointPath) {
    HostSplats splats;
    AdamMoments moments;
    const CheckpointHeader h = loadCheckpoint(checkpointPath, splats, moments, deviceFit);
    const uint64_t c = splats.count;
    // Read before the upload replaces the model's splats; only the log line at the end uses it.
    const uint64_t startSplats = model.count;
    // Must come before requireSplatsInView, which compares the splats with cameras given in the
    // dataset's frame. The moments move along with the splats they belong to.
    moveSplats(splats, &moments, checkpointFrame(h), dataset.frame);

    // Only Vanilla against the rest is compared: every nonzero technique in the header counts as
    // MCMC.
    const bool checkpointMcmc = h.technique != 0;
    const bool mcmc = options.technique != Technique::Vanilla;
    if (checkpointMcmc != mcmc)
        throw std::runtime_error(std::string("The checkpoint was trained with ") +
                                 techniqueName(static_cast<Technique>(h.technique)) +
                                 "; continue it with the same technique, or train from the start.");
    if (h.step >= options.iterations)
        throw std::runtime_error("The checkpoint is already at step " + std::to_string(h.step) +
                                 ". Set more iterations than that to continue training it.");
    requireSplatsInView(splats, dataset, checkpointPath);

    // An interval of 0 in the header keeps the option already set, while the values below are
    // taken over as they are, the degree clamped to 0..3.
    if (h.downscaleInterval != 0) options.downscaleInterval = h.downscaleInterval;
    options.numDownscales = h.numDownscales;
    options.shDegree = std::clamp(h.shDegree, 0, 3);
    options.seed = h.seed;
    budget = std::max(budget, c);

    const uint64_t capacity = model.capacity;
    uint64_t needed;
    if (mcmc) {
        mcmcStart = std::min(budget, h.mcmcStart);
        needed = c;
    } else {
        // Vanilla gets room to grow by half within the budget, but never less than it holds or
        // already has. With c = 100000, a budget of 120000 and a capacity of 80000, needed is
        // min(120000, 150000) = 120000.
        needed = std::max({std::min(budget, c + c / 2), c, capacity});
    }
    if (capacity < needed) {
        reserve(static_cast<size_t>(needed));
        previewRenderer.reset();
    }
    model.upload(*transfer, splats, &moments);
    transfer->fill(model.grad_sum, 0);
    transfer->fill(model.grad_hits, 0);
    transfer->fill(model.max_screen, 0);
    currentStep = h.step;
    rng = h.rng;
    // An empty time makes step() skip its first measurement, so the time spent loading doesn't
    // enter the average.
    lastStepStart = {};
    if (log)
        log("Continuing from the checkpoint at step " + std::to_string(h.step) + " (" + std::to_string(c) + " splats" +
            (startSplats != c ? ", in place of the " + std::to_string(startSplats) + " made to start with" : "") +
            ") towards " + std::to_string(options.iterations));
}

}  // namespace vexa::gs

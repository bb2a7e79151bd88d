/*
 * Holds the decisions and texts behind the workspace as free functions that work on the values
 * passed in: what the viewport should show, which state a card has, what warnings, progress lines
 * and tooltips say. They touch neither the Engine nor the Pipeline, so the caller gathers the
 * facts and acts on the answer. Several build on each other: the solve's warnings all rest on
 * framesLeftOut, and the remaining time goes through secondsLeft and timeLeftText.
 */
#include "app/workspace/workspace_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/kit/ui_format.h"
#include "capture/pair_lists.h"

namespace vexa {

namespace {

// Used both to build a scene file's key and to recognise it in the current key, so the two cannot
// drift apart.
const std::string kPlyKey = "ply:";

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// Picks an action from the content mode and what exists on disk, then drops it if it is already
// shown. The caller must store the returned key and pass it back next time, or the same request is
// made again on each call.
ViewportRequest decideViewport(const ViewportFacts& facts, const std::string& currentKey) {
    const bool hasPly = !facts.plyPath.empty();
    const bool hasModel = !facts.modelDir.empty();
    const bool discarded = facts.shownKind == SceneKind::Trained && facts.trainedDiscarded;
    // A trained scene still held by the engine is not replaced by a scene file or cleared away. A
    // choice of the reconstruction does replace it.
    const bool keepTrained = facts.shownKind == SceneKind::Trained && !discarded;
    ViewportAction action = ViewportAction::Clear;
    // Mode 1 prefers the reconstruction and falls back to the scene file. Modes 0 and 2 do the
    // reverse. Other modes clear.
    if (facts.contentMode == 1) {
        action = hasModel ? ViewportAction::ShowSparse : hasPly ? ViewportAction::ShowPly : ViewportAction::Clear;
    } else if (facts.contentMode == 0 || facts.contentMode == 2) {
        action = hasPly ? ViewportAction::ShowPly : hasModel ? ViewportAction::ShowSparse : ViewportAction::Clear;
        // A scene file chosen with "View" stays until a chip, a new
        // reconstruction or another workspace empties the key.
        if (facts.contentMode == 2 && startsWith(currentKey, kPlyKey) && !discarded) return {};
    }

    ViewportRequest request;
    switch (action) {
    case ViewportAction::ShowPly:
        if (keepTrained) return {};
        request = {action, kPlyKey + facts.plyPath, facts.plyPath};
        break;
    case ViewportAction::ShowSparse:
        // The generation is part of the key, so a model rebuilt in the same folder, going from 3
        // to 4, counts as new and is loaded again.
        request = {action, "sparse:" + facts.modelDir + ":" + std::to_string(facts.sparseGeneration), facts.modelDir};
        break;
    default:
        if (keepTrained) return {};
        request = {ViewportAction::Clear, "none", ""};
        break;
    }
    if (request.key == currentKey) return {};
    return request;
}

// Edits made for another project are refused and the target is left untouched. Only the three
// settings groups are copied, so whatever else the target holds is not overwritten by the edited
// copy.
bool applyEditedSettings(Project& target, const Project& edited) {
    if (target.path != edited.path) return false;
    target.ingest = edited.ingest;
    target.sparse = edited.sparse;
    target.training = edited.training;
    return true;
}

ui::CardState cardState(StageState state) {
    switch (state) {
    case StageState::Running: return ui::CardState::Running;
    case StageState::Done: return ui::CardState::Done;
    case StageState::Failed: return ui::CardState::Failed;
    case StageState::Skipped: return ui::CardState::Done;
    case StageState::Outdated: return ui::CardState::Warning;
    default: return ui::CardState::Idle;
    }
}

// Relies on the order of the Stage values: only a stage before Train can make a finished training
// out of date.
bool rerunAsksFirst(Stage from, StageState train) { return from < Stage::Train && train == StageState::Done; }

// A busy engine outweighs the stored stage state, which decides only when the engine is not busy.
ui::CardState trainingCardState(StageState stage, TrainState engine) {
    return isBusyState(engine) ? ui::CardState::Running : cardState(stage);
}

// Once the stage has a state of its own, its message is shown. Before that the first input alone
// picks the text, even if others of another kind follow.
std::string ingestSubtitle(const StageStatus& status, const std::vector<InputSource>& inputs) {
    if (status.state != StageState::NotRun) return status.message;
    if (inputs.empty()) return "Import and normalise images";
    switch (inputs.front().kind) {
    case InputKind::Video: return "Sample frames, drop blurry ones";
    case InputKind::DualFisheye: return "Sample both lenses, drop blurry frames";
    case InputKind::Video360: return "Re-project sphere into pinhole views";
    default: return "Import and normalise images";
    }
}

std::string sparseSubtitle(const StageStatus& status, int32_t frameCount) {
    if (status.state != StageState::NotRun) return status.message;
    if (frameCount >= 1) return std::to_string(frameCount) + " frames ready · COLMAP";
    return "COLMAP structure-from-motion";
}

std::optional<double> secondsLeft(const TrainStatus& status) {
    if (!isBusyState(status.state)) return std::nullopt;
    return status.secondsLeft;
}

// 59 gives "59s", 60 gives "1m 00s" and 3725 gives "1h 02m", as seconds are dropped from an hour
// on. NaN and infinity read "0s", while a missing value is a dash.
std::string timeLeftText(std::optional<double> seconds) {
    if (!seconds) return "—";
    // Truncated to whole seconds; a run past its total counts as none left.
    const double clamped = std::isfinite(*seconds) ? std::max(0.0, std::min(*seconds, 2.0e9)) : 0.0;
    // The cap of 2.0e9 lies below the largest 32-bit int, so the cast cannot overflow.
    const int s = int(clamped);
    char text[32];
    if (s > 3599)
        std::snprintf(text, sizeof text, "%dh %02dm", s / 3600, (s / 60) % 60);
    else if (s <= 59)
        std::snprintf(text, sizeof text, "%ds", s);
    else
        std::snprintf(text, sizeof text, "%dm %02ds", s / 60, s % 60);
    return text;
}

std::string batchProgressLine(Stage stage, const StageStatus& status, const TrainStatus& training) {
    const std::string name = stageName(stage);
    if (stage != Stage::Train || !isBusyState(training.state)) return joinStatus(name, status);
    // Busy but neither training nor paused, the engine has no useful step to show, so its own
    // message stands in.
    if (training.state != TrainState::Training && training.state != TrainState::Paused)
        return name + " · " + training.message;
    std::string text =
        name + " · step " + formatThousands(training.step) + " of " + formatThousands(training.totalSteps);
    // A paused run returns before the time left is added.
    if (training.state == TrainState::Paused) return text + " · paused";
    if (const std::optional<double> left = secondsLeft(training)) text += " · " + timeLeftText(left) + " left";
    return text;
}

// Zero means nothing to warn about: counts not yet known, every frame placed, known intrinsics, or
// a share below the limit. The functions below take zero as no warning.
int32_t framesLeftOut(int32_t frameCount, int32_t imageCount, bool knownIntrinsics) {
    if (frameCount <= 0 || imageCount <= 0 || imageCount >= frameCount || knownIntrinsics) return 0;
    const int64_t left = int64_t{frameCount} - imageCount;
    // Compared in 64 bits, as a count times 100 could overflow 32. The limit itself is included:
    // were it 10 percent, 20 of 200 frames left out would give 2000 >= 2000 and be reported.
    return left * 100 >= int64_t{frameCount} * kLeftOutWarnedPercent ? static_cast<int32_t>(left) : 0;
}

// Only a finished solve is turned into a warning. A failed, running or outdated one keeps its own
// look.
ui::CardState solveCardState(StageState state, int32_t frameCount, int32_t imageCount, bool knownIntrinsics) {
    const ui::CardState shown = cardState(state);
    if (state != StageState::Done || framesLeftOut(frameCount, imageCount, knownIntrinsics) == 0) return shown;
    return ui::CardState::Warning;
}

std::string registrationWarning(int32_t frameCount, int32_t imageCount, bool knownIntrinsics) {
    const int32_t left = framesLeftOut(frameCount, imageCount, knownIntrinsics);
    if (left == 0) return "";
    return "Only " + std::to_string(imageCount) + " of " + std::to_string(frameCount) +
           " frames were placed by COLMAP: " + std::to_string(left) +
           " were left out, and the splat will have gaps where their cameras are missing. Run Sparse reconstruction "
           "again (another run often places more), or try another matcher in its settings.";
}

std::optional<Matcher> retryMatcher(Matcher matcher, int32_t frameCount, int32_t imageCount, bool knownIntrinsics) {
    const int32_t left = framesLeftOut(frameCount, imageCount, knownIntrinsics);
    // Another run is proposed only when more than half the frames were left out: of 100, 50 give
    // nothing and 51 do. Doubling in 64 bits avoids both rounding and overflow.
    if (left == 0 || int64_t{left} * 2 <= frameCount) return std::nullopt;
    // matchPlan tells which matcher is really used for this many frames, so a choice that resolves
    // to sequential matching also moves on to exhaustive. Otherwise the same matcher is proposed
    // again.
    const bool sequential = matchPlan(matcher, 0, size_t(frameCount)).matcher == Matcher::Sequential;
    return sequential ? Matcher::Exhaustive : matcher;
}

std::string leftOutNote(int32_t frameCount, int32_t imageCount, bool knownIntrinsics) {
    const int32_t left = framesLeftOut(frameCount, imageCount, knownIntrinsics);
    if (left == 0) return "";
    return std::to_string(left) + " of " + std::to_string(frameCount) +
           " frames were left out of the camera solve: the splat will have gaps where their cameras are missing.";
}

// Outside a busy run secondsLeft gives nothing, so the last entry shows a dash.
StatsEntries trainingStats(const TrainStatus& status) {
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.1f", status.msPerStep);
    // A run's count is rounded while it changes; its final count is shown
    // whole, as the card's line and the viewport show it.
    const std::string splats =
        isBusyState(status.state) ? formatCount(status.splats) : formatThousands(static_cast<int64_t>(status.splats));
    return {{"Iteration", formatThousands(status.step)},
            {"Splats", splats},
            {"ms/step", ms},
            {"Left", timeLeftText(secondsLeft(status))}};
}

// No entries at all until an evaluation exists, so the caller can test for an empty list.
StatsEntries evaluationStats(const TrainStatus& status) {
    if (!status.eval) return {};
    char ssim[32];
    std::snprintf(ssim, sizeof ssim, "%.3f", double(status.eval->ssim));
    return {{"PSNR", psnrText(status.eval->psnr) + " dB"},
            {"SSIM", ssim},
            {"Gaussians", formatThousands(static_cast<int64_t>(status.splats))}};
}

std::string checkpointWarning(int32_t checkpointStep, int32_t checkpointTechnique, int32_t iterations,
                              gs::Technique technique) {
    // Equality is refused too: a checkpoint at step 30,000 with 30,000 iterations leaves nothing
    // to train. This is tested before the technique, so only one warning shows at a time.
    if (checkpointStep >= iterations)
        return "Iterations must be above " + formatThousands(checkpointStep) + " to continue.";
    // Only 0 means Vanilla. Any other stored number counts as the other technique, here as in
    // checkpointTag.
    const bool checkpointVanilla = checkpointTechnique == 0;
    if (checkpointVanilla != (technique == gs::Technique::Vanilla))
        return "The checkpoint was trained with the other technique.";
    return "";
}

std::string checkpointTag(int32_t checkpointStep, int32_t checkpointTechnique) {
    return "step " + formatThousands(checkpointStep) + " · " + (checkpointTechnique == 0 ? "Vanilla" : "MCMC");
}

// The order of the tests matters. With a start of 0, a stored step of 7,000 and a total of 30,000,
// step 0 says nothing is trained, step 5,000 that nothing is exported until 7,000 is passed, and
// step 7,001 that stopping exports. If the total were 7,000 as well, the run could never pass the
// stored step, and the second text says so.
std::string stopTooltip(int32_t step, int32_t startStep, int32_t storedStep, int32_t totalSteps) {
    if (step <= startStep) return "Stop. Nothing is trained yet, so nothing is exported";
    if (storedStep >= totalSteps && storedStep >= step)
        return "Stop. The output folder keeps step " + formatThousands(storedStep) +
               ": stopped, this run exports nothing";
    if (storedStep >= step)
        return "Stop. Until this run passes step " + formatThousands(storedStep) + ", nothing is exported";
    return "Stop and export what's trained so far";
}

// The first fact that holds wins, so a running stage outweighs an existing model and a model
// outweighs a frame count. Without a project, or with none of these facts, the general text is
// used.
std::string emptyViewportMessage(const EmptyViewportFacts& facts) {
    if (facts.hasProject) {
        if (facts.running && facts.runningStage == Stage::Frames) return "Preparing frames…";
        if (facts.running && facts.runningStage == Stage::Sparse) return "COLMAP is reconstructing camera poses…";
        if (facts.engineLoading) return "Loading images…";
        if (facts.hasSparseModel) return "Ready to train.\nThe scene will appear here as it converges.";
        if (facts.frameCount > 0) return "Run the sparse reconstruction next.";
    }
    return "The reconstruction appears here\nonce a stage has run.";
}

bool refreshConsoleCache(std::unordered_map<uint64_t, float>& heights, float& cachedWidth, float wrapWidth,
                         size_t entryCount) {
    // The width is compared with the one last cached, which small changes do not update, so a slow
    // drift still adds up: from 400, 400.3 keeps the heights and 400.6 clears them. The second
    // test bounds the map as log entries come and go: with 100 entries it is emptied once it holds
    // more than 264.
    if (std::fabs(wrapWidth - cachedWidth) <= 0.5f && heights.size() <= 2 * entryCount + 64) return false;
    heights.clear();
    cachedWidth = wrapWidth;
    return true;
}

}  // namespace vexa

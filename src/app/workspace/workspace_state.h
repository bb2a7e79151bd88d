// workspace/: layout, viewport and its camera, sidebar, stage cards, console, scan, camera path.
//
// The workspace's decisions as plain functions of what the Pipeline, the
// Engine and the project's files report: what the viewport shows, the card
// states and texts, the time left of a run and the console's height cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/kit/card_state.h"
#include "pipeline/engine.h"
#include "pipeline/stage.h"
#include "pipeline/train_job.h"
#include "project/input_kind.h"
#include "project/project.h"

namespace vexa {

// What syncViewport found this frame.
struct ViewportFacts {
    int32_t contentMode = 0;  // the Viewport's: 0 automatic, 1 sparse, 2 splats
    std::string plyPath;      // output/scene.ply when it is a regular file, else empty
    std::string modelDir;     // the training dataset's model folder, else empty
    uint64_t sparseGeneration = 0;
    SceneKind shownKind = SceneKind::None;  // what the Engine shows now
    bool trainedDiscarded = false;          // the last run stopped and exported nothing
};

enum class ViewportAction { Keep, ShowPly, ShowSparse, Clear };

struct ViewportRequest {
    ViewportAction action = ViewportAction::Keep;
    std::string key;   // the new content key; empty for Keep
    std::string path;  // PLY file or model folder to post
};

// The request to post to the Engine given the key of what it was last asked
// to show; Keep when that is already it. A scene file the user chose to view
// (a "ply:" key while splats are preferred) is kept, and so is the scene of a
// training run, unless that run exported nothing: then what the output
// folder holds replaces it.
ViewportRequest decideViewport(const ViewportFacts& facts, const std::string& currentKey);

// Copies the three settings blocks of `edited` into `target`, and nothing
// else, when both are the same project folder; false (and nothing copied)
// when the Pipeline holds another project by now.
bool applyEditedSettings(Project& target, const Project& edited);

// The card state of a stage; a skipped stage counts as done.
ui::CardState cardState(StageState state);
// The training card is running whenever the Engine is busy.
ui::CardState trainingCardState(StageState stage, TrainState engine);

std::string ingestSubtitle(const StageStatus& status, const std::vector<InputSource>& inputs);
std::string sparseSubtitle(const StageStatus& status, int32_t frameCount);

// Seconds left of a busy run as its estimate shows them (pipeline/time_left.h),
// or nothing without one.
std::optional<double> secondsLeft(const TrainStatus& status);
// "—", "59s", "1m 00s", "2h 02m".
std::string timeLeftText(std::optional<double> seconds);

// The line under the item a batch builds: the stage at work and how far it
// is; for training, its step of the total and the time it has left.
std::string batchProgressLine(Stage stage, const StageStatus& status, const TrainStatus& training);

// A camera solve that leaves out this share of the frames or more, in
// percent, shows as a warning.
inline constexpr int32_t kLeftOutWarnedPercent = 20;
// The frames a camera solve left out of `frameCount` when they are that
// share or more, else 0. Re-projected 360° views (known intrinsics) leave
// sky and ground out by nature: 0 for them.
int32_t framesLeftOut(int32_t frameCount, int32_t imageCount, bool knownIntrinsics);
// The Sparse reconstruction card's state: Warning for a solve that left
// out that share.
ui::CardState solveCardState(StageState state, int32_t frameCount, int32_t imageCount, bool knownIntrinsics);
// The Sparse reconstruction card's warning about such a solve, naming how
// many were left out and what to try; empty otherwise.
std::string registrationWarning(int32_t frameCount, int32_t imageCount, bool knownIntrinsics);
// The matcher the Sparse reconstruction card's "Solve Again" uses when a
// solve left out most of the frames: every pair where the solve matched
// successors only; nothing when it left out fewer.
std::optional<Matcher> retryMatcher(Matcher matcher, int32_t frameCount, int32_t imageCount, bool knownIntrinsics);
// The Train card's shorter note about it; empty otherwise.
std::string leftOutNote(int32_t frameCount, int32_t imageCount, bool knownIntrinsics);

using StatsEntries = std::vector<std::pair<std::string, std::string>>;
// Iteration, splats (rounded while the run is busy), ms/step and time left
// of the current or last run.
StatsEntries trainingStats(const TrainStatus& status);
// PSNR, SSIM and Gaussians (the whole count) of a run's held-out evaluation;
// empty without one.
StatsEntries evaluationStats(const TrainStatus& status);

// The warning under "Continue from checkpoint"; empty when the checkpoint can
// be continued. Technique 0 is Vanilla, anything else MCMC.
std::string checkpointWarning(int32_t checkpointStep, int32_t checkpointTechnique, int32_t iterations,
                              gs::Technique technique);
// The switch's tag: "step 7,000 · Vanilla".
std::string checkpointTag(int32_t checkpointStep, int32_t checkpointTechnique);

// The Stop button's tooltip for a run at `step` that started at `startStep`,
// of `totalSteps`, with the output folder's checkpoint at `storedStep` (-1 for
// none): a run stopped before its first step, or short of the stored step,
// exports nothing; one that ends at or before that step never passes it.
std::string stopTooltip(int32_t step, int32_t startStep, int32_t storedStep, int32_t totalSteps);

// A run from `from` asks first when it would replace the camera solve of a
// trained result that matches it: the result would then be outdated.
bool rerunAsksFirst(Stage from, StageState train);

// The message of an empty viewport.
struct EmptyViewportFacts {
    bool hasProject = false;
    bool running = false;  // the Pipeline runs a stage
    Stage runningStage = Stage::Frames;
    bool engineLoading = false;  // TrainState::Loading
    bool hasSparseModel = false;
    int32_t frameCount = 0;
};
std::string emptyViewportMessage(const EmptyViewportFacts& facts);

// The console's wrapped-height cache: emptied when the wrap width moved by
// more than half a pixel or it grew well beyond the log. True when emptied.
bool refreshConsoleCache(std::unordered_map<uint64_t, float>& heights, float& cachedWidth, float wrapWidth,
                         size_t entryCount);

}  // namespace vexa

// The "Train Gaussians" card: start, pause, resume and stop a run, its live
// figures, and the switch to continue from the project's checkpoint.
#include <optional>

#include "app/kit/card_parts.h"
#include "app/kit/icons.h"
#include "app/kit/training_panel.h"
#include "app/kit/ui_format.h"
#include "app/kit/ui_theme.h"
#include "app/kit/widgets.h"
#include "app/workspace/workspace_state.h"
#include "app/workspace/workspace_view.h"
#include "pipeline/batch_queue.h"
#include "pipeline/engine.h"
#include "pipeline/pipeline.h"
#include "project/project_layout.h"
#include "train/checkpoint.h"

namespace vexa {

namespace {

using ui::px;

const char* const kContinueHelp =
    "Carry on from output/checkpoint.vexa — the splats and the optimiser state the last run ended with — instead "
    "of starting over from the sparse points. Set Iterations above the step it reached; the technique must match. "
    "Every run leaves a new checkpoint, so a scene can be trained further in several sittings.";

// The checkpoint's header, read at most once a second per path.
std::optional<gs::CheckpointHeader> cachedCheckpoint(CheckpointCache& cache, const std::string& path) {
    const double now = ImGui::GetTime();
    // Another path is read at once; the same path read at 12.0 s is kept until just after 13.0 s.
    // The initial readAt of -10 makes the first call read as well.
    if (path != cache.path || now - cache.readAt > 1.0) {
        cache.path = path;
        // Set before the read, so a missing or unreadable file is also tried only once a second
        // and not in every frame.
        cache.readAt = now;
        try {
            cache.header = gs::peekCheckpoint(path);
        } catch (const std::exception&) {
            // Drops the header of an earlier read, which would otherwise be shown for a file that
            // can no longer be read or for another path.
            cache.header.reset();
        }
    }
    return cache.header;
}

void checkpointSection(CheckpointCache& cache, Project& project, bool& changed) {
    const std::optional<gs::CheckpointHeader> header = cachedCheckpoint(cache, checkpointPath(project.path));
    // Without a readable checkpoint the switch is not drawn, and the stored setting keeps its
    // value.
    if (!header) return;
    const std::string tag = checkpointTag(header->step, header->technique);
    changed |= ui::toggleSetting("Continue from checkpoint", kContinueHelp, tag.c_str(),
                                 project.training.continueFromCheckpoint);
    if (!project.training.continueFromCheckpoint) return;
    // Compared with the settings as they stand in this frame, so raising Iterations in the panel
    // above is reflected here at once.
    const std::string warning =
        checkpointWarning(header->step, header->technique, project.training.iterations, project.training.technique);
    if (!warning.empty()) ui::note(warning, ui::orange, true);
}

}  // namespace

// Two states meet here: the pipeline's stage status gives the subtitle, and the training status
// decides which buttons and figures appear. A run starts through services.run, while pause, resume
// and stop go straight to the engine.
void WorkspaceView::trainingCard(const WorkspaceServices& services, Project& project, bool& changed) {
    Pipeline* pipeline = services.pipeline;
    Engine* engine = services.engine;
    const StageStatus stage = pipeline->stageStatus(Stage::Train);
    const TrainStatus status = pipeline->trainingResult();
    const bool engineBusy = isBusyState(status.state);
    const ui::CardState state = trainingCardState(stage.state, status.state);
    // A stage that has not run shows a summary of the chosen technique in place of a message. A
    // paused run overrides either with the step it stands at.
    std::string subtitle = stage.state != StageState::NotRun
                               ? stage.message
                               : std::string(ui::techniqueSummary(project.training.technique));
    if (engineBusy && status.state == TrainState::Paused)
        subtitle = "Paused at iteration " + formatThousands(status.step);

    ui::beginCard("##train", stageColors::train, ui::cardKindFor(state));
    stageCardHeader(3, "Train Gaussians", subtitle, state, stageColors::train);
    const float right = ImGui::GetWindowContentRegionMax().x;
    // Only Training and Paused bring up pause and stop; in any other state, Loading included, the
    // "Train" button keeps its place.
    if (engineBusy && (status.state == TrainState::Training || status.state == TrainState::Paused)) {
        // One flag picks the icon, the tooltip and the argument of setPaused: a click while
        // training passes true and pauses, a click while paused passes false and resumes.
        const bool training = status.state == TrainState::Training;
        ImGui::SameLine(right - px(56));
        // They come up where Train was: a double click on Train neither
        // pauses nor stops the run it started.
        if (ui::settledClick(ui::iconButton("##pause", training ? ui::IconPause : ui::IconPlay, ui::textBright,
                                            training ? "Pause" : "Resume", px(11))))
            engine->setPaused(training);
        ImGui::SameLine(0, px(4));
        // Uses the same cache as the checkpoint section below, so both together read the file at
        // most once a second. A missing checkpoint is passed on as step -1.
        const std::optional<gs::CheckpointHeader> stored =
            cachedCheckpoint(sidebarState.checkpoint, checkpointPath(project.path));
        const std::string stopHelp =
            stopTooltip(status.step, status.startStep, stored ? stored->step : -1, status.totalSteps);
        if (ui::settledClick(ui::iconButton("##stop", ui::IconStop, ui::textBright, stopHelp.c_str(), px(11))))
            engine->stop();
    } else {
        ImGui::SameLine(right - px(46));
        // Training needs a sparse model to start from, and nothing else may be at work.
        const bool enabled = !services.busy() && hasSparseModel(services, project);
        if (!enabled) ImGui::BeginDisabled();
        if (ui::button("Train", ui::ButtonCompact) && enabled) services.run(Stage::Train, Stage::Train);
        if (!enabled) ImGui::EndDisabled();
    }

    if (stage.state == StageState::Running || engineBusy) {
        // The total is tested before the division, and -1 is passed while no fraction is known.
        // Step 7500 of 30000 gives 0.25.
        const bool known = status.totalSteps > 0 && status.state != TrainState::Loading;
        ui::progressBar(known ? float(status.step) / float(status.totalSteps) : -1.0f, 4);
    }
    // The figures stay after a run has ended, as long as its status still holds a step above 0.
    if (engineBusy || status.step > 0) {
        ImGui::Spacing();
        statsRow(trainingStats(status));
    }
    const std::string warning = leftOutNote(extractedFrames, sparseImageCount, project.knownIntrinsics.has_value());
    if (!warning.empty()) ui::note(warning, ui::orange, true);

    ImGui::PushID("train");
    if (settingsDrawer(trainingDrawerOpen)) {
        // Read-only during a run, and during a batch, whose worker may open
        // another project between two frames.
        const bool locked = engine->isBusy() || services.batch.isRunning();
        if (locked) ImGui::BeginDisabled();
        // Drawn before the checkpoint section, which reads the iterations and technique that this
        // panel may just have changed.
        changed |= ui::trainingSettingsPanel(project.training, services.vramBytes);
        checkpointSection(sidebarState.checkpoint, project, changed);
        if (locked) ImGui::EndDisabled();
    }
    ImGui::PopID();
    ui::endCard();
}

}  // namespace vexa

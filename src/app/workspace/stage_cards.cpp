/*
 * Draws the list of a project's inputs and the two cards that prepare frames and solve the
 * cameras. Each stage card asks the pipeline for its stage's status, derives the card's state from
 * it, and then draws the header, the "Run" button, progress and a settings drawer. Drawer edits go
 * into the Project passed in and raise `changed`, which leaves storing them to the caller. "Solve
 * Again" is the exception: it updates the pipeline's project itself, because its run starts at
 * once.
 */
#include <cfloat>

#include "app/kit/card_parts.h"
#include "app/kit/icons.h"
#include "app/kit/ingest_panel.h"
#include "app/kit/sparse_panel.h"
#include "app/kit/ui_theme.h"
#include "app/kit/widgets.h"
#include "app/workspace/workspace_state.h"
#include "app/workspace/workspace_view.h"
#include "pipeline/pipeline.h"
#include "project/project_layout.h"

namespace vexa {

namespace {

using ui::px;

// The compact "Run" button of a card, `fromRight` left of the right edge.
bool cardButton(const char* label, float fromRight, bool enabled) {
    // Joins the line of the item drawn last, so the button has to come straight after the card's
    // header.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - px(fromRight));
    if (!enabled) ImGui::BeginDisabled();
    const bool clicked = ui::button(label, ui::ButtonCompact);
    if (!enabled) ImGui::EndDisabled();
    // BeginDisabled and EndDisabled depend on the same flag and stay paired; a disabled button
    // reports no click.
    return clicked && enabled;
}

// One input row: an icon, the name in bold and a dim second line.
void sourceRow(ui::IconId icon, const std::string& name, const std::string& detail) {
    ui::icon(icon, stageColors::sources, px(15));
    ImGui::SameLine(0, px(9));
    // The group makes both text lines one item, so the second starts under the name and not under
    // the icon.
    ImGui::BeginGroup();
    ImGui::PushTextWrapPos(0.0f);  // at the card's edge
    ui::textIn(name, ui::textBright, ui::bold12);
    ui::textIn(detail, ui::textDim, ui::regular10);
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
}

// Both 360 video and dual fisheye get the globe; kinds without a case of their own, still images
// among them, get the image icon.
ui::IconId inputIcon(InputKind kind) {
    switch (kind) {
    case InputKind::Video: return ui::IconFilm;
    case InputKind::Video360:
    case InputKind::DualFisheye: return ui::IconGlobe;
    default: return ui::IconImage;
    }
}

}  // namespace

// An external dataset gets its own row ahead of the inputs, with the number of images in its
// reconstruction. The note on overlap appears from two inputs on.
void WorkspaceView::sourcesCard(const Project& project) {
    ui::beginCard("##input", stageColors::sources, ui::CardPlain);
    if (!project.externalDataset.empty())
        sourceRow(ui::IconNodes, fileName(project.externalDataset),
                  "COLMAP reconstruction · " + std::to_string(sparseImageCount) + " images");
    for (const InputSource& input : project.inputs)
        sourceRow(inputIcon(input.kind), fileName(input.path), inputKindLabel(input.kind));
    if (project.inputs.size() > 1)
        ui::note(std::to_string(project.inputs.size()) +
                     " sources — each is solved as its own camera, so they need overlapping views of the same "
                     "place to register together. The frame budget is shared between clips.",
                 ui::textDim, false);
    ui::endCard();
}

void WorkspaceView::ingestCard(const WorkspaceServices& services, Project& project, bool& changed) {
    Pipeline* pipeline = services.pipeline;
    const StageStatus status = pipeline->stageStatus(Stage::Frames);
    const ui::CardState state = cardState(status.state);
    bool sampling = false, is360 = false;
    for (const InputSource& input : project.inputs) {
        // One matching input is enough for each flag: a folder of images next to a 360 video sets
        // both, while images alone leave both false and the panel is told there is nothing to
        // sample.
        sampling = sampling || input.kind != InputKind::Images;
        is360 = is360 || input.kind == InputKind::Video360;
    }
    const bool isFisheye = project.hasDualFisheye();

    ui::beginCard("##ingest", stageColors::frames, ui::cardKindFor(state));
    stageCardHeader(1, "Prepare frames", ingestSubtitle(status, project.inputs), state, stageColors::frames);
    if (cardButton("Run", 40, !services.busy() && !project.inputs.empty())) services.run(Stage::Frames, Stage::Frames);
    if (status.state == StageState::Running) ui::progressBar(status.progress, 4);
    ImGui::PushID("ingest");
    if (settingsDrawer(ingestDrawerOpen)) {
        // Kept in a local so that BeginDisabled and EndDisabled see the same answer. It is asked
        // after the "Run" button, whose click may just have started work.
        const bool locked = services.busy();
        if (locked) ImGui::BeginDisabled();
        // The |= keeps an edit reported by a card drawn earlier in the same frame; a plain
        // assignment would lose it.
        changed |= ui::ingestSettingsPanel(project.ingest, sampling, is360, isFisheye);
        if (locked) ImGui::EndDisabled();
    }
    ImGui::PopID();
    ui::endCard();
}

void WorkspaceView::sparseCard(const WorkspaceServices& services, Project& project, bool& changed) {
    Pipeline* pipeline = services.pipeline;
    const StageStatus status = pipeline->stageStatus(Stage::Sparse);
    const bool knownIntrinsics = project.knownIntrinsics.has_value();
    // The state depends on the frame and image counts as well as on the stage's status, so a solve
    // can end in Warning, which opens the note and the retry below.
    const ui::CardState state = solveCardState(status.state, extractedFrames, sparseImageCount, knownIntrinsics);

    ui::beginCard("##sparse", stageColors::sparse, ui::cardKindFor(state));
    stageCardHeader(2, "Sparse reconstruction", sparseSubtitle(status, extractedFrames), state, stageColors::sparse);
    // Solving needs extracted frames, so the button stays disabled until there is at least one.
    if (cardButton("Run", 40, !services.busy() && extractedFrames > 0)) services.run(Stage::Sparse, Stage::Sparse);
    if (status.state == StageState::Running) ui::progressBar(status.progress, 4);
    if (state == ui::CardState::Warning) {
        ui::note(registrationWarning(extractedFrames, sparseImageCount, knownIntrinsics), ui::orange, true);
        // An empty result means there is no retry to offer, and only the warning is shown. A
        // result equal to the current matcher still offers one, with a tooltip that speaks of
        // another run instead of a slower match.
        const std::optional<Matcher> retry =
            retryMatcher(project.sparse.matcher, extractedFrames, sparseImageCount, knownIntrinsics);
        if (retry && !services.busy()) {
            const bool clicked = ui::button("Solve Again", ui::ButtonCompact);
            ui::itemTooltip(*retry != project.sparse.matcher
                                ? "Match every pair of frames (slower) and solve the cameras again"
                                : "Solve the cameras again: another run often places more frames",
                            false);
            if (clicked) {
                // Saved before the run reads the project.
                project.sparse.matcher = *retry;
                // The Project passed in is the caller's copy, so changing it alone would not reach
                // the run. Only the matcher is written here, and `changed` is left alone because
                // this edit is already stored.
                pipeline->updateProject([&](Project& open) { open.sparse.matcher = *retry; });
                services.run(Stage::Sparse, Stage::Sparse);
            }
        }
    }
    // A finished solve hides this note, since its result can be used without COLMAP.
    if (services.colmapPath.empty() && status.state != StageState::Done)
        ui::note("COLMAP was not found. Set its folder in Preferences (the gear in the status bar).", ui::orange, true);
    ImGui::PushID("sparse");
    if (settingsDrawer(sparseDrawerOpen)) {
        const bool locked = services.busy();
        if (locked) ImGui::BeginDisabled();
        changed |= ui::sparseSettingsPanel(project.sparse, project.knownIntrinsics.has_value(), project.inputs);
        if (locked) ImGui::EndDisabled();
    }
    ImGui::PopID();
    ui::endCard();
}

}  // namespace vexa

// The sidebar: the stage cards over a per-frame copy of the open project,
// written back only when an edit changed it, or the scene card of a file
// viewed without a project.
#include <optional>
#include <stdexcept>

#include "app/app.h"
#include "app/kit/card_parts.h"
#include "app/kit/ui_format.h"
#include "app/kit/ui_theme.h"
#include "app/kit/widgets.h"
#include "app/workspace/workspace_state.h"
#include "pipeline/engine.h"
#include "pipeline/pipeline.h"
#include "project/project_layout.h"

namespace vexa {

namespace {

using ui::px;

void sceneCard(App& app) {
    ui::beginCard("##scene", ui::purple, ui::CardPlain);
    ui::textIn(fileName(app.viewedScene), ui::textBright, ui::bold12);
    const uint64_t count = app.engine ? app.engine->sceneInfo().count : 0;
    ui::textIn(formatThousands(int64_t(count)) + " splats · opened for viewing", ui::textDim, ui::regular10);
    if (ui::button("Reveal", ui::ButtonSmall)) app.reveal(app.viewedScene);
    ui::endCard();
}

}  // namespace

void App::sidebar() {
    if (!viewedScene.empty()) {
        sceneCard(*this);
        return;
    }
    if (!pipeline || !pipeline->hasProject()) return;
    Project copy;
    try {
        copy = pipeline->project();
    } catch (const std::logic_error&) {
        return;  // closed since the test above
    }
    std::optional<Project>& held = sidebarState.held;
    ui::EditCommit& commit = sidebarState.commit;
    if (held && held->path == copy.path) {
        applyEditedSettings(copy, *held);
    } else {
        held.reset();
        commit = ui::EditCommit();
    }
    bool changed = false;

    sourcesCard(copy);
    ImGui::Spacing();
    if (copy.externalDataset.empty()) {
        ingestCard(copy, changed);
        ImGui::Spacing();
        sparseCard(copy, changed);
        ImGui::Spacing();
    }
    trainingCard(copy, changed);
    ImGui::Spacing();
    outputCard(copy);

    // While a batch runs its worker may open another project between two
    // frames; the panels are read-only then, and an edit is applied only to
    // the project it was made on.
    if (batch.running.load()) {
        held.reset();
        commit = ui::EditCommit();
        return;
    }
    if (changed) held = copy;
    if (!commit.update(changed, ui::anyControlHeld()) || !held) return;
    const Project edited = std::move(*held);
    held.reset();
    pipeline->updateProject([&edited](Project& project) { applyEditedSettings(project, edited); });
    if (engine && engine->isBusy()) engine->visualizer.store(edited.training.visualizerEnabled);
}

}  // namespace vexa

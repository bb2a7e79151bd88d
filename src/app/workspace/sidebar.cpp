// The sidebar: the stage cards over a per-frame copy of the open project,
// written back only when an edit changed it, or the scene card of a file
// viewed without a project.
#include <optional>
#include <stdexcept>

#include "app/kit/card_parts.h"
#include "app/kit/ui_format.h"
#include "app/kit/ui_theme.h"
#include "app/kit/widgets.h"
#include "app/workspace/workspace_state.h"
#include "app/workspace/workspace_view.h"
#include "pipeline/batch_queue.h"
#include "pipeline/engine.h"
#include "pipeline/pipeline.h"
#include "project/project_layout.h"

namespace vexa {

namespace {

using ui::px;

void sceneCard(const WorkspaceServices& services, const std::string& scene) {
    ui::beginCard("##scene", ui::purple, ui::CardPlain);
    ui::textIn(fileName(scene), ui::textBright, ui::bold12);
    const uint64_t count = services.engine ? services.engine->sceneInfo().count : 0;
    ui::textIn(formatSplats(count) + " · opened for viewing", ui::textDim, ui::regular10);
    if (ui::button("Reveal", ui::ButtonSmall)) services.reveal(scene);
    ui::endCard();
}

}  // namespace

void WorkspaceView::sidebar(const WorkspaceServices& services) {
    if (!viewedScene.empty()) {
        sceneCard(services, viewedScene);
        return;
    }
    Pipeline* pipeline = services.pipeline;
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
        ingestCard(services, copy, changed);
        ImGui::Spacing();
        sparseCard(services, copy, changed);
        ImGui::Spacing();
    }
    trainingCard(services, copy, changed);
    ImGui::Spacing();
    outputCard(services, copy);

    // While a batch runs its worker may open another project between two
    // frames; the panels are read-only then, and an edit is applied only to
    // the project it was made on.
    if (services.batch.isRunning()) {
        held.reset();
        commit = ui::EditCommit();
        return;
    }
    if (changed) held = copy;
    if (!commit.update(changed, ui::anyControlHeld()) || !held) return;
    const Project edited = std::move(*held);
    held.reset();
    pipeline->updateProject([&edited](Project& project) { applyEditedSettings(project, edited); });
}

}  // namespace vexa

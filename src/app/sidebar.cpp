// The sidebar: the stage cards over a per-frame copy of the open project,
// written back only when an edit changed it, or the scene card of a file
// viewed without a project.
#include <optional>
#include <stdexcept>

#include "app/app.h"
#include "app/ui_format.h"
#include "app/ui_theme.h"
#include "app/widgets.h"
#include "pipeline/engine.h"
#include "pipeline/pipeline.h"
#include "project/project_layout.h"

namespace vexa {

namespace {

using ui::px;

void sceneCard(App& app) {
    ui::beginCard("##scene", ui::purple, 2);
    const std::string name = fileName(app.viewedScene);
    ImGui::PushFont(ui::bold12);
    ImGui::TextUnformatted(name.c_str(), name.c_str() + name.size());
    ImGui::PopFont();
    const uint64_t count = app.engine ? app.engine->sceneInfo().count : 0;
    const std::string detail = formatThousands(int64_t(count)) + " splats · opened for viewing";
    ImGui::PushFont(ui::regular10);
    ImGui::PushStyleColor(ImGuiCol_Text, ui::textDim);
    ImGui::TextUnformatted(detail.c_str(), detail.c_str() + detail.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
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
    if (!changed || batch.running.load()) return;
    pipeline->updateProject([&copy](Project& project) {
        if (project.path != copy.path) return;
        project.ingest = copy.ingest;
        project.sparse = copy.sparse;
        project.training = copy.training;
    });
    if (engine && engine->isBusy()) engine->visualizer.store(copy.training.visualizerEnabled);
}

}  // namespace vexa

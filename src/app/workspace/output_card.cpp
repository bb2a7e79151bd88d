// The "OUTPUT" card: the files a run left in the project's output folder,
// each with "View" (scene files) and "Show in folder", and the held-out
// figures of that run, read from its training log.
#include <filesystem>

#include "app/kit/card_parts.h"
#include "app/kit/icons.h"
#include "app/kit/imgui_compat.h"
#include "app/kit/ui_format.h"
#include "app/kit/ui_theme.h"
#include "app/kit/widgets.h"
#include "app/workspace/viewport.h"
#include "app/workspace/workspace_state.h"
#include "app/workspace/workspace_view.h"
#include "pipeline/engine.h"
#include "pipeline/pipeline.h"
#include "project/project.h"
#include "project/project_layout.h"

namespace vexa {

namespace {

using ui::px;

// Decides both whether a row gets "View" and how much room its buttons reserve, so the two uses in
// outputCard must agree.
bool isSceneFile(const std::string& path) {
    const std::string extension = std::filesystem::path(path).extension().string();
    return extension == ".ply" || extension == ".vexa";
}

}  // namespace

// The list is rebuilt from the disk on every call, so a file that appears or goes changes the card
// in the next frame. Rows keep the order in which the paths are listed here.
void WorkspaceView::outputCard(const WorkspaceServices& services, const Project& project) {
    Engine* engine = services.engine;
    const TrainStatus status = services.pipeline->keptResult();
    std::vector<std::string> files;
    for (const std::string& path :
         {plyPath(project.path), splatPath(project.path), checkpointPath(project.path), trainingLogPath(project.path)})
        if (isRegularFile(path)) files.push_back(path);
    // Held-out figures alone are enough to show the card, even when none of the files exists.
    if (files.empty() && !status.eval) return;

    ui::beginCard("##output", ui::textDim, ui::CardPlain);
    ui::textIn("OUTPUT", ui::textDim, ui::bold9);
    if (status.eval) statsRow(evaluationStats(status));

    // Read once for all rows: each row tests it for both BeginDisabled and EndDisabled, and the
    // two must pair up even if the engine's state changes meanwhile.
    const bool viewAllowed = !engine->isBusy() && !engine->loadingScene.load();
    const float right = ImGui::GetWindowContentRegionMax().x;
    for (const std::string& path : files) {
        // The rows repeat the labels "View" and "##reveal"; the path keeps their ImGui IDs apart.
        ImGui::PushID(path.c_str());
        ui::icon(ui::IconDocument, ui::textDim, px(10));
        ImGui::SameLine(0, px(5));
        // In a narrow card the buttons go under the name, which is cut short
        // only where the card is narrower still.
        const float nameX = ImGui::GetCursorPosX();
        float buttons = right - (isSceneFile(path) ? px(62) : px(22));
        ImGui::PushFont(ui::regular11);
        ImGui::AlignTextToFramePadding();
        const std::string name = fileName(path);
        // With right = 300, nameX = 30 and a scale of 1, a scene file's buttons start at 238,
        // which leaves the name 238 - 6 - 30 = 202. A wider name moves the buttons below and may
        // then use 300 - 30 = 270 before it is cut.
        const bool below = ImGui::CalcTextSize(name.c_str()).x > buttons - px(6) - nameX;
        const std::string shown = ui::elide(name, (below ? right : buttons - px(6)) - nameX);
        ui::textIn(shown, ImGui::GetStyleColorVec4(ImGuiCol_Text));
        if (shown != name && ImGui::IsItemHovered()) ui::tooltip(name.c_str());
        ImGui::PopFont();
        if (below) {
            buttons = nameX;
            ImGui::SetCursorPosX(nameX);
            // The empty item opens a new line, which SameLine(buttons) then joins at nameX;
            // without it the buttons would land on top of the name.
            ImGui::Dummy(ImVec2(0, 0));
        }
        if (isSceneFile(path)) {
            ImGui::SameLine(buttons);
            if (!viewAllowed) ImGui::BeginDisabled();
            if (ui::button("View", ui::ButtonSmall) && viewAllowed) {
                viewport->contentMode = 2;
                viewportKey = "ply:" + path;  // the viewport keeps this choice
                engine->showSplatFile(path);
            }
            if (viewAllowed && ui::compat::itemHoveredNormalDelay()) ui::tooltip("Show this scene in the viewport");
            if (!viewAllowed) ImGui::EndDisabled();
            ImGui::SameLine(0, px(6));
        } else {
            ImGui::SameLine(buttons);
        }
        if (ui::iconButton("##reveal", ui::IconOpenOutside, ui::textDim, "Show in folder", px(10)))
            services.reveal(path);
        ImGui::PopID();
    }
    ui::endCard();
}

}  // namespace vexa

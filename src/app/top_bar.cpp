// The bar along the top of the window in every state, and the App's small
// state queries behind its buttons.
#include <algorithm>
#include <cfloat>
#include <exception>
#include <memory>
#include <optional>

#include "app/app.h"
#include "app/kit/icons.h"
#include "app/kit/imgui_compat.h"
#include "app/kit/ui_theme.h"
#include "app/kit/widgets.h"
#include "app/workspace/workspace_state.h"
#include "base/version.h"
#include "pipeline/engine.h"
#include "pipeline/pipeline.h"
#include "project/project.h"
#include "project/project_layout.h"
#include "project/project_lock.h"
#include "scene/model_search.h"

namespace vexa {

using ui::px;

namespace {

// The font used to measure a label before its button exists; styles other than compact and primary
// share regular12.
ImFont* buttonFont(int style) {
    if (style == ui::ButtonCompact) return ui::regular11;
    if (style == ui::ButtonPrimary) return ui::bold12;
    return ui::regular12;
}

// Measures with the given font without pushing it, on one line: no width limit and no wrapping.
float textWidth(ImFont* font, const std::string& text) {
    return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, text.c_str()).x;
}

// Lays the bar's buttons out from its right edge leftwards.
class RightRow {
public:
    RightRow(float right, float top, float barHeight) : edge_(right), top_(top), barHeight_(barHeight) {}

    // Where the next item would end: everything placed lies right of it.
    float edge() const { return edge_; }

    // Places the next item of `width` x `height`; returns its left edge.
    float place(float width, float height) {
        // With the edge at 1000 and a width of 80, the item starts at 920 and, at a scale of 1,
        // the next one must end at 910.
        const float left = edge_ - width;
        ImGui::SetCursorScreenPos(ImVec2(left, top_ + (barHeight_ - height) * 0.5f));
        edge_ = left - px(10);
        return left;
    }

private:
    // Moves left with each place(); the other two stay fixed and serve to centre items vertically.
    float edge_;
    float top_;
    float barHeight_;
};

// What barButton() needs to size and draw one button. The extra is added to the measured text
// width to make room for the padding.
struct BarButton {
    const char* label;
    ui::IconId icon;  // IconNone: none
    ui::ButtonStyle style;
    float extra;
    float height;
};

// Measures, places and draws one button, and returns whether it was pressed. Placing comes first
// because the row grows leftwards and needs the width to find the left edge.
bool barButton(RightRow& row, const BarButton& b, bool disabled) {
    // The leading spaces stand in for the icon in the measurement only; the drawn label is the
    // plain one.
    const std::string shown = b.icon != ui::IconNone ? std::string("      ") + b.label : b.label;
    const float width = textWidth(buttonFont(b.style), shown) + b.extra;
    row.place(width, b.height);
    ImGui::BeginDisabled(disabled);
    const bool pressed = b.icon != ui::IconNone ? ui::iconLabelButton(b.label, b.icon, b.style)
                                                : ui::button(b.label, b.style, ImVec2(width, b.height));
    ImGui::EndDisabled();
    return pressed && !disabled;
}

// The title and the line under it, each cut short to `width`.
void titleBlock(const std::string& title, const std::string& subtitle, bool home, float width) {
    // The group makes the lines share a left edge, so the subtitle starts under the title and not
    // at the window's margin.
    ImGui::BeginGroup();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, px(1)));
    ImGui::PushFont(ui::bold12);
    ui::textIn(ui::elide(title, width), ImGui::GetStyleColorVec4(ImGuiCol_Text));
    ImGui::PopFont();
    ImGui::PushFont(ui::regular10);
    if (home) {
        // On the home screen the version follows the title on its line, and the subtitle then
        // starts the next one.
        ImGui::SameLine(0, px(6));
        ui::textIn(programVersion, ui::textDim);
    }
    ui::textIn(ui::elide(subtitle, width), ui::textDim);
    ImGui::PopFont();
    ImGui::PopStyleVar();
    ImGui::EndGroup();
}

}  // namespace

// Draws the bar for three states: a project, a lone scene file, or neither. Buttons are placed
// first, from the right, so the title can be cut to the space left over.
void App::topBar() {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetWindowWidth();
    const float height = px(46);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(origin, ImVec2(origin.x + width, origin.y + height), ui::color(ui::surface));
    list->AddLine(ImVec2(origin.x, origin.y + height - 1), ImVec2(origin.x + width, origin.y + height - 1),
                  ImGui::GetColorU32(ImVec4(0, 0, 0, 0.5f)));

    float x = origin.x + px(14);
    const Texture& appMark = host.appMark();
    if (appMark.descriptor != VK_NULL_HANDLE) {
        ImGui::SetCursorScreenPos(ImVec2(x, origin.y + (height - px(26)) * 0.5f));
        ImGui::Image(ui::compat::toTextureId(appMark.descriptor), ImVec2(px(26), px(26)));
        x += px(26) + px(12);
    }

    Pipeline* pipeline = pipelinePtr.get();
    const std::string& viewedScene = workspace.viewedScene;
    std::optional<Project> project;
    // Works on a copy of the project, taken once, so that the whole bar is drawn from the same
    // state.
    if (pipeline && pipeline->hasProject()) project = pipeline->project();
    // An open project takes precedence over a viewed scene file.
    const bool scene = !project && !viewedScene.empty();

    const bool isBusy = busy();
    const float compactHeight = 2 * px(2) + ui::regular11->FontSize;
    const float tallHeight = 2 * px(5) + ui::regular12->FontSize;
    // The first button placed ends up rightmost, so the order of the blocks below is the order on
    // screen from right to left.
    RightRow row(origin.x + width - px(14), origin.y, height);
    if (!project && !scene) {
        if (barButton(row, {"MCP", ui::IconSparkle, ui::ButtonCompact, px(18), compactHeight}, false))
            dialogs.showMcp = true;
        ui::itemTooltip("Let an AI assistant build and inspect splats", false);
        if (barButton(row, {"CLI", ui::IconTerminal, ui::ButtonCompact, px(18), compactHeight}, false))
            dialogs.showCli = true;
        ui::itemTooltip("Drive VexaGrove from scripts — the command-line reference", false);
    }
    if (project) {
        // Without inputs or an external dataset no stage has anything to work on.
        const bool noWork = project->inputs.empty() && project->externalDataset.empty();
        const bool disabled = isBusy || noWork;
        if (barButton(row, {"Run All", ui::IconPlay, ui::ButtonPrimary, px(24), tallHeight}, disabled)) {
            // A full run from the project's own inputs starts again at the frames, so an existing
            // sparse model leads to a dialog first. With an external dataset runAll() only trains,
            // and no question is needed.
            if (project->externalDataset.empty() && !gs::colmap::findModelDir(trainingDatasetDir(*project)).empty())
                dialogs.showReplace = true;
            else
                runAll();
        }
        ui::itemTooltip(isBusy ? "Already running" : "Run every stage from the start", disabled);
    }
    if (project || scene) {
        if (barButton(row, {"Home", ui::IconHome, ui::ButtonNormal, px(24), tallHeight}, isBusy)) closeProject();
        ui::itemTooltip(isBusy ? "Finish or cancel the current stage before closing the project"
                               : "Close this project and return to the start screen",
                        isBusy);
    }
    // Tested before isBusy, so a running batch offers its window in place of the Cancel button.
    if (batchQueue.isRunning()) {
        // Its window may be closed while it runs.
        if (barButton(row, {"Batch", ui::IconLayers, ui::ButtonNormal, px(24), tallHeight}, false))
            dialogs.showBatchWindow = true;
        ui::itemTooltip("Show the batch: its projects, how far each is, and Stop", false);
    } else if (isBusy) {
        if (barButton(row, {"Cancel", ui::IconNone, ui::ButtonDanger, px(24), tallHeight}, false)) {
            // Either the pipeline or the engine may be what keeps the app busy, so both are told
            // to stop.
            if (pipeline) pipeline->cancel();
            if (enginePtr && enginePtr->isBusy()) enginePtr->stop();
        }
    }
    if (isBusy) {
        // The place is taken even when no spinner is drawn, so the title keeps its width when a
        // run is paused.
        row.place(px(16), px(16));
        if (working()) ui::spinner(ui::textDim, px(8));  // a paused run stands still
    }

    // The title takes the room the buttons leave.
    const float block = px(1) + ui::bold12->FontSize + ui::regular10->FontSize;
    // The clamp gives the title zero width, not a negative one, when the buttons reach past its
    // start.
    const float titleWidth = std::max(row.edge() - x, 0.0f);
    ImGui::SetCursorScreenPos(ImVec2(x, origin.y + (height - block) * 0.5f));
    if (project)
        titleBlock(project->name, project->path, false, titleWidth);
    else if (scene)
        titleBlock(fileName(viewedScene), viewedScene, false, titleWidth);
    else
        titleBlock("VexaGrove", "COLMAP → Vanilla / MCMC · 3D Gaussian Splatting", true, titleWidth);
    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + height));
}

// Runs up to training from the first stage that applies: an external dataset goes straight to
// Train, other projects begin at Frames.
void App::runAll() {
    if (!pipelinePtr || !pipelinePtr->hasProject()) return;
    const bool external = !pipelinePtr->project().externalDataset.empty();
    runStages(external ? Stage::Train : Stage::Frames, Stage::Train);
}

// Starts the stages without asking anything. It does nothing when there is no project or a run is
// already going.
void App::runStages(Stage from, Stage to) {
    if (!pipelinePtr || !pipelinePtr->hasProject() || pipelinePtr->isRunning()) return;
    try {
        const Project project = pipelinePtr->project();
        // The lock is created inside the try, so a failure to create it is shown to the user just
        // like a failure to start the run.
        pipelinePtr->run(from, to, std::make_shared<const ProjectLock>(project.path, project.name));
    } catch (const std::exception& e) {
        showError(kRunFailed, e.what());
    }
}

// The asking counterpart of runStages(): when rerunAsksFirst() says so, given the first stage and
// the state of Train, it stores the range and opens the dialog, and nothing runs yet.
void App::requestStages(Stage from, Stage to) {
    if (pipelinePtr && pipelinePtr->hasProject() &&
        rerunAsksFirst(from, pipelinePtr->stageStatus(Stage::Train).state)) {
        dialogs.showRerun = true;
        dialogs.rerunFrom = from;
        dialogs.rerunTo = to;
        return;
    }
    runStages(from, to);
}

// A running batch gets its progress window; otherwise the chooser opens to set one up.
void App::openBatch() {
    if (batchQueue.isRunning())
        dialogs.showBatchWindow = true;
    else
        dialogs.showBatchChooser = true;
}

}  // namespace vexa

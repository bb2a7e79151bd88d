// The status bar under the workspace: what runs, memory, and the buttons for
// Preferences and About.
#include <algorithm>
#include <chrono>
#include <cstdint>

#include "app/app.h"
#include "app/kit/icons.h"
#include "app/kit/ui_format.h"
#include "app/kit/ui_theme.h"
#include "app/kit/widgets.h"
#include "base/platform_paths.h"
#include "base/version.h"
#include "gs/vk_context.h"
#include "pipeline/engine.h"
#include "pipeline/pipeline.h"

namespace vexa {

using ui::px;

namespace {

// File-local and fixed, unlike the theme colours used elsewhere in the bar; only the help button
// is drawn with it.
const ImVec4 kHelpYellow{0.98f, 0.80f, 0.18f, 1.0f};

// Refreshes the memory figures at most every 2 seconds.
const StatusBarState& refreshMemoryFigures(StatusBarState& figures, const gs::VkContext* context) {
    // ImGui's clock counts in seconds. With refreshed at 10.0, a frame at 12.0 still reuses the
    // old figures and one at 12.1 queries again.
    const double now = ImGui::GetTime();
    if (now - figures.refreshed > 2.0) {
        figures.refreshed = now;
        figures.resident = residentMemory();
        // Cleared before the query, so that without a context the budget stays 0, which
        // statusBar() takes as having no GPU figure to show.
        figures.gpuUsed = figures.gpuBudget = 0;
        if (context) context->memoryBudget(figures.gpuUsed, figures.gpuBudget);
    }
    return figures;
}

}  // namespace

// Time the notice still has on screen, never negative. An empty notice and an expired one both
// give zero, so statusText() needs a single comparison.
std::chrono::steady_clock::duration StatusBarState::noticeLeft() const {
    if (notice.empty()) return {};
    const auto left = noticeTime + kNoticeShown - std::chrono::steady_clock::now();
    return std::max(left, std::chrono::steady_clock::duration::zero());
}

// Returns the first text that applies, so the order of the tests is the priority: a live notice, a
// running frames or sparse stage, the engine's run, then the stages' results.
std::string App::statusText() {
    const StatusBarState& bar = statusBarState;
    if (bar.noticeLeft() > std::chrono::steady_clock::duration::zero()) return bar.notice;
    Pipeline* pipeline = pipelinePtr.get();
    Engine* engine = enginePtr.get();
    // False for a missing pipeline as well as for one without a project. The three statuses then
    // keep their default values, and each test below checks hasProject first.
    const bool hasProject = pipeline && pipeline->hasProject();
    StageStatus frames, sparse, train;
    if (hasProject) {
        frames = pipeline->stageStatus(Stage::Frames);
        sparse = pipeline->stageStatus(Stage::Sparse);
        train = pipeline->stageStatus(Stage::Train);
    }
    if (hasProject && frames.state == StageState::Running) return joinStatus("Preparing frames", frames);
    if (hasProject && sparse.state == StageState::Running) return joinStatus("Sparse reconstruction", sparse);
    if (engine) {
        // The engine is asked before the Train stage because its status carries the step count and
        // tells a paused run from a moving one.
        const TrainStatus training = engine->status();
        if (training.state == TrainState::Training || training.state == TrainState::Paused) {
            const char* what = training.state == TrainState::Paused ? "Training paused" : "Training";
            std::string text = std::string(what) + " · iteration " + std::to_string(training.step) + " of " +
                               std::to_string(training.totalSteps);
            // The test avoids dividing by zero. Widening the step before multiplying by 100 keeps
            // the product from overflowing, and the division rounds down: step 1234 of 30000 gives
            // 123400 / 30000 = 4%.
            if (training.totalSteps > 0)
                text += " · " + std::to_string(int64_t{training.step} * 100 / training.totalSteps) + "%";
            return text;
        }
        // A run that ended well shows its result, as the Train card does.
        if (training.state != TrainState::Idle && training.state != TrainState::Done) return training.message;
    }
    if (hasProject && train.state == StageState::Running) return joinStatus("Train Gaussians", train);
    // Results are tried from the last stage back to the first, so a trained project reports its
    // training and not the frames it began with.
    if (hasProject && train.state == StageState::Done) return "Trained · " + train.message;
    if (hasProject && train.state == StageState::Outdated) return "Outdated · " + train.message;
    if (hasProject && sparse.state == StageState::Done) return "Sparse reconstruction · " + sparse.message;
    if (hasProject && frames.state == StageState::Done) return "Frames ready · " + frames.message;
    return "Ready";
}

// Draws at absolute positions from the cursor. The figures are measured before the message is
// drawn, since their left edge limits its length.
void App::statusBar() {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetWindowWidth();
    const float height = px(24);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(origin, ImVec2(origin.x + width, origin.y + height), ui::color(ui::surface));
    list->AddLine(origin, ImVec2(origin.x + width, origin.y), ImGui::GetColorU32(ImVec4(0, 0, 0, 0.5f)));

    float x = origin.x + px(12);
    if (working()) {
        ImGui::SetCursorScreenPos(ImVec2(x, origin.y + (height - px(12)) * 0.5f));
        ui::spinner(ui::textDim, px(6));
        x += px(12) + px(8);
    }

    // The figures end where the buttons begin; the message takes the room
    // left of them, cut short when it is longer, and the figures too when
    // the window is narrower still.
    const StatusBarState& memory = refreshMemoryFigures(statusBarState, contextPtr.get());
    std::string figures = "RAM: " + formatBytes(memory.resident);
    if (memory.gpuBudget != 0)
        figures += "  ·  GPU: " + formatBytes(memory.gpuUsed) + " of " + formatBytes(memory.gpuBudget);
    figures += std::string("  ·  ") + programVersion;
    // Above nine tenths of the budget the figures turn orange: with a budget of 8 GB, from just
    // over 7.2 GB.
    const bool tight = memory.gpuBudget != 0 && memory.gpuUsed > 0.9 * static_cast<double>(memory.gpuBudget);
    // Keeps 12 + 28 + 24 = 64 units free for the buttons and their gaps; at a scale of 1, a bar
    // 800 wide ends its figures at 736.
    const float textEnd = origin.x + width - (px(12) + 2 * px(14) + px(24));
    ImGui::PushFont(ui::mono10);
    // Cut and measured with mono10 pushed, the font they are drawn in later, or the right edge
    // would not line up. The clamp keeps the width from going negative in a narrow window.
    figures = ui::elide(figures, std::max(textEnd - x, 0.0f));
    const float figuresLeft = textEnd - ImGui::CalcTextSize(figures.c_str()).x;
    ImGui::PopFont();

    ImGui::PushFont(ui::regular11);
    ImGui::SetCursorScreenPos(ImVec2(x, origin.y + (height - ImGui::GetFontSize()) * 0.5f));
    ui::textIn(ui::elide(statusText(), figuresLeft - px(16) - x), ui::textDim);
    ImGui::PopFont();

    ImGui::PushFont(ui::mono10);
    ImGui::SetCursorScreenPos(ImVec2(figuresLeft, origin.y + (height - ImGui::GetFontSize()) * 0.5f));
    ui::textIn(figures, tight ? ui::orange : ui::textDim);
    ImGui::PopFont();

    ImGui::SetCursorScreenPos(ImVec2(textEnd + px(8), origin.y + (height - px(20)) * 0.5f));
    if (ui::iconButton("##prefs", ui::IconGear, ui::textDim, "Preferences: COLMAP, ffmpeg and GPU", px(13)))
        dialogs.showPreferences = true;
    ImGui::SameLine(0, px(4));
    if (ui::iconButton("##help", ui::IconHelp, kHelpYellow, "About VexaGrove, tips and credits", px(14)))
        dialogs.showAbout = true;
    // Leaves the cursor at the left edge just under the bar, since the buttons moved it to the
    // right end.
    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + height));
}

}  // namespace vexa

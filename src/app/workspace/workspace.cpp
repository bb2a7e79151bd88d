// The workspace: its identity, the sidebar | viewport / console layout with
// its two splitters, and what the Engine is asked to show.
#include <algorithm>
#include <stdexcept>

#include <imgui.h>

#include "app/app.h"
#include "app/kit/ui_format.h"
#include "app/kit/ui_theme.h"
#include "app/workspace/viewport.h"
#include "app/workspace/workspace_scan.h"
#include "app/workspace/workspace_state.h"
#include "pipeline/engine.h"
#include "pipeline/pipeline.h"
#include "project/project_layout.h"
#include "scene/model_search.h"

namespace vexa {

namespace {

using ui::px;

// The narrowest sidebar the stage cards lay out in, and the lowest console.
constexpr float kSidebarFloor = 300;
constexpr float kConsoleFloor = 60;

// A copy of the Pipeline's project; nothing when none is open (the batch
// worker may close it between two calls).
std::optional<Project> projectCopy(const Pipeline* pipeline) {
    if (!pipeline || !pipeline->hasProject()) return std::nullopt;
    try {
        return pipeline->project();
    } catch (const std::logic_error&) {
        return std::nullopt;
    }
}

// The drag of a splitter held this frame along one axis; sets the cursor.
float splitter(const char* id, ImVec2 size, ImGuiMouseCursor cursor, bool vertical) {
    ImGui::InvisibleButton(id, ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(cursor);
    if (!ImGui::IsItemActive()) return 0;
    return vertical ? ImGui::GetIO().MouseDelta.y : ImGui::GetIO().MouseDelta.x;
}

// Takes a finished scan into the App: counts, and the camera path for the Viewport.
void applyScan(App& app, const WorkspaceScan& scan) {
    // A scan of a project that is no longer shown changes nothing.
    if (!app.viewedScene.empty() || scan.folder != app.workspaceKey) return;
    app.extractedFrames = scan.frames;
    if (!scan.withModel) return;
    app.sparseImageCount = scan.images;
    app.sparsePointCount = scan.points;
    if (!scan.error.empty()) {
        app.log.add(LogLevel::Warning, "Could not read the reconstruction for the viewport: " + scan.error);
    } else if (!scan.hasModel) {
        if (app.viewport) app.viewport->setCameras(Viewport::CameraPath{}, false);
    } else if (scan.path && app.viewport) {
        app.viewport->setCameras(*scan.path, scan.reframe);
    }
}

}  // namespace

// The loop's short lively spell after the wake finds the result ready.
WorkspaceScanner& App::scanner() {
    if (!workspaceScanner) workspaceScanner = std::make_shared<WorkspaceScanner>(&App::wakeLoop);
    return *workspaceScanner;
}

void App::workspace() {
    scanner();
    const std::optional<Project> copy = projectCopy(pipeline.get());
    const std::string key = copy ? copy->path : viewedScene;
    if (key != workspaceKey) {
        workspaceKey = key;
        viewportKey.clear();
        lastSparseGeneration = ~uint64_t{0};
        // The counts belong to the previous workspace until the scan reports.
        extractedFrames = sparseImageCount = sparsePointCount = 0;
        if (viewedScene.empty()) {
            if (engine) engine->clearScene();
            if (viewport) viewport->setCameras(Viewport::CameraPath{}, false);
        }
    }

    const ImVec2 avail = ImGui::GetContentRegionAvail();
    sidebarWidth = std::min(std::min(avail.x - px(480), px(520)), std::max(px(360), sidebarWidth));
    // Never narrower than the cards need, unless the viewport would be gone.
    sidebarWidth = std::max(sidebarWidth, std::min(px(kSidebarFloor), avail.x * 0.6f));
    const float sideWidth = std::max(sidebarWidth, 1.0f);
    const float height = std::max(avail.y, 1.0f);

    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(px(12), px(12)));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(px(8), px(6)));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ui::panel);
    ImGui::BeginChild("##sidebar", ImVec2(sideWidth, height), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
    sidebar();
    ImGui::EndChild();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);

    ImGui::SameLine(0, 0);
    const ImVec2 splitAt = ImGui::GetCursorScreenPos();
    sidebarWidth += splitter("##vsplit", ImVec2(px(4), height), ImGuiMouseCursor_ResizeEW, false);
    ImGui::GetWindowDrawList()->AddLine(splitAt, ImVec2(splitAt.x, splitAt.y + height), IM_COL32(0, 0, 0, 160));

    ImGui::SameLine(0, 0);
    const float rightWidth = std::max(avail.x - sideWidth - px(4), 1.0f);
    ImGui::BeginChild("##right", ImVec2(rightWidth, height), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    consoleHeight = std::min(avail.y - px(260), std::max(px(120), consoleHeight));
    // Room for the console's header and a line of the log.
    consoleHeight = std::max(consoleHeight, std::min(px(kConsoleFloor), avail.y * 0.4f));
    const float viewHeight = std::max(consoleVisible ? avail.y - consoleHeight - px(4) : avail.y, 1.0f);
    const ImVec2 top = ImGui::GetCursorScreenPos();

    ImGui::PushStyleColor(ImGuiCol_ChildBg, ui::sunken);
    ImGui::BeginChild("##viewport", ImVec2(rightWidth, viewHeight), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    viewportPanel();
    ImGui::EndChild();
    ImGui::PopStyleColor();

    if (consoleVisible) {
        // Placed edge to edge, whatever the item spacing.
        ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + viewHeight));
        consoleHeight -= splitter("##hsplit", ImVec2(rightWidth, px(4)), ImGuiMouseCursor_ResizeNS, true);
        ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + viewHeight + px(4)));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::BeginChild("##console", ImVec2(rightWidth, std::max(consoleHeight, 1.0f)), false,
                          ImGuiWindowFlags_NoScrollbar);
        ImGui::PopStyleVar();
        consolePanel();
        ImGui::EndChild();
    }
    ImGui::EndChild();
}

void App::syncViewport() {
    if (workspaceScanner) {
        while (std::optional<WorkspaceScan> scan = workspaceScanner->poll()) applyScan(*this, *scan);
    }
    if (!viewedScene.empty() || !engine || !viewport) return;
    const std::optional<Project> copy = projectCopy(pipeline.get());
    if (!copy) return;

    const uint64_t generation = pipeline->sparseGeneration.load();
    const Pipeline::ActiveStage active = pipeline->activeStage();
    if (generation != lastSparseGeneration) {
        loadSparseForViewport(true);
        lastSparseGeneration = generation;
        viewportKey.clear();
    } else {
        const double now = ImGui::GetTime();
        const bool preparing = active.active && active.stage == Stage::Frames;
        if (now - lastFrameRefresh > 2.0 && (preparing || extractedFrames == 0) && copy->externalDataset.empty()) {
            lastFrameRefresh = now;
            if (workspaceScanner) workspaceScanner->request(*copy, false, false);
        }
    }

    const TrainStatus status = engine->status();
    const Engine::SceneInfo scene = engine->sceneInfo();
    if (isBusyState(status.state)) {
        viewportKey.clear();  // after the run, what it leaves is posted afresh
        return;
    }
    if (active.active && active.stage != Stage::Train) return;

    ViewportFacts facts;
    facts.contentMode = viewport->contentMode;
    const std::string ply = plyPath(copy->path);
    if (isRegularFile(ply)) facts.plyPath = ply;
    facts.modelDir = gs::colmap::findModelDir(trainingDatasetDir(*copy));
    facts.sparseGeneration = generation;
    facts.shownKind = scene.kind;
    facts.trainedDiscarded = status.discarded;
    const ViewportRequest request = decideViewport(facts, viewportKey);
    if (request.action == ViewportAction::Keep) return;
    viewportKey = request.key;
    if (request.action == ViewportAction::ShowPly)
        engine->showSplatFile(request.path);
    else if (request.action == ViewportAction::ShowSparse)
        engine->showSparseModel(request.path);
    else
        engine->clearScene();
}

void App::loadSparseForViewport(bool reframe) {
    const std::optional<Project> copy = projectCopy(pipeline.get());
    if (!copy) return;
    sparseImageCount = 0;
    sparsePointCount = 0;
    scanner().request(*copy, true, reframe);
}

}  // namespace vexa

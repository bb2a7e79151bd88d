// The workspace: its identity, the sidebar | viewport / console layout with
// its two splitters, and what the Engine is asked to show.
#include "app/workspace/workspace_view.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <imgui.h>

#include "app/kit/ui_format.h"
#include "app/kit/ui_theme.h"
#include "app/workspace/console.h"
#include "app/workspace/viewport.h"
#include "app/workspace/workspace_scan.h"
#include "app/workspace/workspace_state.h"
#include "base/log_store.h"
#include "pipeline/batch_queue.h"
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
    // ImGui asserts on an invisible button with a zero side, so each side is at least one pixel.
    ImGui::InvisibleButton(id, ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(cursor);
    // Movement counts only while the button is held, so a mouse that merely passes over the
    // splitter resizes nothing.
    if (!ImGui::IsItemActive()) return 0;
    return vertical ? ImGui::GetIO().MouseDelta.y : ImGui::GetIO().MouseDelta.x;
}

// Harmless before attachViewport and after releaseViewport, when there is no Viewport. The empty
// path is set without asking for a reframe, so the view is not asked to move.
void clearCameraPath(Viewport* viewport) {
    if (viewport) viewport->setCameras(Viewport::CameraPath{}, false);
}

}  // namespace

WorkspaceView::WorkspaceView(std::function<void()> wakeLoop) : wake(std::move(wakeLoop)) {}

WorkspaceView::~WorkspaceView() = default;

// Sets only the live sizes. Where one differs from the size last shown, the next takeChosenSizes
// adopts it as the chosen size, just as it does after a drag.
void WorkspaceView::resetLayout() {
    sidebarWidth = px(400);
    consoleHeight = px(200);
}

// Tells a wish from a clamp. A live size that differs from the one last shown was changed by a
// splitter or resetLayout and becomes the chosen size. A size that draw only clamped equals the
// shown one, so the wish survives a small window: at scale 1, a chosen 500 shows as 420 in a width
// of 900 and as 500 again in 1100.
void WorkspaceView::takeChosenSizes() {
    if (sidebarWidth != shownSidebar) chosenSidebar = sidebarWidth;
    if (consoleHeight != shownConsole) chosenConsole = consoleHeight;
}

// A drag not yet taken in must be taken first, because the live and shown sizes are made equal
// below and the difference would be lost.
void WorkspaceView::rescale(float ratio) {
    takeChosenSizes();
    chosenSidebar *= ratio;
    chosenConsole *= ratio;
    // Live and shown sizes are scaled to the same value, so that the next takeChosenSizes does not
    // mistake the new scale for a drag.
    shownSidebar = sidebarWidth *= ratio;
    shownConsole = consoleHeight *= ratio;
}

// While viewedScene is set, applyScan and syncViewport return early, so no project's cameras are
// laid over the scene. The path already in the Viewport has to be dropped here.
void WorkspaceView::viewScene(const std::string& path) {
    viewedScene = path;
    viewportKey.clear();
    clearCameraPath(viewport.get());
}

// Emptying workspaceKey makes draw treat the next project as new even if it is the same folder, so
// its counts are reset and its model is scanned again.
void WorkspaceView::close() {
    viewedScene.clear();
    workspaceKey.clear();
    viewportKey.clear();
    clearCameraPath(viewport.get());
}

void WorkspaceView::attachViewport(gs::VkContext& context) { viewport = std::make_unique<Viewport>(context); }

void WorkspaceView::releaseViewport() { viewport.reset(); }

bool WorkspaceView::awaitingFrame() const { return viewport && viewport->awaitingFrame(); }

// If this is the last owner, the reset blocks until a scan in flight ends. A later call of
// scanner() makes a new one.
void WorkspaceView::stopScanner() { workspaceScanner.reset(); }

// The loop's short lively spell after the wake finds the result ready.
WorkspaceScanner& WorkspaceView::scanner() {
    // Made on first use. The wake callback becomes the scanner's onDone and so runs on the scan's
    // thread, not on the main one.
    if (!workspaceScanner) workspaceScanner = std::make_shared<WorkspaceScanner>(wake);
    return *workspaceScanner;
}

void WorkspaceView::draw(const WorkspaceServices& services, ConsoleState& console) {
    scanner();
    const std::optional<Project> copy = projectCopy(services.pipeline);
    // An open project takes precedence over a viewed scene. With neither, the key is empty.
    const std::string key = copy ? copy->path : viewedScene;
    if (key != workspaceKey) {
        workspaceKey = key;
        viewportKey.clear();
        // A value meant to match no real generation, so that syncViewport asks for a model scan
        // even if the new project comes with the same counter value as the last.
        lastSparseGeneration = ~uint64_t{0};
        // The counts belong to the previous workspace until the scan reports.
        extractedFrames = sparseImageCount = sparsePointCount = 0;
        if (viewedScene.empty()) {
            // A run already under way (a batch item's) shows its own scene,
            // and its figures stay when it ends.
            if (services.engine) services.engine->clearSceneIfIdle();
            clearCameraPath(viewport.get());
        }
    }

    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Must come before the clamping below, which overwrites the live sizes and with them the last
    // frame's drag.
    takeChosenSizes();
    // At scale 1 and a width of 1400, a chosen 600 becomes 520 and a chosen 200 becomes 360. At a
    // width of 700 only 220 would be left, which the next step raises to 300. At 400 the floor
    // itself gives way to 60 % of the width, 240.
    sidebarWidth = std::min(std::min(avail.x - px(480), px(520)), std::max(px(360), chosenSidebar));
    // Never narrower than the cards need, unless the viewport would be gone.
    sidebarWidth = std::max(sidebarWidth, std::min(px(kSidebarFloor), avail.x * 0.6f));
    // Recorded before the splitter adds its drag, so that the next takeChosenSizes can see the
    // difference.
    shownSidebar = sidebarWidth;
    // BeginChild reads a zero or negative size as relative to the space left, so sizes are kept at
    // one pixel or more.
    const float sideWidth = std::max(sidebarWidth, 1.0f);
    const float height = std::max(avail.y, 1.0f);

    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(px(12), px(12)));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(px(8), px(6)));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ui::panel);
    // A child without a border ignores WindowPadding unless this flag is set. EndChild is due
    // whatever BeginChild returns.
    ImGui::BeginChild("##sidebar", ImVec2(sideWidth, height), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
    sidebar(services);
    ImGui::EndChild();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);

    ImGui::SameLine(0, 0);
    const ImVec2 splitAt = ImGui::GetCursorScreenPos();
    // The drag shows from the next frame on. This one is laid out with sideWidth, taken before it.
    sidebarWidth += splitter("##vsplit", ImVec2(px(4), height), ImGuiMouseCursor_ResizeEW, false);
    ImGui::GetWindowDrawList()->AddLine(splitAt, ImVec2(splitAt.x, splitAt.y + height), IM_COL32(0, 0, 0, 160));

    ImGui::SameLine(0, 0);
    const float rightWidth = std::max(avail.x - sideWidth - px(4), 1.0f);
    ImGui::BeginChild("##right", ImVec2(rightWidth, height), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    // At scale 1 and a height of 300, the viewport's 260 would leave the console 40. The floor
    // raises that to 60, and the viewport gets 300 - 60 - 4 = 236.
    consoleHeight = std::min(avail.y - px(260), std::max(px(120), chosenConsole));
    // Room for the console's header and a line of the log.
    consoleHeight = std::max(consoleHeight, std::min(px(kConsoleFloor), avail.y * 0.4f));
    shownConsole = consoleHeight;
    // A hidden console gives its height to the viewport, while consoleHeight is kept for when it
    // is shown again.
    const float viewHeight = std::max(console.visible ? avail.y - consoleHeight - px(4) : avail.y, 1.0f);
    const ImVec2 top = ImGui::GetCursorScreenPos();

    ImGui::PushStyleColor(ImGuiCol_ChildBg, ui::sunken);
    ImGui::BeginChild("##viewport", ImVec2(rightWidth, viewHeight), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    viewportPanel(services, console);
    ImGui::EndChild();
    ImGui::PopStyleColor();

    if (console.visible) {
        // Placed edge to edge, whatever the item spacing.
        ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + viewHeight));
        // Subtracted because the console lies below the splitter: dragging down makes it smaller.
        consoleHeight -= splitter("##hsplit", ImVec2(rightWidth, px(4)), ImGuiMouseCursor_ResizeNS, true);
        ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + viewHeight + px(4)));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::BeginChild("##console", ImVec2(rightWidth, std::max(consoleHeight, 1.0f)), false,
                          ImGuiWindowFlags_NoScrollbar);
        // The padding is read as the child begins, so it is popped at once and what the console
        // draws inside gets the usual value.
        ImGui::PopStyleVar();
        drawConsole(console, services.log);
        ImGui::EndChild();
    }
    ImGui::EndChild();
}

// Takes a finished scan in: counts, and the camera path for the Viewport.
void WorkspaceView::applyScan(LogStore& log, const WorkspaceScan& scan) {
    // A scan of a project that is no longer shown changes nothing.
    if (!viewedScene.empty() || scan.folder != workspaceKey) return;
    extractedFrames = scan.frames;
    // A frames-only scan knows nothing of the model, so the model's counts and the camera path
    // stay as they are.
    if (!scan.withModel) return;
    sparseImageCount = scan.images;
    sparsePointCount = scan.points;
    // After a failed read the counts taken in above are zero, and the camera path already shown
    // stays. It is dropped only when no model folder was found.
    if (!scan.error.empty()) {
        log.add(LogLevel::Warning, "Could not read the reconstruction for the viewport: " + scan.error);
    } else if (!scan.hasModel) {
        clearCameraPath(viewport.get());
    } else if (scan.path && viewport) {
        viewport->setCameras(*scan.path, scan.reframe, scan.trainedPath);
    }
}

void WorkspaceView::syncViewport(const WorkspaceServices& services) {
    // Polled before the early returns below, since poll also starts the waiting scan, even while a
    // scene is viewed.
    if (workspaceScanner) {
        while (std::optional<WorkspaceScan> scan = workspaceScanner->poll()) applyScan(services.log, *scan);
    }
    Engine* engine = services.engine;
    Pipeline* pipeline = services.pipeline;
    if (!viewedScene.empty() || !engine || !viewport) return;
    const std::optional<Project> copy = projectCopy(pipeline);
    if (!copy) return;

    // Read once, so that the generation remembered is the one acted on. A change after this line
    // is noticed on the next frame.
    const uint64_t generation = pipeline->sparseGeneration.load();
    const Pipeline::ActiveStage active = pipeline->activeStage();
    if (generation != lastSparseGeneration) {
        loadSparseForViewport(services, true);
        lastSparseGeneration = generation;
        // An empty key makes decideViewport post its choice afresh, even one equal to the last.
        viewportKey.clear();
    } else {
        const double now = ImGui::GetTime();
        const bool preparing = active.active && active.stage == Stage::Frames;
        // Frames are counted again at most every two seconds, while they are being prepared or as
        // long as none are known. A project with an external dataset is left out.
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
    // While a stage other than training runs, what the Engine shows is left alone.
    if (active.active && active.stage != Stage::Train) return;

    ViewportFacts facts;
    facts.contentMode = viewport->contentMode;
    const std::string ply = plyPath(copy->path);
    // The path is passed on only when the file exists, so an empty plyPath means there is no scene
    // file to show.
    if (isRegularFile(ply)) facts.plyPath = ply;
    facts.modelDir = gs::colmap::findModelDir(trainingDatasetDir(*copy));
    facts.sparseGeneration = generation;
    facts.shownKind = scene.kind;
    facts.trainedDiscarded = status.discarded;
    const ViewportRequest request = decideViewport(facts, viewportKey);
    if (request.action == ViewportAction::Keep) return;
    // Remembered with the request, so that the same scene is not posted again on each frame.
    viewportKey = request.key;
    if (request.action == ViewportAction::ShowPly)
        engine->showSplatFile(request.path);
    else if (request.action == ViewportAction::ShowSparse)
        engine->showSparseModel(request.path);
    else
        engine->clearScene();
}

// Searches the disk on the calling thread, but answers false without looking while the services
// are busy.
bool WorkspaceView::hasSparseModel(const WorkspaceServices& services, const Project& project) const {
    if (services.busy()) return false;
    return !gs::colmap::findModelDir(trainingDatasetDir(project)).empty();
}

// The counts read zero until applyScan takes the result in. The camera path shown stays until
// then.
void WorkspaceView::loadSparseForViewport(const WorkspaceServices& services, bool reframe) {
    const std::optional<Project> copy = projectCopy(services.pipeline);
    if (!copy) return;
    sparseImageCount = 0;
    sparsePointCount = 0;
    scanner().request(*copy, true, reframe);
}

}  // namespace vexa

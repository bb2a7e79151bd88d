// The viewport area: the 3D view or its empty state, the loading box, the
// details panel, the Sparse / Splat chips, the hints and the console chip.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/kit/card_parts.h"
#include "app/kit/icons.h"
#include "app/kit/imgui_compat.h"
#include "app/kit/ui_format.h"
#include "app/kit/ui_theme.h"
#include "app/kit/widgets.h"
#include "app/workspace/console.h"
#include "app/workspace/viewport.h"
#include "app/workspace/workspace_view.h"
#include "app/workspace/workspace_state.h"
#include "pipeline/engine.h"
#include "pipeline/pipeline.h"
#include "project/project_layout.h"

namespace vexa {

namespace {

using ui::px;

ImVec2 add(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }

// Splits at newlines with std::getline, so an empty message gives no lines at all, a blank line in
// the middle stays as an empty string, and a newline at the very end adds nothing: "a\n\nb\n"
// gives "a", "" and "b".
std::vector<std::string> lines(const std::string& message) {
    std::vector<std::string> out;
    std::stringstream in(message);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The panel in screen coordinates, filled once per frame by viewportPanel. `end` is stored rather
// than derived, so it has to be set again whenever `origin` or `size` changes.
struct PanelArea {
    ImVec2 origin, size, end;
    float margin;
    ImVec2 centre() const { return ImVec2(origin.x + size.x * 0.5f, origin.y + size.y * 0.5f); }
};

// Paints straight into the window's draw list and submits no ImGui item, so the cursor stays where
// it was. The black fill is opaque and covers the whole panel.
void previewOffMessage(const PanelArea& area) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(area.origin, area.end, IM_COL32(0, 0, 0, 255));
    const std::string message = "Live visualizer is off, splat will open when done";
    ImFont* font = ui::regular12;
    const ImVec2 size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, message.c_str());
    const ImVec2 c = area.centre();
    list->AddText(font, font->FontSize, ImVec2(c.x - size.x * 0.5f, c.y - size.y * 0.5f),
                  ImGui::GetColorU32(ImVec4(1, 1, 1, 0.8f)), message.c_str());
}

// The empty viewport's cube and message, the message's lines wrapped to the
// viewport's width; the message alone, centred, where the viewport is too low
// for both. Where the message was drawn.
ImRect emptyState(const PanelArea& area, const std::string& message) {
    const ImVec2 c = area.centre();
    const float width = area.size.x - 2 * area.margin;
    const float step = ui::regular12->FontSize + px(2);
    // The font stays pushed across both the wrapping and the eliding, since neither is handed a
    // font of its own.
    ImGui::PushFont(ui::regular12);
    std::vector<std::string> shown;
    for (const std::string& line : lines(message))
        for (const std::string& part : ui::wrapWords(line, width)) shown.push_back(part);
    // As many lines as the viewport holds, the last one marked when cut.
    const size_t room = static_cast<size_t>(std::max((area.size.y - 2 * area.margin + px(2)) / step, 0.0f));
    // The last line needs no gap below it, hence the extra px(2) in `room`: with a 12 pixel font
    // and a 2 pixel gap a step is 14, and 40 free pixels hold (40 + 2) / 14 = 3 lines. A negative
    // height is raised to 0 before the cast, because converting a negative float to an unsigned
    // type is undefined. With no room at all the list ends up empty, so back() must be guarded.
    if (shown.size() > room) {
        shown.resize(room);
        if (!shown.empty()) shown.back() = ui::elide(shown.back() + "…", width);
    }
    ImGui::PopFont();
    const float block = step * float(shown.size());
    const float iconSize = px(44);
    // The cube is centred px(40) above the middle and the text runs down from the middle, so the
    // cube's top and the text's bottom are tested separately. At scale 1 the cube's top lies 40 +
    // 22 = 62 pixels above the middle; with a margin of 10 the panel must be at least 144 high.
    const bool withIcon =
        c.y - px(40) - iconSize / 2 >= area.origin.y + area.margin && c.y + block <= area.end.y - area.margin;
    if (withIcon)
        ui::drawIcon(ImGui::GetWindowDrawList(), ui::IconCube, ui::color(ui::textFaint), ImVec2(c.x, c.y - px(40)),
                     iconSize);
    float top = withIcon ? c.y : c.y - block / 2;
    // Starts as a point at the centre and grows by each line's item rectangle; with no lines it
    // stays that point. The cube is not included, so the caller keeps overlays clear of the text
    // alone.
    ImRect drawn(c, c);
    for (const std::string& line : shown) {
        ImGui::SetCursorScreenPos(ImVec2(area.origin.x, top));
        ui::centredText(line, ui::textDim, ui::regular12, area.origin.x, area.size.x);
        // The item rectangle is that of the last item submitted, so it has to be read right after
        // the line's text and before anything else is drawn.
        drawn.Add(ImGui::GetItemRectMin());
        drawn.Add(ImGui::GetItemRectMax());
        top += step;
    }
    // Back to the corner, so that one invisible item spans the panel whatever the text did to the
    // cursor. ImGui asserts on an InvisibleButton of zero size, hence the minimum of 1.
    ImGui::SetCursorScreenPos(area.origin);
    ImGui::InvisibleButton("##empty", ImVec2(std::max(area.size.x, 1.0f), std::max(area.size.y, 1.0f)));
    return drawn;
}

void loadingBox(const PanelArea& area) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const char* message = "Loading scene…";
    ImFont* font = ui::regular12;
    const ImVec2 size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, message);
    const ImVec2 c = area.centre();
    // `min` is the text's top left corner; the box is padded outwards from it, so it follows the
    // length of the message.
    const ImVec2 min(c.x - size.x * 0.5f, c.y - size.y * 0.5f);
    const ImVec2 boxMin(min.x - px(16), min.y - px(9));
    const ImVec2 boxMax(min.x + size.x + px(16), min.y + size.y + px(9));
    list->AddRectFilled(boxMin, boxMax, IM_COL32(0, 0, 0, 175), px(8));
    list->AddRect(boxMin, boxMax, IM_COL32(255, 255, 255, 36), px(8), 0, 1.0f);
    list->AddText(font, font->FontSize, min, IM_COL32(255, 255, 255, 255), message);
}

// Reconstruction details at the top left, or the badge that brings them
// back; the size of what was drawn.
ImVec2 detailsOverlay(WorkspaceView& view, Viewport& viewport, const PanelArea& area, const TrainStatus& status,
                      const Engine::SceneInfo& scene) {
    const ImVec2 anchor = add(area.origin, ImVec2(area.margin, area.margin));
    const ImVec4 white(1, 1, 1, 1), soft(1, 1, 1, 0.8f);
    // The choice between badge and details is made once per call. A click on either button changes
    // `detailsVisible` after that, so the overlay at hand is still finished and the other one
    // appears in the next frame.
    if (!view.detailsVisible) {
        ui::beginOverlay("##infobadge", false, false, false, anchor);
        if (ui::iconButton("##showinfo", ui::IconInfo, soft, "Show reconstruction details", px(11)))
            view.detailsVisible = true;
        ui::endOverlay();
        // Read after endOverlay, so that the caller gets the size of this overlay to place the
        // chips by and to reserve.
        return ui::overlaySizes["##infobadge"];
    }
    const auto hideButton = [&] {
        if (ui::iconButton("##hide", ui::IconClose, ImVec4(1, 1, 1, 0.55f), "Hide these details", px(7)))
            view.detailsVisible = false;
    };
    if (scene.kind == SceneKind::SparsePoints) {
        ui::beginOverlay("##sparseinfo", false, false, false, anchor);
        ui::icon(ui::IconNodes, soft, px(10));
        ImGui::SameLine(0, px(6));
        ImGui::PushFont(ui::bold11);
        ui::textIn("Sparse reconstruction", white);
        ImGui::PopFont();
        ImGui::SameLine(0, px(14));
        hideButton();
        ImGui::PushFont(ui::regular10);
        ui::textIn(
            formatThousands(view.sparseImageCount) + " images · " + formatThousands(view.sparsePointCount) + " points",
            soft);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(px(2), px(1)));
        ImGui::Checkbox("Camera path", &viewport.showCameraPath);
        // Both tests of `showCameraPath` come after its own checkbox, and the checkbox between
        // them changes another flag. BeginDisabled and EndDisabled therefore stay paired even in
        // the frame of a click; a test moved above the first checkbox would break that.
        if (!viewport.showCameraPath) ImGui::BeginDisabled();
        ImGui::Checkbox("View directions", &viewport.showViewDirections);
        if (!viewport.showCameraPath) ImGui::EndDisabled();
        ImGui::PopStyleVar();
        ImGui::PopFont();
        ui::endOverlay();
        return ui::overlaySizes["##sparseinfo"];
    }
    const bool busy = isBusyState(status.state);
    const bool paused = status.state == TrainState::Paused;
    ui::beginOverlay("##traininfo", false, false, false, anchor);
    ImGui::PushFont(ui::bold11);
    const ImVec2 dotAt = ImGui::GetCursorScreenPos();
    const float fontHeight = ImGui::GetFontSize();
    // Reserves the dot's place in the line; the dot itself is painted through the draw list and
    // takes up no layout space.
    ImGui::Dummy(ImVec2(px(6), fontHeight));
    // Paused is tested before busy, here and in the title, so a paused run shows as paused even
    // where isBusyState counts it as busy.
    const ImVec4 dot = paused ? ui::orange : busy ? ui::green : ui::textDim;
    ImGui::GetWindowDrawList()->AddCircleFilled(add(dotAt, ImVec2(px(3), 0.55f * fontHeight)), px(3), ui::color(dot));
    ImGui::SameLine(0, px(6));
    ui::textIn(paused ? "Paused" : busy ? "Training" : "Scene", white);
    ImGui::PopFont();
    ImGui::SameLine(0, px(24));
    hideButton();
    ImGui::PushFont(ui::regular10);
    if (busy) {
        ui::textIn(formatThousands(status.step) + " / " + formatThousands(status.totalSteps) + " iterations", white);
        char ms[32];
        std::snprintf(ms, sizeof ms, "%.1f", status.msPerStep);
        ui::textIn(formatSplats(scene.count) + " · " + ms + " ms/step", soft);
    } else {
        // The step belongs to the Engine's run, not to the scene, so it is shown for a trained
        // scene alone; a scene file opened after a run is not labelled with that run's step.
        if (status.step > 0 && scene.kind == SceneKind::Trained)
            ui::textIn("step " + formatThousands(status.step), white);
        ui::textIn(formatSplats(scene.count), soft);
    }
    ImGui::PopFont();
    ui::endOverlay();
    return ui::overlaySizes["##traininfo"];
}

// One chip of the Sparse / Splat pair; true when clicked.
bool chip(const char* label, bool selected, const char* tooltip) {
    ImGui::PushFont(selected ? ui::bold11 : ui::regular11);
    ImGui::PushStyleColor(ImGuiCol_Button, selected ? ui::accent : ImVec4(0, 0, 0, 0));
    // The selected chip keeps its accent colour under the mouse, while the other one gets a faint
    // highlight.
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, selected ? ui::accent : ImVec4(1, 1, 1, 0.1f));
    const bool clicked = ImGui::Button(label);
    if (ui::compat::itemHoveredNormalDelay()) ui::tooltip(tooltip);
    ImGui::PopStyleColor(2);
    ImGui::PopFont();
    return clicked;
}

// The rectangle of an overlay of `size` hung at `anchor` like beginOverlay hangs it.
ImRect overlayRect(ImVec2 size, ImVec2 anchor, bool alignRight, bool alignBottom) {
    // The anchor is the corner the overlay hangs from: 100 x 20 at (790, 10), aligned right, spans
    // x 690 to 790 and y 10 to 30. The flags must equal those given to beginOverlay, or the
    // rectangle lies elsewhere than the overlay.
    const ImVec2 min(anchor.x - (alignRight ? size.x : 0), anchor.y - (alignBottom ? size.y : 0));
    return ImRect(min, add(min, size));
}

// The viewport's room for its overlays: each keeps inside the viewport and
// clear of what is there already, and together they leave at least half of
// it open. An overlay is judged by the size it had when last drawn; one never
// drawn is tried once, which measures it.
class OverlayRoom {
public:
    explicit OverlayRoom(const PanelArea& area)
        : bounds(area.origin, area.end), open(0.5f * area.size.x * area.size.y) {}

    // Blocks the rectangle for later overlays without counting it against the area they may cover;
    // take() does both.
    void keepClear(const ImRect& rect) { taken.push_back(rect); }
    // Reserves nothing: the caller draws the overlay after a true answer and then passes its
    // rectangle to take(), so that the next, less important one is judged against it.
    bool fits(const char* id, ImVec2 anchor, bool alignRight, bool alignBottom) const {
        const auto known = ui::overlaySizes.find(id);
        if (known == ui::overlaySizes.end()) return true;
        ImRect spot = overlayRect(known->second, anchor, alignRight, alignBottom);
        ImRect inner = bounds;
        // One pixel of tolerance, so an overlay that touches the edge is not dropped over a
        // rounding difference.
        inner.Expand(1.0f);
        if (!inner.Contains(spot)) return false;
        if (covered + spot.GetArea() > open) return false;
        // Widened after the bounds and area tests, so the px(3) gap applies between neighbours and
        // does not make the overlay itself count as larger.
        spot.Expand(px(3));
        for (const ImRect& rect : taken)
            if (spot.Overlaps(rect)) return false;
        return true;
    }
    void take(const ImRect& rect) {
        taken.push_back(rect);
        covered += rect.GetArea();
    }

private:
    ImRect bounds;
    // The most area the taken overlays may cover together, half the panel: 240,000 square pixels
    // for 800 x 600.
    float open;
    float covered = 0;
    std::vector<ImRect> taken;
};

// Must name the same overlay that detailsOverlay is about to draw for these values; otherwise
// fits() would judge it by the size of another one.
const char* detailsId(bool visible, SceneKind kind) {
    if (!visible) return "##infobadge";
    return kind == SceneKind::SparsePoints ? "##sparseinfo" : "##traininfo";
}

// Where the Sparse / Splat pair hangs: at the top right, or under the details
// (of size `details`) when the viewport is too narrow for both side by side.
ImVec2 chipsAnchor(const PanelArea& area, ImVec2 details) {
    const auto known = ui::overlaySizes.find("##chips");
    const float chipsWidth = known != ui::overlaySizes.end() ? known->second.x : 0.0f;
    // With a margin of 10, details 200 wide and chips 120 wide, the pair needs 20 + 200 + 8 + 120
    // = 348 pixels: a panel of 400 holds them side by side, one of 340 puts the chips px(6) below
    // the details. A zero `details` means none were drawn, and chips not measured yet count as 0
    // wide.
    const bool sideBySide = details.x <= 0 || 2 * area.margin + details.x + px(8) + chipsWidth <= area.size.x;
    return ImVec2(area.end.x - area.margin, area.origin.y + area.margin + (sideBySide ? 0 : details.y + px(6)));
}

// The Sparse / Splat pair hung at `anchor`; where it was drawn.
ImRect contentChips(WorkspaceView& view, Viewport& viewport, const Engine::SceneInfo& scene, ImVec2 anchor) {
    ui::beginOverlay("##chips", true, false, true, anchor);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, px(10));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(px(12), px(2)));
    // The highlight follows what the Engine shows, not the mode asked for, so it moves once the
    // other scene has arrived.
    const bool sparseShown = scene.kind == SceneKind::SparsePoints;
    if (chip("Sparse", sparseShown, "Show the camera positions and point cloud")) {
        viewport.contentMode = 1;
        // The key records what the Engine was last asked to show. Cleared, it no longer stands for
        // the current content, and the next syncViewport decides again under the new mode; this
        // frame's call has already run.
        view.viewportKey.clear();
    }
    ImGui::SameLine(0, px(2));
    if (chip("Splat", !sparseShown, "Show the trained splat")) {
        viewport.contentMode = 2;
        view.viewportKey.clear();
    }
    ImGui::PopStyleVar(2);
    ui::endOverlay();
    return overlayRect(ui::overlaySizes["##chips"], anchor, true, false);
}

// The mouse and key hints hung at `anchor`, wrapped when the viewport is
// narrower than their line.
void hintsOverlay(const PanelArea& area, ImVec2 anchor) {
    ui::beginOverlay("##hints", true, true, false, anchor);
    ImGui::PushFont(ui::regular9);
    const char* hints = "drag orbit · shift-drag pan · scroll zoom · F frame";
    const float room = area.end.x - area.origin.x - 2 * area.margin - 2 * px(8);
    const bool wrap = ImGui::CalcTextSize(hints).x > room;
    // The wrap position is measured from the window's left edge, not from the cursor, hence the
    // added cursor position. The floor of px(40) keeps a very narrow panel from giving a zero or
    // negative width, which ImGui reads as other wrap modes.
    if (wrap) ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(room, px(40)));
    ui::textIn(hints, ImVec4(1, 1, 1, 0.8f));
    if (wrap) ImGui::PopTextWrapPos();
    ImGui::PopFont();
    ui::endOverlay();
}

void consoleChip(ConsoleState& console, const PanelArea& area) {
    ui::beginOverlay("##consolechip", false, true, false,
                     ImVec2(area.origin.x + area.margin, area.end.y - area.margin));
    // Taken before the button moves the cursor, since the icon and the label are painted over the
    // button from this point. The button's fixed width has to span both.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float height = ui::regular10->FontSize;
    if (ImGui::InvisibleButton("##showconsole", ImVec2(px(62), height))) console.visible = true;
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImU32 soft = ImGui::GetColorU32(ImVec4(1, 1, 1, 0.8f));
    ui::drawIcon(list, ui::IconChevronUp, soft, ImVec2(p.x + px(4), p.y + height * 0.5f), px(8));
    list->AddText(ui::regular10, height, ImVec2(p.x + px(12), p.y), soft, "Console");
    ui::endOverlay();
}

}  // namespace

// Syncs first, then reads the Engine's status and scene once and draws from those copies: the
// background or the 3D view, then the overlays from most to least important. Each overlay asks
// `room` before it is drawn, so the order of the blocks below decides which ones give way in a
// small viewport.
void WorkspaceView::viewportPanel(const WorkspaceServices& services, ConsoleState& console) {
    PanelArea area;
    area.origin = ImGui::GetCursorScreenPos();
    area.size = ImGui::GetContentRegionAvail();
    area.end = add(area.origin, area.size);
    area.margin = px(10);
    syncViewport(services);
    Engine* engine = services.engine;
    Pipeline* pipeline = services.pipeline;
    if (!engine || !viewport) return;

    const TrainStatus status = engine->status();
    const Engine::SceneInfo scene = engine->sceneInfo();
    const bool engineBusy = isBusyState(status.state);
    const bool previewOff = engineBusy && !engine->visualizerOn();
    std::optional<Project> copy;
    if (pipeline && pipeline->hasProject()) {
        try {
            // hasProject() and project() are separate calls, so the second may still throw. `copy`
            // then stays empty and the rest of the panel acts as if no project were open.
            copy = pipeline->project();
        } catch (const std::logic_error&) {
        }
    }
    // A splat counts as available when it is shown now or when the project's output file exists,
    // so the chips can lead back to it while the sparse points are on screen.
    const bool splatAvailable = scene.kind == SceneKind::SplatFile || scene.kind == SceneKind::Trained ||
                                (copy && isRegularFile(plyPath(copy->path)));
    const bool sparseAvailable = viewedScene.empty() && sparseImageCount > 0;
    // Read once, so that the placeholder below and the loading box agree within the frame even if
    // the load ends in between.
    const bool loading = engine->loadingScene.load();

    // The overlays in order of importance, each left out where it does not fit.
    OverlayRoom room(area);
    if (previewOff) {
        previewOffMessage(area);
    } else if (scene.kind == SceneKind::None) {
        if (loading) {
            // Holds the panel's place without a message, since the loading box is drawn over it.
            ImGui::InvisibleButton("##loading", ImVec2(std::max(area.size.x, 1.0f), std::max(area.size.y, 1.0f)));
        } else {
            EmptyViewportFacts facts;
            facts.hasProject = copy.has_value();
            if (copy) {
                // `copy` is set only through a non-null pipeline, so the pointer needs no test of
                // its own here.
                const Pipeline::ActiveStage active = pipeline->activeStage();
                facts.running = active.active;
                facts.runningStage = active.stage;
                facts.engineLoading = status.state == TrainState::Loading;
                facts.hasSparseModel = hasSparseModel(services, *copy);
                facts.frameCount = extractedFrames;
            }
            room.keepClear(emptyState(area, emptyViewportMessage(facts)));
        }
    } else if (scene.kind == SceneKind::SplatFile && scene.count == 0) {
        room.keepClear(emptyState(area, "This scene holds no splats."));
    } else {
        viewport->draw(*engine, status, scene);
    }
    // Comes after the scene or the cover, so the box lies on top while the earlier picture stays
    // visible around it.
    if (loading) loadingBox(area);
    // Stays zero when the details are left out, which tells chipsAnchor that the top row is free.
    ImVec2 details(0, 0);
    const ImVec2 corner = add(area.origin, ImVec2(area.margin, area.margin));
    if (!previewOff && scene.kind != SceneKind::None &&
        room.fits(detailsId(detailsVisible, scene.kind), corner, false, false)) {
        details = detailsOverlay(*this, *viewport, area, status, scene);
        room.take(overlayRect(details, corner, false, false));
    }
    // Offered only when there are two contents to switch between and no run is busy.
    if (!previewOff && !engineBusy && splatAvailable && sparseAvailable) {
        const ImVec2 anchor = chipsAnchor(area, details);
        if (room.fits("##chips", anchor, true, false)) room.take(contentChips(*this, *viewport, scene, anchor));
    }
    const ImVec2 bottomRight(area.end.x - area.margin, area.end.y - area.margin);
    // Last of the overlays judged by `room`, so its rectangle need not be taken.
    if (!previewOff && room.fits("##hints", bottomRight, true, true)) hintsOverlay(area, bottomRight);
    // Not subject to `room`: it is drawn at any viewport size while the console is hidden, since a
    // click on it brings the console back.
    if (!console.visible) consoleChip(console, area);
}

}  // namespace vexa

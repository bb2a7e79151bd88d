// A headless Dear ImGui for interface tests: no window, no GPU. Link the
// CMake target vexa_imgui_harness (it brings vexa_app and GoogleTest).
//
//   vexa::test::ImGuiHarness ui;                 // context + themed font atlas
//   ui.frame([&] { changed |= someWidget(...); });
//   ImVec2 at = ui.textCenter("Target frames");  // read back what was drawn
//   ui.click(at, draw);                          // press and release there
//
// - The constructor creates an ImGui context with a display of the given size,
//   applies the theme at the given UI scale (vexa::ui::applyTheme) and builds
//   the font atlas, as the program does at start-up.
// - frame(draw) runs one ImGui frame; the callback draws inside a host window
//   covering the display ("##harness", no decorations) unless bare frames are
//   asked for. Every frame advances ImGui time by 1/60 s.
// - Input is given through ImGui's IO and takes effect on the next frame:
//   mouseMove/mouseDown/mouseUp/keyDown/keyUp, or the scripted click, drag and
//   pressKey, which run the frames themselves with the same draw callback.
// - Read-back: the glyphs of the last rendered frame are mapped back to their
//   characters, giving every text run drawn with its screen rectangle and
//   colour (texts, hasText, findText, textCenter, countText). Spaces are
//   rebuilt from the gaps between glyphs, and leading spaces are dropped;
//   texts drawn side by side on one line may join into one run, so findText
//   and textCenter narrow the result to the characters that matched.
// - itemRect(window, id, draw) runs one frame and gives the screen rectangle
//   of the item with that id in that window (id(...) computes an id the way
//   PushID/GetID do, childWindow(...) the name of a child window); hovered and
//   active ids of the last frame are available too.
// - A failed ImGui assertion (unbalanced Begin/End or Push/Pop, a zero-size
//   item, ...) ends the test program with exit code 1 and a message naming the
//   check and the case set by setCase, rather than aborting.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/kit/imgui_compat.h"

namespace vexa::test {

// One run of text drawn in the last frame.
struct DrawnText {
    std::string text;  // UTF-8, leading and trailing spaces dropped
    ImVec2 min;        // screen rectangle of its glyphs
    ImVec2 max;
    ImU32 color = 0;
    float fontSize = 0;                // drawn size in pixels
    std::vector<float> left, right;    // horizontal extent of each byte of `text`
    const ImDrawList* list = nullptr;  // the window's draw list it is in
    ImVec4 clip;                       // the clip rectangle it was drawn with
    ImVec2 center() const { return ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f); }
};

// One drawn shape of the last frame other than text: the triangles of one
// primitive (a filled or outlined rectangle, a path, a circle, an image).
struct DrawnShape {
    ImRect rect;
    ImU32 color = 0;  // its most opaque vertex colour
    int colours = 0;  // further opaque colours (a gradient has some)
    const ImDrawList* list = nullptr;
    ImVec4 clip;
    unsigned first = 0;  // its first vertex, for drawing order
};

class ImGuiHarness {
public:
    using Draw = std::function<void()>;

    explicit ImGuiHarness(ImVec2 display = ImVec2(480, 900), float uiScale = 1.0f);
    ~ImGuiHarness();
    ImGuiHarness(const ImGuiHarness&) = delete;
    ImGuiHarness& operator=(const ImGuiHarness&) = delete;

    // Re-themes at another scale and rebuilds the atlas between frames.
    void setScale(float uiScale);
    // Draw callbacks run without the host window (they begin their own).
    void setBare(bool bare) { bare_ = bare; }

    void frame(const Draw& draw);
    void frames(int count, const Draw& draw);

    // Raw input for the next frame.
    void mouseMove(ImVec2 pos);
    void mouseDown(int button = 0);
    void mouseUp(int button = 0);
    void keyDown(ui::compat::Key key);
    void keyUp(ui::compat::Key key);

    // Scripted input, each running its own frames with `draw`: move there, then
    // press and release (one frame each), then one frame more.
    void click(ImVec2 pos, const Draw& draw);
    // Press at `from`, move to `to` in `steps` frames, release, one frame more.
    void drag(ImVec2 from, ImVec2 to, int steps, const Draw& draw);
    // Hover `pos` for `seconds` of frames (for delayed tooltips).
    void hover(ImVec2 pos, float seconds, const Draw& draw);
    void pressKey(ui::compat::Key key, const Draw& draw);

    // Read-back of the last frame.
    const std::vector<DrawnText>& texts() const { return texts_; }
    std::string allText() const;  // every run, one a line, in drawing order
    bool hasText(const std::string& part) const;
    int countText(const std::string& part) const;
    // The first run containing `part` (after skipping `skip` such runs, in
    // drawing order: windows, then popups and tooltips over them), narrowed to
    // `part`; nullopt when none.
    std::optional<DrawnText> findText(const std::string& part, int skip = 0) const;
    // Centre of the first run containing `part`; fails the test when none.
    ImVec2 textCenter(const std::string& part) const;

    // The id of `path` inside the window named `window`, as PushID/GetID give
    // (the window must have been drawn once).
    static ImGuiID id(const std::string& window, const std::vector<std::string>& path);
    // The name of the child window `childId` begun inside `parent`.
    static std::string childWindow(const std::string& parent, const std::string& childId);
    // Runs one frame with `draw` and returns the rectangle of the item `id` in
    // the window named `window`; nullopt when that item was not drawn.
    std::optional<ImRect> itemRect(const std::string& window, ImGuiID id, const Draw& draw);
    ImGuiID hoveredId() const;
    ImGuiID activeId() const;
    // Host window name.
    static const char* hostWindow() { return "##harness"; }

    // Number of frames run so far.
    int frameCount() const { return frameCount_; }

    // The shapes of the last frame other than text.
    const std::vector<DrawnShape>& shapes() const { return shapes_; }
    // Faults in the layout of the last frame, one line each (empty when it is
    // sound): texts overlapping each other, a text or shape crossing the edge
    // of a box it is not inside, anything cut off by the edge of its window
    // (at the top and bottom only where no window around it scrolls), and a
    // window outside the display.
    std::vector<std::string> layoutFaults() const;

private:
    void readBack();

    ImGuiContext* context_ = nullptr;
    bool bare_ = false;
    int frameCount_ = 0;
    std::vector<DrawnText> texts_;
    std::vector<DrawnShape> shapes_;
};

// Names the case being drawn in the message of a failed ImGui assertion.
void setCase(const std::string& name);

}  // namespace vexa::test

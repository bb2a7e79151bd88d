// The layout check of the harness: reads the last frame's texts and shapes
// back with the windows they were drawn in.
#include <algorithm>
#include <cstdio>
#include <map>

#include "app/kit/ui_theme.h"
#include "imgui_harness.h"

namespace vexa::test {
namespace {

// Rounding and anti-aliased edges.
constexpr float kSlack = 1.5f;

// One text or shape with the window it was drawn in.
struct Element {
    std::string name;
    ImRect rect;
    ImRect clip;
    const ImGuiWindow* window = nullptr;
    bool text = false;
};

std::map<const ImDrawList*, const ImGuiWindow*> windowsByList() {
    std::map<const ImDrawList*, const ImGuiWindow*> windows;
    for (const ImGuiWindow* window : GImGui->Windows)
        if (window->WasActive && !window->Hidden) windows[window->DrawList] = window;
    return windows;
}

bool sameRect(const ImRect& a, const ImRect& b) {
    return std::fabs(a.Min.x - b.Min.x) <= 2 && std::fabs(a.Min.y - b.Min.y) <= 2 &&
           std::fabs(a.Max.x - b.Max.x) <= 2 && std::fabs(a.Max.y - b.Max.y) <= 2;
}

bool overlap(const ImRect& a, const ImRect& b) {
    return std::min(a.Max.x, b.Max.x) - std::max(a.Min.x, b.Min.x) > kSlack &&
           std::min(a.Max.y, b.Max.y) - std::max(a.Min.y, b.Min.y) > kSlack;
}

bool inside(const ImRect& inner, const ImRect& outer) {
    return inner.Min.x >= outer.Min.x - kSlack && inner.Min.y >= outer.Min.y - kSlack &&
           inner.Max.x <= outer.Max.x + kSlack && inner.Max.y <= outer.Max.y + kSlack;
}

// Whether the window or one around it scrolls vertically: what it cuts at the
// top or bottom can be scrolled to.
bool scrollsVertically(const ImGuiWindow* window) {
    for (; window; window = window->ParentWindow)
        if (window->ScrollbarY) return true;
    return false;
}

// The part of an element its clip rectangle lets through.
ImRect visible(const Element& e) {
    ImRect r = e.rect;
    r.ClipWithFull(e.clip);
    return r;
}

std::string describe(const ImRect& r) {
    char text[96];
    std::snprintf(text, sizeof text, "(%.0f,%.0f)-(%.0f,%.0f)", r.Min.x, r.Min.y, r.Max.x, r.Max.y);
    return text;
}

std::string where(const Element& e) { return "\"" + e.name + "\" " + describe(e.rect) + " in " + e.window->Name; }

// Shapes that are boxes or marks: not a window's own background or border,
// not a faint shade, a line or a gradient.
std::vector<Element> boxes(const std::vector<DrawnShape>& shapes,
                           const std::map<const ImDrawList*, const ImGuiWindow*>& windows) {
    std::vector<Element> boxes;
    const ImRect display(ImVec2(0, 0), ImGui::GetIO().DisplaySize);
    for (const DrawnShape& shape : shapes) {
        const auto window = windows.find(shape.list);
        if (window == windows.end()) continue;
        const float alpha = static_cast<float>((shape.color >> IM_COL32_A_SHIFT) & 0xff) / 255.0f;
        if (alpha < 0.1f || shape.colours > 0) continue;
        if (shape.rect.GetWidth() < 3.5f || shape.rect.GetHeight() < 3.5f) continue;
        if (sameRect(shape.rect, window->second->Rect()) || sameRect(shape.rect, display))
            continue;  // backgrounds, dimming
        char name[32];
        std::snprintf(name, sizeof name, "shape #%08X", shape.color);
        boxes.push_back(
            {name, shape.rect, ImRect(shape.clip.x, shape.clip.y, shape.clip.z, shape.clip.w), window->second, false});
    }
    return boxes;
}

// The strokes of one icon are one mark: shapes of one colour drawn one after
// the other that touch are joined.
std::vector<Element> joinMarks(const std::vector<Element>& shapes) {
    std::vector<Element> joined;
    for (const Element& shape : shapes) {
        if (!joined.empty() && joined.back().window == shape.window && joined.back().name == shape.name &&
            overlap(joined.back().rect, shape.rect) && !inside(shape.rect, joined.back().rect) &&
            !inside(joined.back().rect, shape.rect)) {
            joined.back().rect.Add(shape.rect);
            continue;
        }
        joined.push_back(shape);
    }
    return joined;
}

// A shape no larger than an icon.
bool isMark(const Element& e) {
    const float icon = ui::px(26);
    return e.rect.GetWidth() <= icon && e.rect.GetHeight() <= icon;
}

void checkCut(const Element& e, std::vector<std::string>& faults) {
    const bool scrolls = scrollsVertically(e.window);
    if (scrolls && (e.rect.Max.y < e.clip.Min.y || e.rect.Min.y > e.clip.Max.y)) return;  // scrolled away
    const bool side = e.rect.Min.x < e.clip.Min.x - kSlack || e.rect.Max.x > e.clip.Max.x + kSlack;
    const bool end = !scrolls && (e.rect.Min.y < e.clip.Min.y - kSlack || e.rect.Max.y > e.clip.Max.y + kSlack);
    if (side || end) faults.push_back("cut off: " + where(e) + ", visible " + describe(e.clip));
}

}  // namespace

std::vector<std::string> ImGuiHarness::layoutFaults() const {
    std::vector<std::string> faults;
    const auto windows = windowsByList();
    std::vector<Element> texts;
    for (const DrawnText& run : texts_) {
        const auto window = windows.find(run.list);
        if (window == windows.end()) continue;
        texts.push_back({run.text, ImRect(run.min, run.max), ImRect(run.clip.x, run.clip.y, run.clip.z, run.clip.w),
                         window->second, true});
    }
    std::vector<Element> shapes = boxes(shapes_, windows);
    std::stable_sort(shapes.begin(), shapes.end(),
                     [](const Element& a, const Element& b) { return a.window < b.window; });
    shapes = joinMarks(shapes);

    for (const Element& e : texts) checkCut(e, faults);
    for (const Element& e : shapes) checkCut(e, faults);

    std::vector<const Element*> all;
    for (const Element& e : texts) all.push_back(&e);
    for (const Element& e : shapes) all.push_back(&e);
    for (size_t i = 0; i < all.size(); ++i) {
        for (size_t j = i + 1; j < all.size(); ++j) {
            const Element& a = *all[i];
            const Element& b = *all[j];
            if (a.window->RootWindow != b.window->RootWindow || !overlap(visible(a), visible(b))) continue;
            const bool nested = inside(a.rect, b.rect) || inside(b.rect, a.rect);
            if (!a.text && !b.text && isMark(a) && isMark(b)) continue;  // strokes of one icon
            // Texts never share space; a text or a mark and a box either
            // keep apart or one holds the other.
            if ((a.text && b.text) || !nested) faults.push_back("overlap: " + where(a) + " and " + where(b));
        }
    }

    const ImVec2 display = ImGui::GetIO().DisplaySize;
    for (const ImGuiWindow* window : GImGui->Windows) {
        if (!window->WasActive || window->Hidden || window->ParentWindow) continue;
        if (!inside(window->Rect(), ImRect(ImVec2(0, 0), display)))
            faults.push_back("window outside the display: " + std::string(window->Name) + " " +
                             describe(window->Rect()));
    }
    return faults;
}

}  // namespace vexa::test

/*
 * Runs ImGui without a window or a GPU and reads the text and shapes back from the vertices it
 * produced, so tests judge what was drawn rather than what was asked for. Input methods only
 * change ImGui's input state; the next frame acts on it, which is why click, drag, hover and
 * pressKey draw frames between their steps. After each frame the triangles are split into glyphs,
 * joined into runs of text, and other shapes. The text queries look at the last frame drawn. A
 * replacement for the C library's assert handler names the running case when ImGui rejects a call.
 */
#include "imgui_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

#include "app/kit/ui_theme.h"
#include "app/kit/widgets.h"

namespace vexa::test {
namespace {

// Kept outside the harness because the assert handler at the end has no object to ask; empty until
// setCase is called.
std::string gCase;

// Writes one to three bytes by the size of the code point: 0xE9 becomes C3 A9, and the arrow
// 0x2192 becomes E2 86 92.
void appendUtf8(std::string& out, unsigned int c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The upper left corner of a glyph in the font atlas. Comparing floats exactly works because ImGui
// copies these coordinates unchanged into the vertices of the text it draws.
struct GlyphKey {
    float u, v;
    bool operator<(const GlyphKey& o) const { return u < o.u || (u == o.u && v < o.v); }
};
// Both pointers lead into the font atlas and hold only until it is rebuilt, so the table is made
// anew for each frame read.
struct GlyphInfo {
    const ImFont* font;
    const ImFontGlyph* glyph;
};

// One glyph found in a draw list.
struct Placed {
    GlyphInfo info;
    ImVec2 min, max;
    ImU32 color;
    const ImDrawList* list;
    float scale;  // drawn size / font size
    ImVec4 clip;
    // Takes the glyph's own side bearing off again, giving the pen position that the text layout
    // used. lineTop does the same vertically, so that a low "a" and a tall "T" on one line agree.
    float pen() const { return min.x - info.glyph->X0 * scale; }
    float lineTop() const { return min.y - info.glyph->Y0 * scale; }
};

// Glyphs without pixels, such as the space, produce no quad and are left out; joinRuns works out
// spaces from the gaps instead. Where two glyphs share a corner, the first one entered stays.
std::map<GlyphKey, GlyphInfo> glyphTable() {
    std::map<GlyphKey, GlyphInfo> table;
    const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    for (const ImFont* font : atlas->Fonts)
        for (const ImFontGlyph& glyph : font->Glyphs)
            if (glyph.Visible) table.emplace(GlyphKey{glyph.U0, glyph.V0}, GlyphInfo{font, &glyph});
    return table;
}

// Union-find over the vertices of one draw list.
struct VertexSets {
    std::vector<size_t> parent;
    // Follows parents up to the root, which is its own parent, and shortens the path on the way so
    // that later lookups stay quick.
    size_t find(size_t v) {
        while (parent[v] != v) v = parent[v] = parent[parent[v]];
        return v;
    }
    void join(size_t a, size_t b) { parent[find(a)] = find(b); }
};

// The shapes of one command: triangles joined by shared vertices, each
// primitive the draw list was given (a rectangle, a path, a circle) one shape.
void collectShapes(const ImDrawList* list, const ImDrawCmd& cmd, const std::vector<unsigned>& triangles,
                   std::vector<DrawnShape>& shapes) {
    if (triangles.empty()) return;
    const auto& vtx = list->VtxBuffer;
    VertexSets sets;
    sets.parent.resize(static_cast<size_t>(vtx.Size));
    for (size_t i = 0; i < sets.parent.size(); ++i) sets.parent[i] = i;
    // Two joins tie the three corners together. A rectangle with the triangles 0,1,2 and 0,2,3
    // shares 0 and 2, so its four vertices end in one set.
    for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
        sets.join(triangles[t], triangles[t + 1]);
        sets.join(triangles[t], triangles[t + 2]);
    }
    std::map<size_t, size_t> shapeOf;
    for (const unsigned v : triangles) {
        const ImDrawVert& vert = vtx[static_cast<int>(v)];
        // The size is taken before the push below, so it is the index the new shape will get. It
        // counts shapes of earlier commands too, since the vector is shared by the whole frame.
        auto [at, added] = shapeOf.try_emplace(sets.find(v), shapes.size());
        if (added) {
            DrawnShape shape;
            // Starts as a point on the first vertex, so the rectangle grows from there and not
            // from the origin.
            shape.rect = ImRect(vert.pos, vert.pos);
            shape.list = list;
            shape.clip = cmd.ClipRect;
            shape.first = v;
            shapes.push_back(shape);
        }
        DrawnShape& shape = shapes[at->second];
        shape.rect.Add(vert.pos);
        shape.first = std::min(shape.first, v);
        const ImU32 alpha = (vert.col >> IM_COL32_A_SHIFT) & 0xff;
        // Fully transparent vertices, such as the outer edge of an anti-aliased shape, have
        // widened the rectangle above but must not decide the colour.
        if (alpha == 0) continue;
        if (shape.color != vert.col && shape.color != 0) ++shape.colours;
        // The most opaque vertex gives the shape its colour; at equal alpha the later one wins.
        if (alpha >= ((shape.color >> IM_COL32_A_SHIFT) & 0xff)) shape.color = vert.col;
    }
}

// The glyphs of a frame, and its other triangles as shapes.
std::vector<Placed> placedGlyphs(const ImDrawData* data, std::vector<DrawnShape>* shapes = nullptr) {
    std::vector<Placed> glyphs;
    if (!data) return glyphs;
    const auto table = glyphTable();
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        const auto& idx = list->IdxBuffer;
        const auto& vtx = list->VtxBuffer;
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback) continue;
            std::vector<unsigned> triangles;
            const int end = static_cast<int>(cmd.IdxOffset + cmd.ElemCount);
            int p = static_cast<int>(cmd.IdxOffset);
            while (p + 2 < end) {
                const unsigned b = idx[p] + cmd.VtxOffset;
                // ImGui writes a rectangle as six indices over four new vertices, for example
                // 40,41,42,40,42,43. The bounds are tested first, so a list ending in a lone
                // triangle is not read past its end.
                const bool quad = p + 5 < end && idx[p + 1] == idx[p] + 1 && idx[p + 2] == idx[p] + 2 &&
                                  idx[p + 3] == idx[p] && idx[p + 4] == idx[p] + 2 && idx[p + 5] == idx[p] + 3 &&
                                  static_cast<int>(b + 3) < vtx.Size;
                if (quad) {
                    const ImDrawVert& a = vtx[static_cast<int>(b)];
                    const ImDrawVert& c = vtx[static_cast<int>(b + 2)];
                    auto found = table.find(GlyphKey{a.uv.x, a.uv.y});
                    // Both opposite corners have to match the atlas. A plain filled rectangle has
                    // the same six indices but other texture coordinates, so it falls through to
                    // the triangles.
                    if (found != table.end() && c.uv.x == found->second.glyph->U1 &&
                        c.uv.y == found->second.glyph->V1) {
                        const ImFontGlyph* g = found->second.glyph;
                        const float width = g->X1 - g->X0;
                        // A glyph 6 units wide drawn 12 pixels wide gives 2. One without width has
                        // nothing to measure and counts as unscaled.
                        const float scale = width > 0 ? (c.pos.x - a.pos.x) / width : 1.0f;
                        glyphs.push_back({found->second, a.pos, c.pos, a.col, list, scale, cmd.ClipRect});
                        p += 6;
                        continue;
                    }
                }
                // Only one triangle is taken, so the search for a glyph goes on at the very next
                // one. The vertex offset is added here because the shapes index the whole list.
                for (int k = 0; k < 3; ++k) triangles.push_back(idx[p + k] + cmd.VtxOffset);
                p += 3;
            }
            // Done for each command separately, so that a shape carries the clip rectangle of the
            // command that drew it.
            if (shapes) collectShapes(list, cmd, triangles, *shapes);
        }
    }
    return glyphs;
}

// Joins glyphs into runs of text: same list, font, size and line, and a pen
// position close to where the previous glyph left it.
std::vector<DrawnText> joinRuns(const std::vector<Placed>& glyphs) {
    std::vector<DrawnText> runs;
    const Placed* previous = nullptr;
    float expectedPen = 0;
    for (const Placed& g : glyphs) {
        const ImFontGlyph* space = g.info.font->FindGlyphNoFallback(' ');
        const float spaceWidth = (space ? space->AdvanceX : g.info.font->FontSize * 0.3f) * g.scale;
        // The clip rectangle has to match as well, which keeps neighbouring texts apart when they
        // are clipped separately, even on one line.
        bool join = previous && previous->list == g.list && previous->info.font == g.info.font &&
                    std::fabs(previous->scale - g.scale) < 0.01f &&
                    std::fabs(previous->lineTop() - g.lineTop()) < 1.0f && previous->clip.x == g.clip.x &&
                    previous->clip.y == g.clip.y && previous->clip.z == g.clip.z && previous->clip.w == g.clip.w;
        const float gap = g.pen() - expectedPen;
        // With a space 4 pixels wide, a gap up to 14 pixels continues the run and a wider one
        // starts another. A pen that jumps back by more than a pixel also starts a new run.
        if (join && (gap < -1.0f || gap > spaceWidth * 3.5f)) join = false;
        if (!join) {
            DrawnText run;
            run.min = g.min;
            run.max = g.max;
            run.color = g.color;
            run.fontSize = g.info.font->FontSize * g.scale;
            run.list = g.list;
            run.clip = g.clip;
            runs.push_back(run);
        } else {
            // A gap of 8.5 pixels with 4-pixel spaces rounds to two spaces. Slight overlaps round
            // to zero or below and add none.
            const int spaces = std::max(static_cast<int>(std::lround(gap / spaceWidth)), 0);
            DrawnText& run = runs.back();
            run.text.append(static_cast<size_t>(spaces), ' ');
            // The edge lists keep one entry for each byte of the text, spaces included; findText
            // cuts them with byte offsets and relies on this.
            run.left.insert(run.left.end(), static_cast<size_t>(spaces), expectedPen);
            run.right.insert(run.right.end(), static_cast<size_t>(spaces), g.min.x);
        }
        DrawnText& run = runs.back();
        const size_t before = run.text.size();
        appendUtf8(run.text, g.info.glyph->Codepoint);
        // A character of several bytes repeats its edges for each byte, so the lists stay as long
        // as the text.
        run.left.insert(run.left.end(), run.text.size() - before, g.min.x);
        run.right.insert(run.right.end(), run.text.size() - before, g.max.x);
        run.min = ImVec2(std::min(run.min.x, g.min.x), std::min(run.min.y, g.min.y));
        run.max = ImVec2(std::max(run.max.x, g.max.x), std::max(run.max.y, g.max.y));
        expectedPen = g.pen() + g.info.glyph->AdvanceX * g.scale;
        previous = &g;
    }
    return runs;
}

}  // namespace

void setCase(const std::string& name) { gCase = name; }

ImGuiHarness::ImGuiHarness(ImVec2 display, float uiScale) {
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    // No settings or log file: a layout saved by one run must not change what the next one draws.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60.0f;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
#if IMGUI_VERSION_NUM < 18700
    // The GLFW backend's key map: ImGui's named keys at GLFW's codes.
    const std::pair<ImGuiKey, ui::compat::Key> named[] = {
        {ImGuiKey_LeftArrow, ui::compat::Key::LeftArrow}, {ImGuiKey_RightArrow, ui::compat::Key::RightArrow},
        {ImGuiKey_UpArrow, ui::compat::Key::UpArrow},     {ImGuiKey_DownArrow, ui::compat::Key::DownArrow},
        {ImGuiKey_Enter, ui::compat::Key::Enter},         {ImGuiKey_KeyPadEnter, ui::compat::Key::KeypadEnter},
        {ImGuiKey_Space, ui::compat::Key::Space},         {ImGuiKey_Escape, ui::compat::Key::Escape},
    };
    // Older ImGui finds its named keys through this map; without it arrows, Enter and Escape would
    // do nothing.
    for (const auto& [imguiKey, key] : named) io.KeyMap[imguiKey] = ui::compat::keyIndex(key);
#endif
    setScale(uiScale);
}

ImGuiHarness::~ImGuiHarness() {
    // The ui stacks and sizes cleared below are globals that outlive the context. Left filled,
    // they would carry over into the next harness.
    ImGui::DestroyContext(context_);
    ui::cardStack.clear();
    ui::overlayStack.clear();
    ui::overlaySizes.clear();
    ui::compat::forgetAutoChildSizes();
}

void ImGuiHarness::setScale(float uiScale) {
    ui::applyTheme(uiScale);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // Asked for only to build the atlas, which ImGui demands before a new frame; the pixels
    // themselves are not used.
    ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
}

void ImGuiHarness::frame(const Draw& draw) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    // In bare mode the draw function has to open its own windows. Otherwise it draws into a host
    // window covering the display, which does not come forward when clicked and so stays behind
    // other windows.
    if (!bare_) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin(hostWindow(), nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoBringToFrontOnFocus);
    }
    if (draw) draw();
    if (!bare_) ImGui::End();
    ImGui::Render();
    ++frameCount_;
    // Has to follow Render, which completes the draw data being read.
    readBack();
}

void ImGuiHarness::frames(int count, const Draw& draw) {
    for (int i = 0; i < count; ++i) frame(draw);
}

void ImGuiHarness::mouseMove(ImVec2 pos) {
#if IMGUI_VERSION_NUM >= 18700
    // Newer ImGui queues input as events and older versions read the state directly; either way
    // the change shows in the next frame.
    ImGui::GetIO().AddMousePosEvent(pos.x, pos.y);
#else
    ImGui::GetIO().MousePos = pos;
#endif
}

void ImGuiHarness::mouseDown(int button) {
#if IMGUI_VERSION_NUM >= 18700
    ImGui::GetIO().AddMouseButtonEvent(button, true);
#else
    ImGui::GetIO().MouseDown[button] = true;
#endif
}

void ImGuiHarness::mouseUp(int button) {
#if IMGUI_VERSION_NUM >= 18700
    ImGui::GetIO().AddMouseButtonEvent(button, false);
#else
    ImGui::GetIO().MouseDown[button] = false;
#endif
}

void ImGuiHarness::keyDown(ui::compat::Key key) {
#if IMGUI_VERSION_NUM >= 18700
    ImGui::GetIO().AddKeyEvent(static_cast<ImGuiKey>(ui::compat::keyIndex(key)), true);
#else
    ImGui::GetIO().KeysDown[ui::compat::keyIndex(key)] = true;
#endif
}

void ImGuiHarness::keyUp(ui::compat::Key key) {
#if IMGUI_VERSION_NUM >= 18700
    ImGui::GetIO().AddKeyEvent(static_cast<ImGuiKey>(ui::compat::keyIndex(key)), false);
#else
    ImGui::GetIO().KeysDown[ui::compat::keyIndex(key)] = false;
#endif
}

void ImGuiHarness::click(ImVec2 pos, const Draw& draw) {
    // The pointer rests on the item for a frame before the press, so that ImGui knows it as
    // hovered. Press and release need a frame each to be seen as separate, and the last frame
    // shows the result.
    mouseMove(pos);
    frame(draw);
    mouseDown();
    frame(draw);
    mouseUp();
    frame(draw);
    frame(draw);
}

void ImGuiHarness::drag(ImVec2 from, ImVec2 to, int steps, const Draw& draw) {
    mouseMove(from);
    frame(draw);
    mouseDown();
    frame(draw);
    // At least one step, so the division below is never by zero. Four steps from 0 to 100 stop at
    // 25, 50, 75 and 100, the last exactly on the target.
    steps = std::max(steps, 1);
    for (int i = 1; i <= steps; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(steps);
        mouseMove(ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t));
        frame(draw);
    }
    mouseUp();
    frame(draw);
    frame(draw);
}

void ImGuiHarness::hover(ImVec2 pos, float seconds, const Draw& draw) {
    mouseMove(pos);
    // Frames are a sixtieth of a second apart, so half a second takes 30, plus one in which the
    // hover begins.
    const int count = static_cast<int>(std::ceil(seconds * 60.0f)) + 1;
    frames(count, draw);
}

void ImGuiHarness::pressKey(ui::compat::Key key, const Draw& draw) {
    keyDown(key);
    frame(draw);
    keyUp(key);
    frame(draw);
}

void ImGuiHarness::readBack() {
    // placedGlyphs appends to the shapes, so those of the last frame have to go first.
    shapes_.clear();
    texts_ = joinRuns(placedGlyphs(ImGui::GetDrawData(), &shapes_));
}

std::string ImGuiHarness::allText() const {
    std::string all;
    for (const DrawnText& run : texts_) all += run.text + "\n";
    return all;
}

bool ImGuiHarness::hasText(const std::string& part) const { return findText(part).has_value(); }

// Counts runs, not occurrences: a run that holds the part twice counts once.
int ImGuiHarness::countText(const std::string& part) const {
    int count = 0;
    for (const DrawnText& run : texts_)
        if (run.text.find(part) != std::string::npos) ++count;
    return count;
}

std::optional<DrawnText> ImGuiHarness::findText(const std::string& part, int skip) const {
    for (const DrawnText& run : texts_) {
        const size_t at = run.text.find(part);
        // Only runs containing the part use up a skip, so skip 1 returns the second matching run.
        if (at == std::string::npos || skip-- > 0) continue;
        // An empty part matches any run and is answered with the whole run, since the cut below
        // would have no first or last edge.
        if (part.empty()) return run;
        DrawnText match = run;
        match.text = part;
        // Finding "bc" in "abcd" gives offset 1 and keeps entries 1 and 2, so the match reaches
        // from the left of b to the right of c. Its height stays that of the run.
        match.left.assign(run.left.begin() + static_cast<long>(at),
                          run.left.begin() + static_cast<long>(at + part.size()));
        match.right.assign(run.right.begin() + static_cast<long>(at),
                           run.right.begin() + static_cast<long>(at + part.size()));
        match.min.x = match.left.front();
        match.max.x = match.right.back();
        return match;
    }
    return std::nullopt;
}

ImVec2 ImGuiHarness::textCenter(const std::string& part) const {
    const auto run = findText(part);
    EXPECT_TRUE(run.has_value()) << "no text \"" << part << "\" drawn; drawn were:\n" << allText();
    // The failure is recorded but the test goes on, so the answer is a point off the display where
    // a click meets nothing.
    return run ? run->center() : ImVec2(-1, -1);
}

ImGuiID ImGuiHarness::id(const std::string& window, const std::vector<std::string>& path) {
    ImGuiWindow* found = ImGui::FindWindowByName(window.c_str());
    // A window not yet created gets the ID its name would hash to. For an existing one the bottom
    // of its ID stack is the seed, and each path part is hashed onto the result before it, as
    // nested PushID calls do.
    ImGuiID seed = found ? found->ID : ImHashStr(window.c_str());
    if (found && !found->IDStack.empty()) seed = found->IDStack.front();
    for (const std::string& part : path) seed = ImHashStr(part.c_str(), part.size(), seed);
    return seed;
}

std::string ImGuiHarness::childWindow(const std::string& parent, const std::string& childId) {
    char name[512];
    // Has to match the way ImGui names child windows, with the ID in eight hex digits, or the
    // lookup by name fails.
    std::snprintf(name, sizeof name, "%s/%s_%08X", parent.c_str(), childId.c_str(), id(parent, {childId}));
    return name;
}

std::optional<ImRect> ImGuiHarness::itemRect(const std::string& window, ImGuiID item, const Draw& draw) {
    ImGuiWindow* target = ImGui::FindWindowByName(window.c_str());
    // The window has to have been drawn before, as it is looked up by name.
    if (!target || item == 0) return std::nullopt;
    // Giving the item keyboard focus makes ImGui record its rectangle when it
    // is drawn in the next frame.
    ImGuiContext& g = *GImGui;
    g.NavWindow = target;
    g.NavId = item;
    g.NavLayer = ImGuiNavLayer_Main;
    g.NavDisableHighlight = true;
    frame(draw);
    std::optional<ImRect> rect;
    // The item counts only if this frame really drew it; otherwise the recorded rectangle could be
    // an old one. Note that the call replaces the texts and shapes with those of its own frame.
    if (g.NavIdIsAlive && g.NavId == item && g.NavWindow)
        rect = ImGui::WindowRectRelToAbs(g.NavWindow, g.NavWindow->NavRectRel[ImGuiNavLayer_Main]);
    g.NavId = 0;  // leave no keyboard focus behind
    return rect;
}

// ImGui fills this at the start of a frame from the one before, so after a mouse move it takes two
// frames to name the item.
ImGuiID ImGuiHarness::hoveredId() const { return GImGui->HoveredIdPreviousFrame; }

ImGuiID ImGuiHarness::activeId() const { return GImGui->ActiveId; }

}  // namespace vexa::test

// ImGui checks its callers with assert(). A failed check ends the test program
// with a message naming the check and the case, and exit code 1, instead of
// aborting with a core dump.
extern "C" [[noreturn]] void __assert_fail(const char* assertion, const char* file, unsigned int line,
                                           const char* function) noexcept {
    std::fprintf(stderr, "Interface check failed: %s\n  at %s:%u (%s)\n  while drawing: %s\n", assertion, file, line,
                 function, vexa::test::gCase.empty() ? "(no case set)" : vexa::test::gCase.c_str());
    // _Exit runs no destructors or exit handlers and need not write out buffered streams, so the
    // message is flushed first.
    std::fflush(stderr);
    std::_Exit(1);
}

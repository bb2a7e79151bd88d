/*
 * Turns an icon id into draw-list primitives. icon() reserves a box at the cursor and passes its
 * centre to drawIcon, which rejects ids outside the table and packs list, colour, centre, half
 * side and base stroke into a Pen; drawShapes then picks the strokes for that id. Positions are in
 * units of half the side and are scaled by the Pen, while stroke thicknesses, corner roundings and
 * dot radii are already in pixels. Nothing is kept between calls, though the help icon reads the
 * shared bold fonts and the home icon the shared surface colour.
 */
#include "app/kit/icons.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include <imgui_internal.h>

#include "app/kit/imgui_compat.h"
#include "app/kit/ui_theme.h"

namespace vexa::ui {
namespace {

// An icon's frame: coordinates in units of half the icon's side around its
// centre, x to the right and y downwards.
struct Pen {
    // Borrowed for the length of one drawIcon call, which has already refused a null list.
    ImDrawList* list;
    ImU32 color;
    ImVec2 centre;
    float r;  // half the side
    float t;  // base stroke thickness

    // With centre (100, 100) and r = 10, at(-0.9, 0.5) gives (91, 105). Coordinates beyond 1 are
    // not clamped and land outside the icon's square.
    ImVec2 at(float x, float y) const { return ImVec2(centre.x + x * r, centre.y + y * r); }

    void line(float x0, float y0, float x1, float y1, float thickness) const {
        list->AddLine(at(x0, y0), at(x1, y1), color, thickness);
    }
    void polyline(std::initializer_list<ImVec2> points, bool closed, float thickness) const {
        // The points gather in the list's own path; PathStroke draws that path and empties it for
        // the next shape.
        for (const ImVec2& p : points) list->PathLineTo(at(p.x, p.y));
        list->PathStroke(color, closed ? ImDrawFlags_Closed : ImDrawFlags_None, thickness);
    }
    void triangleFilled(ImVec2 a, ImVec2 b, ImVec2 c, ImU32 fill) const {
        list->AddTriangleFilled(at(a.x, a.y), at(b.x, b.y), at(c.x, c.y), fill);
    }
    void triangleFilled(ImVec2 a, ImVec2 b, ImVec2 c) const { triangleFilled(a, b, c, color); }
    void rectFilled(float x0, float y0, float x1, float y1, float rounding, ImU32 fill) const {
        list->AddRectFilled(at(x0, y0), at(x1, y1), fill, rounding);
    }
    void rectFilled(float x0, float y0, float x1, float y1, float rounding = 0) const {
        rectFilled(x0, y0, x1, y1, rounding, color);
    }
    void rect(float x0, float y0, float x1, float y1, float rounding, float thickness) const {
        list->AddRect(at(x0, y0), at(x1, y1), color, rounding, 0, thickness);
    }
    // The radius is in icon units and scaled here, unlike the one dot() takes; the thickness is in
    // pixels.
    void circle(float x, float y, float radius, int segments, float thickness) const {
        list->AddCircle(at(x, y), radius * r, color, segments, thickness);
    }
    // A filled dot whose radius is in screen pixels.
    void dot(float x, float y, float radiusPixels, ImU32 fill) const {
        list->AddCircleFilled(at(x, y), radiusPixels, fill);
    }
    void dot(float x, float y, float radiusPixels) const { dot(x, y, radiusPixels, color); }
};

// The bold slot whose size is nearest to `target`, in the order bold9, bold11,
// bold12, bold14; a later slot wins only when strictly nearer.
ImFont* helpGlyphFont(float target) {
    ImFont* chosen = nullptr;
    float best = 0;
    for (ImFont* font : {bold9, bold11, bold12, bold14}) {
        // An empty slot is passed over, so the result is null only when all four are empty. `best`
        // counts only once a font is chosen. With sizes 9, 11, 12 and 14 and a target of 11.5, 11
        // and 12 are both 0.5 away and 11 stays.
        if (!font) continue;
        const float distance = std::fabs(font->FontSize - target);
        if (!chosen || distance < best) {
            chosen = font;
            best = distance;
        }
    }
    return chosen;
}

// Centres the question mark by the box of its visible shape, not by its line height and advance,
// which would leave it off the middle of the ring. Without a bold font only the ring appears.
void drawHelpGlyph(const Pen& pen, float size) {
    ImFont* font = helpGlyphFont(0.85f * size);
    if (!font) return;
    const ImFontGlyph* glyph = font->FindGlyph('?');
    const float midX = glyph ? (glyph->X0 + glyph->X1) * 0.5f : 0.0f;
    const float midY = glyph ? (glyph->Y0 + glyph->Y1) * 0.5f : 0.0f;
    // Rounded to whole pixels, because a glyph placed between pixels would be blurred by texture
    // filtering.
    const ImVec2 pos(std::floor(pen.centre.x - midX + 0.5f), std::floor(pen.centre.y - midY + 0.5f));
    pen.list->AddText(font, font->FontSize, pos, pen.color, "?");
}

void drawGear(const Pen& pen) {
    // The stroke is centred on radius 0.5, so the ring covers 0.32 to 0.68. The teeth start at
    // 0.62 and overlap it, leaving no gap at their roots.
    pen.circle(0, 0, 0.5f, 32, 0.36f * pen.r);
    for (int k = 0; k < 8; ++k) {
        // The teeth sit at 22.5, 67.5, 112.5 degrees and so on, so a gap rather than a tooth
        // points straight up.
        const float a = IM_PI / 8 + static_cast<float>(k) * IM_PI / 4;
        auto polar = [&](float radius, float angle) {
            return pen.at(radius * std::cos(angle), radius * std::sin(angle));
        };
        // The smaller angle at the tip offsets the larger radius: a tooth is about 0.32 wide at
        // its root and 0.36 at its tip. The corners run clockwise on screen, which the
        // anti-aliased edge of a filled polygon relies on.
        const ImVec2 quad[4] = {polar(0.62f, a - 0.26f), polar(0.95f, a - 0.19f), polar(0.95f, a + 0.19f),
                                polar(0.62f, a + 0.26f)};
        pen.list->AddConvexPolyFilled(quad, 4, pen.color);
    }
}

void drawImage(const Pen& pen) {
    pen.rect(-0.9f, -0.7f, 0.9f, 0.7f, 1.5f * pen.t, pen.t);
    pen.triangleFilled({-0.7f, 0.5f}, {-0.2f, -0.15f}, {0.25f, 0.5f});
    pen.triangleFilled({0.05f, 0.5f}, {0.4f, 0.05f}, {0.72f, 0.5f});
    // dot() takes pixels, so a radius meant to grow with the icon is multiplied by r.
    pen.dot(0.45f, -0.35f, 0.14f * pen.r);
}

// A four-pointed star: tips `tip` and inner corners `inner` from its centre.
void drawStar(const Pen& pen, float cx, float cy, float tip, float inner) {
    ImVec2 tips[4], corners[4];
    for (int i = 0; i < 4; ++i) {
        const float a = static_cast<float>(i) * IM_PI / 2;
        const float b = a + IM_PI / 4;
        tips[i] = ImVec2(cx + tip * std::cos(a), cy + tip * std::sin(a));
        // Inner corners lie `inner` from the centre along both axes.
        corners[i] = ImVec2(cx + inner * 1.41421356f * std::cos(b), cy + inner * 1.41421356f * std::sin(b));
    }
    const ImVec2 c(cx, cy);
    // A star is concave and cannot be filled as one convex polygon, so it is built as a fan of
    // eight triangles around its centre. The modulo joins the last corner back to the first tip.
    for (int i = 0; i < 4; ++i) {
        pen.triangleFilled(c, tips[i], corners[i]);
        pen.triangleFilled(c, corners[i], tips[(i + 1) % 4]);
    }
}

// Later shapes cover earlier ones, so the order inside a case matters wherever a second fill
// colour is used.
void drawShapes(const Pen& pen, int id, float size) {
    const float t = pen.t;
    switch (id) {
    case IconPlay: pen.triangleFilled({-0.55f, -0.75f}, {0.8f, 0}, {-0.55f, 0.75f}); break;
    case IconPause:
        pen.rectFilled(-0.6f, -0.7f, -0.15f, 0.7f, t);
        pen.rectFilled(0.15f, -0.7f, 0.6f, 0.7f, t);
        break;
    case IconStop: pen.rectFilled(-0.62f, -0.62f, 0.62f, 0.62f, t); break;
    case IconHome:
        pen.triangleFilled({-0.95f, -0.05f}, {0, -0.9f}, {0.95f, -0.05f});
        pen.rectFilled(-0.62f, -0.1f, 0.62f, 0.85f);
        // The door is painted over the body, not cut out, so it matches the background only where
        // that is the surface colour. It ends at 0.86, just below the body's 0.85, so that no thin
        // line of the body is left under it.
        pen.rectFilled(-0.18f, 0.3f, 0.18f, 0.86f, 0, ImGui::ColorConvertFloat4ToU32(surface));
        break;
    case IconHelp:
        pen.circle(0, 0, 0.92f, 24, t);
        drawHelpGlyph(pen, size);
        break;
    case IconGear: drawGear(pen); break;
    case IconChevronRight: pen.polyline({{-0.25f, -0.55f}, {0.3f, 0}, {-0.25f, 0.55f}}, false, 1.3f * t); break;
    case IconChevronDown: pen.polyline({{-0.55f, -0.25f}, {0, 0.3f}, {0.55f, -0.25f}}, false, 1.3f * t); break;
    case IconChevronUp: pen.polyline({{-0.55f, 0.25f}, {0, -0.3f}, {0.55f, 0.25f}}, false, 1.3f * t); break;
    case IconDocument:
        pen.rect(-0.55f, -0.8f, 0.55f, 0.8f, t, t);
        pen.line(-0.3f, -0.3f, 0.3f, -0.3f, t);
        pen.line(-0.3f, 0.05f, 0.3f, 0.05f, t);
        pen.line(-0.3f, 0.4f, 0.15f, 0.4f, t);
        break;
    case IconOpenOutside:
        pen.rect(-0.75f, -0.5f, 0.5f, 0.75f, t, t);
        pen.line(-0.05f, 0.05f, 0.75f, -0.75f, t);
        pen.polyline({{0.25f, -0.8f}, {0.8f, -0.8f}, {0.8f, -0.25f}}, false, t);
        break;
    case IconInfo:
        pen.circle(0, 0, 0.92f, 24, t);
        pen.dot(0, -0.42f, 0.9f * t);
        pen.line(0, -0.12f, 0, 0.5f, 1.2f * t);
        break;
    case IconClose:
        pen.line(-0.6f, -0.6f, 0.6f, 0.6f, 1.3f * t);
        pen.line(0.6f, -0.6f, -0.6f, 0.6f, 1.3f * t);
        break;
    case IconCheck: pen.polyline({{-0.65f, 0}, {-0.2f, 0.5f}, {0.7f, -0.55f}}, false, 1.5f * t); break;
    case IconFolder:
        pen.polyline(
            {{-0.9f, 0.75f}, {-0.9f, -0.75f}, {-0.2f, -0.75f}, {-0.05f, -0.45f}, {0.9f, -0.45f}, {0.9f, 0.75f}}, true,
            t);
        break;
    case IconAddMedia:
        drawImage(pen);
        // The dark disc hides the picture's corner behind the plus sign, so it comes after the
        // image and before the two lines. It reaches x = 1.27, outside the icon's square.
        pen.dot(0.85f, 0.7f, 0.42f * pen.r, ImGui::ColorConvertFloat4ToU32(ImVec4(0.118f, 0.118f, 0.122f, 1)));
        pen.line(0.85f, 0.45f, 0.85f, 0.95f, 1.2f * t);
        pen.line(0.6f, 0.7f, 1.1f, 0.7f, 1.2f * t);
        break;
    case IconNodes:
        pen.line(-0.7f, 0.5f, -0.1f, -0.6f, t);
        pen.line(-0.1f, -0.6f, 0.7f, 0.2f, t);
        pen.line(-0.7f, 0.5f, 0.7f, 0.2f, 0.6f * t);
        pen.dot(-0.7f, 0.5f, 0.2f * pen.r);
        pen.dot(-0.1f, -0.6f, 0.2f * pen.r);
        pen.dot(0.7f, 0.2f, 0.2f * pen.r);
        break;
    case IconLayers:
        // Each rhombus is 0.35 high on either side of its centre and the centres are 0.35 apart,
        // so the lower tip of one lies at the centre of the next.
        for (float cy : {-0.45f, -0.10f, 0.25f})
            pen.polyline({{-0.85f, cy}, {0, cy - 0.35f}, {0.85f, cy}, {0, cy + 0.35f}}, true, t);
        break;
    case IconTerminal:
        pen.rect(-0.9f, -0.7f, 0.9f, 0.7f, 1.5f * t, t);
        pen.polyline({{-0.55f, -0.3f}, {-0.2f, 0}, {-0.55f, 0.3f}}, false, t);
        pen.line(0, 0.35f, 0.5f, 0.35f, t);
        break;
    case IconCube:
        pen.polyline({{0, -0.9f}, {0.8f, -0.45f}, {0.8f, 0.45f}, {0, 0.9f}, {-0.8f, 0.45f}, {-0.8f, -0.45f}}, true, t);
        // The outline is a hexagon; these two edges and the vertical line below meet at its centre
        // and make three faces of it.
        pen.polyline({{-0.8f, -0.45f}, {0, 0}, {0.8f, -0.45f}}, false, t);
        pen.line(0, 0, 0, 0.9f, t);
        break;
    case IconTray:
        pen.polyline({{-0.9f, 0.1f}, {-0.9f, 0.7f}, {0.9f, 0.7f}, {0.9f, 0.1f}, {0.55f, -0.6f}, {-0.55f, -0.6f}}, true,
                     t);
        pen.line(-0.9f, 0.1f, 0.9f, 0.1f, t);
        break;
    case IconWarning:
        pen.polyline({{-0.9f, 0.75f}, {0.9f, 0.75f}, {0, -0.85f}}, true, 1.2f * t);
        pen.line(0, -0.3f, 0, 0.25f, 1.3f * t);
        pen.dot(0, 0.5f, t);
        break;
    case IconImage: drawImage(pen); break;
    case IconFilm:
        pen.rect(-0.9f, -0.65f, 0.9f, 0.65f, t, t);
        for (int i = 0; i < 4; ++i) {
            // The centres fall at -0.65, -0.22, 0.21 and 0.64, which keeps the outermost holes
            // inside the frame at 0.9.
            const float c = 0.43f * static_cast<float>(i) - 0.65f;
            pen.rectFilled(c - 0.08f, -0.55f, c + 0.08f, -0.4f);
            pen.rectFilled(c - 0.08f, 0.4f, c + 0.08f, 0.55f);
        }
        break;
    case IconGlobe:
        pen.circle(0, 0, 0.9f, 24, t);
        // addEllipse knows nothing of the Pen's units, so the radii are scaled to pixels here.
        compat::addEllipse(pen.list, pen.centre, ImVec2(0.4f * pen.r, 0.9f * pen.r), pen.color, 0, 24, t);
        pen.line(-0.9f, 0, 0.9f, 0, t);
        break;
    case IconCells:
        pen.rect(-0.9f, -0.45f, 0.9f, 0.45f, t, t);
        for (int i = 0; i < 4; ++i) {
            // The bars start at -0.65, -0.27, 0.11 and 0.49; each is 0.2 wide with a gap of 0.18.
            const float x = 0.38f * static_cast<float>(i);
            pen.rectFilled(x - 0.65f, -0.2f, x - 0.45f, 0.2f);
        }
        break;
    case IconSparkle:
        // Both stars keep an inner distance of 0.28 times the tip, so the small one is the large
        // one at half size.
        drawStar(pen, -0.18f, 0.18f, 0.72f, 0.2016f);
        drawStar(pen, 0.6f, -0.55f, 0.36f, 0.1008f);
        break;
    default: break;
    }
}

}  // namespace

// The floor of one pixel applies below a size of about 11: 10 gives 1, 20 gives 1.8.
float iconStroke(float size) { return std::max(1.0f, 0.09f * size); }

void drawIcon(ImDrawList* list, IconId id, ImU32 color, ImVec2 centre, float size) {
    // The enum has int as its underlying type and can carry any number, so both ends are checked;
    // this is also where IconNone stops.
    if (!list || id < 0 || id >= kIconCount) return;
    const Pen pen{list, color, centre, size * 0.5f, iconStroke(size)};
    drawShapes(pen, id, size);
}

void icon(IconId id, const ImVec4& color, float size) {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    // At least as high as the font, so the icon lines up with text beside it: size 12 with font
    // size 16 gives a 12 by 16 box and a centre at (6, 8) from the cursor.
    const ImVec2 box(size, std::max(ImGui::GetFontSize(), size));
    // GetColorU32 multiplies in the style's current alpha, so the icon fades along with the
    // widgets around it.
    drawIcon(ImGui::GetWindowDrawList(), id, ImGui::GetColorU32(color),
             ImVec2(pos.x + box.x * 0.5f, pos.y + box.y * 0.5f), size);
    // Submitted after the position was read, since it moves the cursor on. It becomes the last
    // item, so a hover test right after icon() applies to this box.
    ImGui::Dummy(box);
}

}  // namespace vexa::ui

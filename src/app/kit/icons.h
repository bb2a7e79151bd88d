// The interface's icons, drawn at run time from lines, polygons and circles so
// they stay sharp at every scale and take any colour.
#pragma once

#include <imgui.h>

namespace vexa::ui {

// Icon ids; any other id draws nothing.
enum IconId : int {
    IconNone = -1,
    IconPlay = 0,
    IconPause = 1,
    IconStop = 2,
    IconHome = 3,
    IconHelp = 4,
    IconGear = 5,
    IconChevronRight = 6,
    IconChevronDown = 7,
    IconChevronUp = 8,
    IconDocument = 9,
    IconOpenOutside = 10,
    IconInfo = 11,
    IconClose = 12,
    IconCheck = 13,
    IconFolder = 14,
    IconAddMedia = 15,
    IconNodes = 16,
    IconLayers = 17,
    IconTerminal = 18,
    IconCube = 19,
    IconTray = 20,
    IconWarning = 21,
    IconImage = 22,
    IconFilm = 23,
    IconGlobe = 24,
    IconCells = 25,
    IconSparkle = 26,
};
inline constexpr int kIconCount = 27;

// Base stroke thickness of an icon of side `size`: max(1, 0.09 × size).
float iconStroke(float size);

// Draws icon `id` on a square of side `size` around `centre`; adds no item.
void drawIcon(ImDrawList* list, IconId id, ImU32 color, ImVec2 centre, float size);

// Places an icon at the cursor: a box `size` wide and max(font size, size)
// high with the icon centred in it.
void icon(IconId id, const ImVec4& color, float size);

}  // namespace vexa::ui

// Pieces the modal windows share: headings, paragraphs, bullets, tool rows,
// the bottom-right "Done" button and the opening of a centred modal.
#pragma once

#include <string>

#include <imgui.h>

namespace vexa {

void dialogHeading(const char* text);
void dialogBullet(const char* text);
void dialogParagraph(const char* text);
void dialogRow(const char* name, const char* description);
bool dialogDoneButton(float width);

// Opens popup `id` when `openNow` and it is not open yet, centres it on the
// work area with `size` (each side limited to 94 % of the work width and 92 %
// of the work height when positive) and begins it as a modal without title
// bar; `fixed` also turns off its scrolling. The caller ends it when true.
bool beginDialog(const char* id, bool openNow, bool fixed, ImVec2 size);

// A modal with a title bar (its id), centred, sized to its content within
// the widths given (design pixels); opened like beginDialog when `openNow`.
// The caller ends it when true.
bool beginTitledBox(const char* id, bool openNow, float minWidth, float maxWidth);
// Wrapped text for such a box: wrapping at its right edge would keep the box
// at its narrowest.
void boxText(const std::string& text, float maxWidth);

// The last component of a path, a trailing separator ignored.
std::string lastComponent(const std::string& path);

// Escape was pressed and no popup is open above the current one.
bool dialogEscape();

}  // namespace vexa

// Pieces the modal windows share: headings, paragraphs, bullets, tool rows,
// the bottom-right "Done" button and the opening of a centred modal.
#pragma once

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

// Escape was pressed and no popup is open above the current one.
bool dialogEscape();

}  // namespace vexa

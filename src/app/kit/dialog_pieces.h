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
// of the work height; a height of 0 follows the content) and begins it as a
// modal without title bar; `fixed` also turns off its scrolling. After a
// change of text size or window size it is sized and centred again; it always
// stays inside the work area. The caller ends it when true.
bool beginDialog(const char* id, bool openNow, bool fixed, ImVec2 size);

// A modal with a title bar (its id), centred, sized to its content within
// the widths given (design pixels) and within the work area; opened like
// beginDialog when `openNow`. The caller ends it when true.
bool beginTitledBox(const char* id, bool openNow, float minWidth, float maxWidth);

// The part of a modal above its footer, in a child window: as tall as its
// content while the modal fits the work area, else as tall as leaves room for
// what is above and below it, and scrolling then; the footer stays in view.
// It takes the height its content had on the previous frame. Pair every call
// with endDialogBody.
void beginDialogBody(const char* id);
void endDialogBody();

// Keeps the last item under the mouse pointer when using it changes the text
// size: call right after the item every frame, with whether it was used this
// frame. Once the interface is rebuilt at the new size, the modal it is in
// moves so that the item is back where the pointer was, as far as the work
// area lets it; a dialog body the item is in scrolls for the rest.
void keepUnderPointer(bool used);
// Wrapped text for such a box: wrapping at its right edge would keep the box
// at its narrowest.
void boxText(const std::string& text, float maxWidth);

// The last component of a path, a trailing separator ignored.
std::string lastComponent(const std::string& path);

// Escape was pressed and no popup is open above the current one.
bool dialogEscape();

}  // namespace vexa

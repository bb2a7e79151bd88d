// Pieces every stage card of the sidebar shares: the header row, the
// "Settings" disclosure and the row of centred statistics.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "app/kit/widgets.h"

namespace vexa {

// Step badge, title and a subtitle coloured by the card state, wrapped short
// of the card's button.
void stageCardHeader(int step, const char* title, const std::string& subtitle, ui::CardState cardState,
                     const ImVec4& accent);
// The "Settings" row; a click toggles `open`. Returns the new value.
bool settingsDrawer(bool& open);
// Centred (label, value) columns on a shaded strip, in further rows where the
// strip is too narrow for all of them side by side.
void statsRow(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace vexa

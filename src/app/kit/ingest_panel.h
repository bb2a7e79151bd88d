// The frame-extraction settings of one project as a column of setting rows.
#pragma once

#include <string>
#include <vector>

#include "app/kit/widgets.h"
#include "project/project_settings.h"

namespace vexa::ui {

// Draws and edits `settings`; true when a control changed it this frame.
// sampling: some input is not an image folder; is360: some input is a 360°
// video; isFisheye: some input is a dual-fisheye video.
bool ingestSettingsPanel(IngestSettings& settings, bool sampling, bool is360, bool isFisheye);

// ---- Texts and notes the panel shows, free of ImGui ----

// Whole degrees, rounded half away from zero: "190°".
std::string roundedDegreesText(double degrees);
// Degrees truncated toward zero, with sign: "-20°", "0°".
std::string truncatedDegreesText(double degrees);
// "off" below 1 degree, else rounded degrees.
std::string hideBelowText(double degrees);
// "off" below 0.01, else the rounded percentage: "5%".
std::string percentText(double fraction);
// The notes under the obstruction sliders, in drawing order.
std::vector<PanelNote> obstructionNotes(const IngestSettings& settings);
// The overlap note closing the 360° section.
PanelNote overlapNote(const IngestSettings& settings);

}  // namespace vexa::ui

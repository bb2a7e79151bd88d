/*
 * Draws nothing and returns false, empty strings or default notes whatever the arguments, so
 * callers receive no edit and no text to show.
 */
#include "app/ingest_panel.h"

namespace vexa::ui {

bool ingestSettingsPanel(IngestSettings&, bool, bool, bool) { return false; }
std::string roundedDegreesText(double) { return {}; }
std::string truncatedDegreesText(double) { return {}; }
std::string hideBelowText(double) { return {}; }
std::string percentText(double) { return {}; }
std::vector<PanelNote> obstructionNotes(const IngestSettings&) { return {}; }
PanelNote overlapNote(const IngestSettings&) { return {}; }

}  // namespace vexa::ui

/*
 * Answers the calls for the sparse settings with neutral results: no edit made, empty texts and an
 * empty list of names.
 */
#include "app/sparse_panel.h"

namespace vexa::ui {

// sparseCard ORs this into its `changed` flag, so false leaves the flag as it was.
bool sparseSettingsPanel(SparseSettings&, bool, const std::vector<InputSource>&) { return false; }
std::string sourceMixNote(const std::vector<InputSource>&) { return {}; }
std::string matcherLabel(Matcher) { return {}; }
std::string matcherDescription(Matcher) { return {}; }
std::string mapperLabel(MapperKind) { return {}; }
std::string cameraModelLabel(const std::string&) { return {}; }
const std::vector<std::string>& cameraModelNames() {
    // Static, so that the returned reference stays valid after the call.
    static const std::vector<std::string> names;
    return names;
}

}  // namespace vexa::ui

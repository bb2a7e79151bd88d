// The camera-solve settings of one project as a column of setting rows.
#pragma once

#include <string>
#include <vector>

#include "project/input_kind.h"
#include "project/project_settings.h"

namespace vexa::ui {

// Draws and edits `settings`; true when a control changed it this frame.
// knownIntrinsics: the cameras come with exact intrinsics (360° re-projection),
// so no camera model is offered; inputs: the project's inputs, read only.
bool sparseSettingsPanel(SparseSettings& settings, bool knownIntrinsics, const std::vector<InputSource>& inputs);

// How a project with several cameras is solved; "" for at most one camera.
std::string sourceMixNote(const std::vector<InputSource>& inputs);

// Option texts of the panel's choices.
std::string matcherLabel(Matcher matcher);
std::string matcherDescription(Matcher matcher);
std::string mapperLabel(MapperKind mapper);
std::string cameraModelLabel(const std::string& model);
const std::vector<std::string>& cameraModelNames();

}  // namespace vexa::ui

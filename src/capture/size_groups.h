// Camera groups split by image size: COLMAP shares one camera only between
// images of one size and skips every image of another size.
#pragma once

#include <string>
#include <vector>

#include "project/project.h"

namespace vexa {

// The frames (names relative to `frames`, sorted) as the groups a shared
// camera covers: one group for all, or one per folder when `perFolder`.
std::vector<CameraGroup> sharedCameraGroups(const std::string& frames, bool perFolder, const std::string& model);

// Each group whose images differ in size becomes one group per size, named
// "<group> (WxH)", largest first; a group of one size is kept as it is. A
// file whose size cannot be read stays with the largest part. `notes` gets a
// line for each group split.
std::vector<CameraGroup> splitBySize(const std::vector<CameraGroup>& groups, const std::string& frames,
                                     std::vector<std::string>& notes);

}  // namespace vexa

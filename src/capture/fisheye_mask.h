// The mask that keeps COLMAP's feature extractor inside the image circle of
// a fisheye lens, and optionally above an angle below the horizon.
#pragma once

#include <string>

namespace vexa {

// True when pixel (x, y) of a size × size equidistant fisheye image with
// this focal length stays visible: inside maxRadius and, when
// hideBelowDeg > 0, not looking more than hideBelowDeg below the horizon.
bool fisheyeMaskKeeps(int x, int y, int size, double focal, double maxRadius, double hideBelowDeg);

// Writes the white-on-black RGB PNG mask; false when lensSize < 1 or the file
// cannot be written.
bool writeFisheyeMask(const std::string& path, int lensSize, double fovDeg, double hideBelowDeg, double edgeMargin);

// Deletes the mask; a missing file or an error is ignored.
void removeFisheyeMask(const std::string& path);

}  // namespace vexa

// Finding the COLMAP model and the images folder that belong to a path.
#pragma once

#include <string>

namespace vexa::gs::colmap {

// True when `folder` holds cameras + images in one encoding (bin or txt).
bool hasModel(const std::string& folder);
// The first of path/sparse/0, path/sparse, path, path/colmap/sparse/0 holding
// a model; empty when none does.
std::string findModelDir(const std::string& path);
// path/images when that is a directory, else path.
std::string findImagesDir(const std::string& path);

}  // namespace vexa::gs::colmap

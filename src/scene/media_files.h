// Which files count as images and videos, and the search of a folder for them.
#pragma once

#include <string>
#include <vector>

namespace vexa {

// Lower-case extensions with their dot, in a fixed order.
const std::vector<std::string>& imageExtensions();
const std::vector<std::string>& videoExtensions();

// The extension of the last path component (dot included; empty without one,
// or when the only dot starts the name), in ASCII lower case.
std::string lowerExtension(const std::string& path);

bool isImageFile(const std::string& path);
bool isVideoFile(const std::string& path);

// Image files (or with `videos`, video files) anywhere below `folder`, sorted
// byte-wise. Hidden entries and folders holding a project.json are skipped,
// linked folders are not entered. A `folder` that is itself such a file
// lists only itself. Never throws for file-system problems.
std::vector<std::string> listImages(const std::string& folder, bool videos);

}  // namespace vexa

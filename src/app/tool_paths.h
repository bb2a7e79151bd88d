// The helper programs found for the preferences.
#pragma once

#include <string>

namespace vexa {

struct ToolPaths {
    std::string colmap;  // "" when COLMAP was not found
    std::string ffmpeg;  // "" when ffmpeg was not found
};

}  // namespace vexa

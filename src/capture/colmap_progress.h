// Progress parsers for COLMAP's output, the option pusher and the crop options
// of the undistortion.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vexa {

// The fraction a/b of the first "[a/b]" or "[a/b," in the line, clamped to 0..1.
std::optional<double> bracketProgress(const std::string& line);

// The mapper's progress over `imageCount` frames, read from its
// "Registering image #k (" lines.
std::function<std::optional<double>(const std::string&)> mapperProgress(int imageCount);

// Appends `name` and then `value` printed with "%.4f".
void pushOption(std::vector<std::string>& args, const char* name, double value);

struct UndistortCrop {
    std::vector<std::string> args;  // the undistorter's region options, in order
    double sideCrop = 0.0;          // fraction cut at the left, right and top
    double bottomCrop = 0.0;        // fraction cut at the bottom
};

// The undistorter's crop for a fisheye bottom crop and edge crop.
UndistortCrop undistortCrop(double bottomFraction, double sideFraction);

}  // namespace vexa

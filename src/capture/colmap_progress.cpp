/*
 * Turns COLMAP's console lines into progress fractions, and crop fractions into command-line
 * options. The two parsers look at one line at a time and answer nullopt when it carries no
 * progress, so a caller can feed them the whole output. The crop builder clamps its inputs before
 * it writes any option, and returns the fractions it settled on beside the options.
 */
#include "capture/colmap_progress.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace vexa {

namespace {

// A decimal number read from the start of the text; 0 when there is none.
double leadingNumber(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

}  // namespace

std::optional<double> bracketProgress(const std::string& line) {
    const size_t open = line.find('[');
    if (open == std::string::npos) return std::nullopt;
    const size_t slash = line.find('/', open);
    if (slash == std::string::npos) return std::nullopt;
    const size_t close = line.find_first_of("],", slash);
    if (close == std::string::npos) return std::nullopt;
    const double a = leadingNumber(line.substr(open + 1, slash - open - 1));
    const double b = leadingNumber(line.substr(slash + 1, close - slash - 1));
    // Written as a negation so that NaN is turned away together with zero and negative totals;
    // "[3/12]" passes and gives 0.25.
    if (!(b > 0)) return std::nullopt;
    return std::clamp(a / b, 0.0, 1.0);
}

std::function<std::optional<double>(const std::string&)> mapperProgress(int imageCount) {
    return [imageCount](const std::string& line) -> std::optional<double> {
        if (imageCount <= 0) return std::nullopt;
        const size_t at = line.find("Registering image #");
        if (at == std::string::npos) return std::nullopt;
        const size_t paren = line.find('(', at);
        if (paren == std::string::npos) return std::nullopt;
        // Skips any words between the parenthesis and the number. With 10 images, "Registering
        // image #7 (4)" gives (4 + 1) / 10 = 0.5.
        size_t digit = paren + 1;
        while (digit < line.size() && !std::isdigit(static_cast<unsigned char>(line[digit]))) ++digit;
        const double k = leadingNumber(line.substr(std::min(digit, line.size())));
        return std::clamp((k + 1) / imageCount, 0.0, 1.0);
    };
}

void pushOption(std::vector<std::string>& args, const char* name, double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", value);
    args.emplace_back(name);
    args.emplace_back(text);
}

UndistortCrop undistortCrop(double bottomFraction, double sideFraction) {
    UndistortCrop crop;
    const double bottom = std::clamp(bottomFraction, 0.0, 0.5);
    double side = std::clamp(sideFraction, 0.0, 0.35);
    // Keeps part of the height: a bottom of 0.5 with a side of 0.35 would leave 0.15, so the side
    // becomes 0.125 and 0.375 remains.
    if ((1.0 - bottom) - side < 0.25) side = (0.75 - bottom) / 2.0;
    if (side > 0) {
        pushOption(crop.args, "--roi_min_x", side);
        pushOption(crop.args, "--roi_max_x", 1.0 - side);
        pushOption(crop.args, "--roi_min_y", side);
    }
    // One option sets the lower edge, so the larger of the two crops applies there.
    const double m = std::max(side, bottom);
    if (m > 0) pushOption(crop.args, "--roi_max_y", 1.0 - m);
    crop.sideCrop = side;
    crop.bottomCrop = bottom;
    return crop;
}

}  // namespace vexa

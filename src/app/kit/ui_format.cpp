/*
 * Turns byte sizes, counts and stage states into short display strings built from the arguments
 * alone, and tests a path without throwing.
 */
#include "app/kit/ui_format.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace vexa {

std::string formatBytes(uint64_t bytes) {
    char text[32];
    const double b = static_cast<double>(bytes);
    // The unit is chosen from the integer before any rounding; 1,500,000 bytes give 1.43 and print
    // as "1 MB".
    if (bytes < (uint64_t(1) << 30))
        std::snprintf(text, sizeof text, "%.0f MB", b / 1048576.0);
    else
        std::snprintf(text, sizeof text, "%.1f GB", b / 1073741824.0);
    return text;
}

std::string formatCount(uint64_t n) {
    char text[32];
    if (n > 999999)
        std::snprintf(text, sizeof text, "%.1fM", static_cast<double>(n) / 1e6);
    else if (n > 999)
        std::snprintf(text, sizeof text, "%.0fK", static_cast<double>(n) / 1e3);
    else
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(n));
    return text;
}

std::string joinStatus(const std::string& title, const StageStatus& status) {
    std::string text = title + " · " + status.message;
    // The cast drops the fraction, so 0.999 shows 99% and 100% appears only once progress reaches
    // 1.
    if (status.progress >= 0.0f) text += " · " + std::to_string(static_cast<int>(status.progress * 100.0f)) + "%";
    return text;
}

bool isRegularFile(const std::string& path) {
    if (path.empty()) return false;
    std::error_code error;
    return std::filesystem::status(path, error).type() == std::filesystem::file_type::regular;
}

}  // namespace vexa

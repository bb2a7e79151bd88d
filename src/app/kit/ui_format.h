// Short texts the desktop program shows: byte sizes, counts, digit groups and
// the status line of a stage, plus the regular-file test of the screens.
#pragma once

#include <cstdint>
#include <string>

#include "pipeline/stage.h"
#include "pipeline/train_job.h"

namespace vexa {

// "%.0f MB" of bytes / 2^20 below 2^30 bytes, else "%.1f GB" of bytes / 2^30.
std::string formatBytes(uint64_t bytes);
// "999", "1K", "2K" (1500), "1000K" (999999), "1.0M", "2.5M".
std::string formatCount(uint64_t n);
// formatThousands and formatSplats: pipeline/train_job.h.
// title + " · " + message, then " · " + whole percent when progress >= 0.
std::string joinStatus(const std::string& title, const StageStatus& status);
// True only for an existing regular file; never throws.
bool isRegularFile(const std::string& path);

}  // namespace vexa

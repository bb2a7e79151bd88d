// A JSON description of one project folder, read only from what is on disk.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vexa {

// Name, inputs, progress, outputs, checkpoint and the last held-out quality
// of the project in `folder` (the path is reported as given). Throws the
// project loader's std::runtime_error when project.json is missing or
// damaged; problems with the outputs only leave their keys out.
nlohmann::json projectInfo(const std::string& folder);

// Something exists at `path`: its status can be read and is not "not found".
bool pathExists(const std::string& path);

// The PSNR and SSIM of the last "held-out" line within a training log's last
// kTrainingLogTailBytes, added to `info` as "psnr" and "ssim" when found and
// finite.
void addHeldOutQuality(const std::string& trainingLog, nlohmann::json& info);

}  // namespace vexa

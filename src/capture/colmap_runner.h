// One camera-solve run of COLMAP: its steps as child processes, the choice of
// option names, the GPU-to-CPU retry, and the whole solve sequence.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/tool_search.h"

namespace vexa {

class LogStore;
struct Project;
struct CameraGroup;
namespace gs {
class VkContext;
}

using StepProgress = std::function<void(const std::string&, std::optional<double>)>;
using LineProgress = std::function<std::optional<double>(const std::string&)>;

struct SparseResult {
    int32_t registeredImages = 0;
    int32_t imageCount = 0;
    int32_t modelCount = 0;
    std::string summary;  // "<registered>/<count> images registered"
};

struct ColmapRunner {
    ToolLocation tool;
    gs::VkContext* gpu = nullptr;  // null: no GPU matching
    LogStore* log = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    std::map<std::string, std::set<std::string>> helpOptions;  // per command, without "--"
    bool gpuStep = false;
    bool gpuFailed = false;
    std::set<std::string> cpuOnlyCommands;

    // Runs one COLMAP command; throws Cancelled, "Could not run COLMAP (...)"
    // or "<label> failed (COLMAP exit code N)" with the last output lines.
    void step(const std::string& label, const std::vector<std::string>& args, const StepProgress& progress,
              const LineProgress& parseProgress);
    // Runs a step whose GPU switch value is args[gpuValueIndex]; on a GPU
    // failure warns once and runs it again on the CPU.
    void stepWithGpuFallback(const std::string& label, std::vector<std::string>& args, size_t gpuValueIndex,
                             const StepProgress& progress, const LineProgress& parseProgress);
    // "--" and the first candidate the command's help lists (else the first).
    std::string option(const std::string& command, std::initializer_list<const char*> candidates);
    bool hasCommand(const std::string& command);

    // The whole camera solve of the project's frames into its dataset folder.
    SparseResult run(const Project& project, const StepProgress& progress);
    void extractFeatures(const Project& project, const CameraGroup* group, const std::string& imageListPath,
                         const std::string& label, const StepProgress& progress);
    // mode 0 exhaustive, 1 sequential.
    void matchOnGpu(const Project& project, int mode, const StepProgress& progress);
};

}  // namespace vexa

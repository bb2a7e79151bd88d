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
#include "project/project_settings.h"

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

// Throws the sentence that tells where to get COLMAP when `tool` was not found.
void requireColmap(const ToolLocation& tool);

class ColmapRunner {
public:
    ToolLocation tool;
    gs::VkContext* gpu = nullptr;  // null: no GPU matching
    LogStore* log = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    // A step that writes the database is refused on a disk with less room.
    uintmax_t minFreeBytes = uintmax_t(64) << 20;

    // The whole camera solve of the project's frames into its dataset folder.
    SparseResult run(const Project& project, const StepProgress& progress);

    // Runs one COLMAP command; throws Cancelled, "Could not run COLMAP (...)",
    // "<label> failed (COLMAP exit code N)" with the last output lines, or the
    // disk-full error (before the step, or when COLMAP reported it).
    void step(const std::string& label, const std::vector<std::string>& args, const StepProgress& progress,
              const LineProgress& parseProgress);
    // Runs a step whose GPU switch value is args[gpuValueIndex]; on a GPU
    // failure warns once and runs it again on the CPU.
    void stepWithGpuFallback(const std::string& label, std::vector<std::string>& args, size_t gpuValueIndex,
                             const StepProgress& progress, const LineProgress& parseProgress);
    // "--" and the first candidate the command's help lists (else the first).
    std::string option(const std::string& command, std::initializer_list<const char*> candidates);
    bool hasCommand(const std::string& command);
    void extractFeatures(const Project& project, const CameraGroup* group, const std::string& imageListPath,
                         const std::string& label, const StepProgress& progress);

    // What the runner has learnt so far: the options a command's help listed
    // (without "--"), the commands that failed on the GPU, and whether a GPU
    // attempt is under way.
    const std::set<std::string>& helpOptions(const std::string& command) const;
    const std::set<std::string>& cpuOnlyCommands() const { return cpuOnlyCommands_; }
    bool gpuStep() const { return gpuStep_; }
    // Images feature extraction skipped for a size unlike their shared camera's.
    int sizeSkipped() const { return sizeSkipped_; }

private:
    std::map<std::string, std::set<std::string>> helpOptions_;
    bool gpuStep_ = false;
    bool gpuFailed_ = false;
    std::set<std::string> cpuOnlyCommands_;
    int sizeSkipped_ = 0;

    // The steps of run, in order.
    void extractAllFeatures(const Project& project, int frameCount, const StepProgress& progress);
    // One extraction per group, each group sharing one camera.
    void extractGroups(const Project& project, const std::vector<CameraGroup>& groups, int frameCount,
                       const StepProgress& progress);
    // The project with the matcher and overlap matchPlan chooses for its frame count.
    Project matchedProject(const Project& project, bool logged, bool& closeLoop);
    // Matches as matchedProject chooses; true when the GPU matched.
    bool matchFeatures(const Project& project, const StepProgress& progress);
    // After a solve from the GPU's matches that left out most frames: matches
    // with COLMAP's matcher and solves again, keeping the solve that places
    // more. True when the new one does; `result` and `model` then follow it.
    bool solveAgainWithColmapMatches(const Project& project, int frameCount, SparseResult& result, std::string& model,
                                     const StepProgress& progress);
    // mode 0 exhaustive, 1 sequential.
    void matchOnGpu(const Project& project, int mode, bool closeLoop, const StepProgress& progress);
    void matchWithColmap(const Project& project, Matcher kind, bool vocabTree, const StepProgress& progress);
    void solveCameras(const Project& project, int frameCount, const StepProgress& progress);
    void logRegistration(const SparseResult& result, int frameCount);
    // The failure when nothing registered: overlap, unless images were
    // skipped for their size.
    std::string noReconstruction() const;
    std::string sizeSkippedText() const;
    void undistort(const Project& project, const std::string& model, const StepProgress& progress);
};

}  // namespace vexa

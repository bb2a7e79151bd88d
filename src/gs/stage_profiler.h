// Per-stage GPU times from timestamp queries and host times of a recorder's
// submissions, for benchmarks. A Recorder without a profiler records no
// timestamps.
#pragma once

#include <vulkan/vulkan.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexa::gs {

class VkContext;

// The parts of a render or training step the profiler times apart (the
// project's stages are vexa::Stage).
enum class GpuStage : uint32_t {
    Other,            // anything outside the stages below (8-bit conversion, copies)
    ActivateProject,  // activation and projection, which writes the depth keys
    DepthSort,        // the depth keys' sort
    BinScan,          // tiles per splat, their scan and the (tile, splat) pairs
    PairSort,         // the pairs bucketed by tile and each tile's range of them
    Rasterize,        // compositing
    Loss,             // ground truth, SSIM statistics and the loss sums
    LossGradient,
    RasterBackward,
    ProjectionBackward,
    GradientStats,
    Adam,
    Noise,
    Count
};
const char* gpuStageName(GpuStage stage);

enum class HostTime : uint32_t { Submit, Wait, Readback, Count };

class StageProfiler {
public:
    explicit StageProfiler(VkContext& context, uint32_t maxMarks = 256);
    ~StageProfiler();
    StageProfiler(const StageProfiler&) = delete;
    StageProfiler& operator=(const StageProfiler&) = delete;

    // Called by the Recorder: a fresh command buffer, a stage boundary, the
    // end of the buffer, and the results once its fence signalled.
    void begin(VkCommandBuffer cmd);
    void mark(VkCommandBuffer cmd, GpuStage stage);
    void end(VkCommandBuffer cmd);
    void collect();

    void addHost(HostTime what, double ms) { hostMs[static_cast<size_t>(what)] += ms; }
    double gpu(GpuStage stage) const { return gpuMs[static_cast<size_t>(stage)]; }
    double host(HostTime what) const { return hostMs[static_cast<size_t>(what)]; }
    void clear();

private:
    VkContext* context;
    VkQueryPool pool = VK_NULL_HANDLE;
    uint32_t capacity;
    double nsPerTick = 1.0;
    std::vector<GpuStage> stages;  // the stage each written timestamp opens
    std::array<double, static_cast<size_t>(GpuStage::Count)> gpuMs{};
    std::array<double, static_cast<size_t>(HostTime::Count)> hostMs{};
};

}  // namespace vexa::gs

/*
 * Times the stages of one command buffer with timestamp queries: begin resets the pool, each mark
 * opens a stage and thereby closes the one before it, and end writes the closing timestamp. Once
 * the GPU has finished, collect turns neighbouring timestamps into milliseconds and adds them to
 * per-stage totals, which grow over many buffers until clear.
 */
#include "gs/stage_profiler.h"

#include "gs/vk_context.h"

namespace vexa::gs {

const char* gpuStageName(GpuStage stage) {
    // Indexed by the enum value, so the order must follow GpuStage; the assertion catches a
    // missing name but not two swapped ones.
    static const char* const names[] = {
        "other", "activate + project", "depth keys + sort", "tile bins",           "pair sort",      "rasterize",
        "loss",  "loss gradient",      "raster backward",   "projection backward", "gradient stats", "adam",
        "noise"};
    static_assert(sizeof names / sizeof names[0] == static_cast<size_t>(GpuStage::Count));
    return names[static_cast<size_t>(stage)];
}

StageProfiler::StageProfiler(VkContext& ctx, uint32_t maxMarks) : context(&ctx), capacity(maxMarks) {
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(ctx.physicalDevice, &props);
    nsPerTick = props.limits.timestampPeriod > 0 ? props.limits.timestampPeriod : 1.0;
    VkQueryPoolCreateInfo ci{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
    ci.queryType = VK_QUERY_TYPE_TIMESTAMP;
    ci.queryCount = capacity;
    vkCheck(vkCreateQueryPool(ctx.device, &ci, nullptr, &pool), "vkCreateQueryPool");
}

StageProfiler::~StageProfiler() {
    if (pool) vkDestroyQueryPool(context->device, pool, nullptr);
}

void StageProfiler::begin(VkCommandBuffer cmd) {
    stages.clear();
    vkCmdResetQueryPool(cmd, pool, 0, capacity);
    mark(cmd, GpuStage::Other);
}

void StageProfiler::mark(VkCommandBuffer cmd, GpuStage stage) {
    // With a capacity of 256, marks use queries 0 to 254 and end has 255; time after a dropped
    // mark counts towards the last stage kept.
    if (stages.size() + 1 >= capacity) return;  // room for the end mark
    vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, pool, static_cast<uint32_t>(stages.size()));
    stages.push_back(stage);
}

void StageProfiler::end(VkCommandBuffer cmd) {
    vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, pool, static_cast<uint32_t>(stages.size()));
}

void StageProfiler::collect() {
    const uint32_t n = static_cast<uint32_t>(stages.size()) + 1;
    std::vector<uint64_t> ticks(n);
    const VkResult r = vkGetQueryPoolResults(context->device, pool, 0, n, n * sizeof(uint64_t), ticks.data(),
                                             sizeof(uint64_t), VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
    // At 10 ns per tick, ticks 100 and 300 add 200 * 10 * 1e-6 = 0.002 ms; a failed read adds
    // nothing.
    if (r == VK_SUCCESS)
        for (uint32_t i = 0; i + 1 < n; ++i)
            gpuMs[static_cast<size_t>(stages[i])] += double(ticks[i + 1] - ticks[i]) * nsPerTick * 1e-6;
    stages.clear();
}

void StageProfiler::clear() {
    gpuMs.fill(0);
    hostMs.fill(0);
}

}  // namespace vexa::gs

// Batches fills, copies and kernel dispatches into one command buffer and
// submits them together.
#pragma once

#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "gs/command_objects.h"
#include "gs/gpu_buffer.h"
#include "gs/kernels/kernel_id.h"
#include "gs/stage_profiler.h"

namespace vexa::gs {

class VkContext;
class KernelRegistry;

struct BufferBinding {
    const GpuBuffer* buffer = nullptr;
    VkDeviceSize offset = 0;
    VkDeviceSize range = VK_WHOLE_SIZE;
    BufferBinding(const GpuBuffer* b) : buffer(b) {}   // NOLINT: brace lists of buffers
    BufferBinding(const GpuBuffer& b) : buffer(&b) {}  // NOLINT
};
using Bindings = std::initializer_list<BufferBinding>;

struct DispatchGrid {
    uint32_t x = 0, y = 0;
};
// Two-dimensional grid of `groups` workgroups; y is 0 when it exceeds maxY.
DispatchGrid dispatchGrid(size_t groups, uint32_t maxX, uint32_t maxY);

class Recorder {
public:
    Recorder(VkContext& context, KernelRegistry& registry);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    void begin();
    void ensureRecording();
    void barrier();
    void fill(GpuBuffer& buffer, uint32_t value, size_t size = VK_WHOLE_SIZE, size_t offset = 0);
    void copy(const GpuBuffer& src, GpuBuffer& dst, size_t size, size_t srcOffset = 0, size_t dstOffset = 0);
    void dispatch(KernelId kernel, Bindings bindings, const void* push, uint32_t pushBytes, uint32_t groupsX,
                  uint32_t groupsY = 1, uint32_t groupsZ = 1);
    void dispatch1D(KernelId kernel, Bindings bindings, const void* push, uint32_t pushBytes, size_t threads);
    // `groups` workgroups, spread over a 2D grid as dispatch1D spreads them
    // (groupIndex() in the kernel numbers them).
    void dispatchGroups(KernelId kernel, Bindings bindings, const void* push, uint32_t pushBytes, size_t groups);
    // Push blocks passed by reference: their size comes from the type.
    template <typename Push>
    void dispatch(KernelId kernel, Bindings bindings, const Push& push, uint32_t groupsX, uint32_t groupsY = 1,
                  uint32_t groupsZ = 1) {
        dispatch(kernel, bindings, &push, sizeof push, groupsX, groupsY, groupsZ);
    }
    template <typename Push>
    void dispatch1D(KernelId kernel, Bindings bindings, const Push& push, size_t threads) {
        dispatch1D(kernel, bindings, &push, sizeof push, threads);
    }
    template <typename Push>
    void dispatchGroups(KernelId kernel, Bindings bindings, const Push& push, size_t groups) {
        dispatchGroups(kernel, bindings, &push, sizeof push, groups);
    }
    // By manifest name, for tools and tests.
    void dispatch(const std::string& kernel, Bindings bindings, const void* push, uint32_t pushBytes, uint32_t groupsX,
                  uint32_t groupsY = 1, uint32_t groupsZ = 1);
    void dispatch1D(const std::string& kernel, Bindings bindings, const void* push, uint32_t pushBytes, size_t threads);
    VkDescriptorSet allocateDescriptorSet(VkDescriptorSetLayout layout);
    void submitAndWait();

    // Timestamps around each stage and host times of each submission, while
    // a profiler is attached (benchmarks only).
    void setProfiler(StageProfiler* profiler) { this->profiler = profiler; }
    StageProfiler* stageProfiler() const { return profiler; }
    void stage(GpuStage s) {
        if (!profiler) return;
        ensureRecording();
        profiler->mark(commands.buffer, s);
    }

    bool isRecording() const { return recording; }
    size_t descriptorPoolCount() const { return descriptorPools.size(); }
    size_t currentPoolIndex() const { return poolIndex; }
    VkContext& ctx() const { return *context; }
    KernelRegistry& kernels() const { return *registry; }

private:
    VkContext* context;
    KernelRegistry* registry;
    CommandObjects commands;
    std::vector<VkDescriptorPool> descriptorPools;
    size_t poolIndex = 0;
    uint32_t setsFromPool = 0;  // sets taken from descriptorPools[poolIndex]
    bool recording = false;
    bool inFlight = false;  // submitted work whose completion was never observed
    StageProfiler* profiler = nullptr;
};

}  // namespace vexa::gs

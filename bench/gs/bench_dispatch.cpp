// Fixed cost of one compute dispatch: many small Adam dispatches in one
// submission, through the Recorder and recorded by hand with and without a
// barrier after each, by workgroup count. Run with LP_NUM_THREADS=2 and 8.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "gs/command_objects.h"
#include "gs/kernel_registry.h"
#include "gs/kernels/push_blocks.h"
#include "gs/recorder.h"
#include "gs/vk_context.h"

using namespace vexa::gs;
using Clock = std::chrono::steady_clock;

namespace {

// Each case is also run with a single dispatch as a baseline, which leaves 399 dispatches to
// divide by.
constexpr int kDispatches = 400;
constexpr int kRuns = 5;

// recordMs is CPU time spent recording commands; waitMs runs from the submission until the wait
// has returned.
struct Timing {
    double recordMs = 0, waitMs = 0;
};

template <class F>
Timing bestOf(F&& f) {
    // The run with the smallest sum wins and keeps both of its halves, so the two columns come
    // from the same run instead of being separate minima. The huge start value lets the first run
    // replace it.
    Timing best{1e30, 1e30};
    for (int r = 0; r < kRuns; ++r) {
        Timing t = f();
        if (t.recordMs + t.waitMs < best.recordMs + best.waitMs) best = t;
    }
    return best;
}

double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// Makes one dispatch's shader writes visible to the next one's reads and writes. A global barrier
// is enough here, as no image layouts or queue ownership change.
void memoryBarrier(VkCommandBuffer cmd) {
    VkMemoryBarrier mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    mb.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    mb.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &mb, 0,
                         nullptr, 0, nullptr);
}

// Dispatches recorded by hand with one descriptor set bound once.
class RawRecorder {
public:
    // Keeps references to the context and kernel, so both must outlive this object. The array of
    // buffer pointers is read only here, but the descriptor set goes on referring to the buffers
    // themselves, which must exist for each later run().
    RawRecorder(VkContext& ctx, const Kernel& kernel, const GpuBuffer* buffers[4])
        : ctx(ctx), kernel(kernel), objects(createCommandObjects(ctx)) {
        VkDescriptorPoolSize ps{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 4};
        VkDescriptorPoolCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
        ci.maxSets = 1;
        ci.poolSizeCount = 1;
        ci.pPoolSizes = &ps;
        vkCheck(vkCreateDescriptorPool(ctx.device, &ci, nullptr, &pool), "vkCreateDescriptorPool");
        VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
        ai.descriptorPool = pool;
        ai.descriptorSetCount = 1;
        ai.pSetLayouts = &kernel.setLayout;
        vkCheck(vkAllocateDescriptorSets(ctx.device, &ai, &set), "vkAllocateDescriptorSets");
        // The writes point into infos, so both arrays have to live until vkUpdateDescriptorSets
        // has read them.
        VkDescriptorBufferInfo infos[4];
        VkWriteDescriptorSet writes[4];
        for (uint32_t i = 0; i < 4; ++i) {
            infos[i] = {buffers[i]->buffer, 0, VK_WHOLE_SIZE};
            writes[i] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
            writes[i].dstSet = set;
            // The binding number is the position in the array, so the caller's order of params,
            // grads, m, v must match the kernel's bindings.
            writes[i].dstBinding = i;
            writes[i].descriptorCount = 1;
            writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            writes[i].pBufferInfo = &infos[i];
        }
        vkUpdateDescriptorSets(ctx.device, 4, writes, 0, nullptr);
    }
    ~RawRecorder() {
        // Destroying the pool also frees the set allocated from it, which is why the set has no
        // call of its own.
        vkDestroyDescriptorPool(ctx.device, pool, nullptr);
        destroyCommandObjects(ctx, objects);
    }

    // Records the same command buffer afresh and waits for it to finish. That wait is what allows
    // the next call to reset the buffer, since a command buffer must not be reset while the GPU is
    // still using it.
    Timing run(int dispatches, uint32_t groups, const AdamPush& push, bool barriers) {
        const auto t0 = Clock::now();
        vkResetCommandBuffer(objects.buffer, 0);
        VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(objects.buffer, &bi);
        // Pipeline, descriptor set and push constants stay in force for the whole command buffer,
        // so setting them once leaves only the dispatch, and perhaps a barrier, as the cost of
        // each step.
        vkCmdBindPipeline(objects.buffer, VK_PIPELINE_BIND_POINT_COMPUTE, kernel.pipeline);
        vkCmdBindDescriptorSets(objects.buffer, VK_PIPELINE_BIND_POINT_COMPUTE, kernel.layout, 0, 1, &set, 0, nullptr);
        vkCmdPushConstants(objects.buffer, kernel.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof push, &push);
        for (int d = 0; d < dispatches; ++d) {
            vkCmdDispatch(objects.buffer, groups, 1, 1);
            // Without the barrier the GPU may overlap the dispatches; the difference between the
            // two cases shows what the ordering costs. The buffer contents are not read back.
            if (barriers) memoryBarrier(objects.buffer);
        }
        vkEndCommandBuffer(objects.buffer);
        const auto t1 = Clock::now();
        submitToComputeQueue(ctx, objects);
        vkWaitForFences(ctx.device, 1, &objects.fence, VK_TRUE, UINT64_MAX);
        // A fence must be unsignalled when it is handed to the next submission.
        vkResetFences(ctx.device, 1, &objects.fence);
        return {ms(t0, t1), ms(t1, Clock::now())};
    }

private:
    VkContext& ctx;
    const Kernel& kernel;
    CommandObjects objects;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
};

// The recorder should hold no pending work on entry, or that work would be submitted and timed
// with these dispatches.
Timing throughRecorder(Recorder& rec, const GpuBuffer* b[4], int dispatches, uint32_t groups, const AdamPush& push) {
    const auto t0 = Clock::now();
    for (int d = 0; d < dispatches; ++d) rec.dispatch(KernelId::Adam, {b[0], b[1], b[2], b[3]}, push, groups);
    const auto t1 = Clock::now();
    rec.submitAndWait();
    return {ms(t0, t1), ms(t1, Clock::now())};
}

// Subtracting the single-dispatch run cancels the fixed cost of a submission. If one dispatch
// waits 0.5 ms and 400 wait 8.48 ms, the rest is 7.98 ms over 399 dispatches, or 20 µs each.
void row(const char* label, uint32_t groups, Timing one, Timing many) {
    const double perRecord = 1000.0 * (many.recordMs - one.recordMs) / (kDispatches - 1);
    const double perWait = 1000.0 * (many.waitMs - one.waitMs) / (kDispatches - 1);
    std::printf("%-28s %7u %12.1f %12.1f %12.1f\n", label, groups, perRecord, perWait, perRecord + perWait);
}

}  // namespace

int main() {
    try {
        // Comes before the context because the Vulkan loader picks up implicit layers when the
        // instance is created.
        disableImplicitLayers();
        VkContext ctx{VkContextOptions{}};
        KernelRegistry registry(ctx);
        Recorder rec(ctx, registry);
        std::printf("device: %s\n", ctx.info.describe().c_str());
        std::printf("per dispatch, µs, from %d dispatches in one submission less one\n", kDispatches);
        std::printf("%-28s %7s %12s %12s %12s\n", "case", "groups", "record", "run", "total");
        const uint32_t maxGroups = 64;
        // 4 bytes for each of 256 * 64 = 16384 elements gives 65536 bytes a buffer, just enough
        // for the largest case.
        const size_t bytes = 4ull * 256 * maxGroups;
        GpuBuffer params(ctx, bytes, MemoryKind::DeviceLocal, "params");
        GpuBuffer grads(ctx, bytes, MemoryKind::DeviceLocal, "grads");
        GpuBuffer m(ctx, bytes, MemoryKind::DeviceLocal, "m");
        GpuBuffer v(ctx, bytes, MemoryKind::DeviceLocal, "v");
        const GpuBuffer* buffers[4] = {&params, &grads, &m, &v};
        // Gives the shader defined contents to read, and submitting the fills here keeps them out
        // of the first timed run.
        rec.fill(params, 0);
        rec.fill(grads, 0);
        rec.fill(m, 0);
        rec.fill(v, 0);
        rec.submitAndWait();
        const Kernel& adam = registry.get(KernelId::Adam);
        // Declared after the buffers, registry and context, so it is destroyed before them.
        RawRecorder raw(ctx, adam, buffers);
        for (uint32_t groups : {1u, 8u, 64u}) {
            // The element count grows with the workgroups at 256 per group: 1 gives 256, 8 gives
            // 2048 and 64 gives 16384.
            const AdamPush push{256 * groups, 1e-3f, 0.9f, 0.999f, 1e-15f, 0.1f, 0.1f};
            auto viaRecorder = [&](int n) {
                return bestOf([&] { return throughRecorder(rec, buffers, n, groups, push); });
            };
            // C++ does not fix which of the two measurements runs first. Each is a best of five on
            // its own, and the kernel was already fetched from the registry above.
            row("recorder", groups, viaRecorder(1), viaRecorder(kDispatches));
            for (bool barriers : {true, false}) {
                auto viaRaw = [&](int n) { return bestOf([&] { return raw.run(n, groups, push, barriers); }); };
                row(barriers ? "one set, barrier each" : "one set, no barriers", groups, viaRaw(1),
                    viaRaw(kDispatches));
            }
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
}

/*
 * Records one Adam dispatch for each parameter group that has values, with the row-at-a-time
 * kernel where the group's four buffers can hold whole rows and the one-value kernel elsewhere.
 */
#include "gs/optimizer.h"

#include "gs/kernel_registry.h"
#include "gs/kernels/push_blocks.h"
#include "gs/recorder.h"
#include "gs/vk_context.h"

namespace vexa::gs {

namespace {

constexpr float kBeta1 = 0.9f, kBeta2 = 0.999f, kEpsilon = 1e-15f;

bool holdsRows(const GaussianModel& model, size_t g, uint32_t count, uint32_t rowValues) {
    // Whole rows in bytes: 10 values in rows of 8 take 2 rows, so 64 bytes, though the values fill
    // only 40.
    const VkDeviceSize rows = 4ull * rowValues * ((count + rowValues - 1ull) / rowValues);
    for (const GpuBuffer* b : {&model.params[g], &model.grad[g], &model.adam_m[g], &model.adam_v[g]})
        if (b->size < rows) return false;
    return true;
}

}  // namespace

void recordAdam(Recorder& rec, const GaussianModel& model, const AdamStep& step) {
    const AdamKernel wide = adamKernel(rec.ctx().info);
    for (size_t g = 0; g < 6; ++g) {
        const auto count = static_cast<uint32_t>(model.count * kGroupFloats[g]);
        if (count == 0 || (g == kShRest && !step.shRest)) continue;
        const AdamPush push{count, step.rates[g], kBeta1, kBeta2, kEpsilon, step.bc1, step.bc2};
        const Bindings buffers = {model.params[g], model.grad[g], model.adam_m[g], model.adam_v[g]};
        // The last row may run past count, so the choice is made afresh for each group.
        if (holdsRows(model, g, count, wide.rowValues))
            rec.dispatch1D(wide.id, buffers, push, (count + wide.rowValues - 1ull) / wide.rowValues);
        else
            rec.dispatch1D(KernelId::Adam, buffers, push, count);
    }
}

}  // namespace vexa::gs

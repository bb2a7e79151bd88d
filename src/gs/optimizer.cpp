#include "gs/optimizer.h"

#include "gs/kernels/push_blocks.h"
#include "gs/recorder.h"

namespace vexa::gs {

namespace {

constexpr float kBeta1 = 0.9f, kBeta2 = 0.999f, kEpsilon = 1e-15f;

bool holdsRows(const GaussianModel& model, size_t g, uint32_t count) {
    const VkDeviceSize rows = 16ull * ((count + 3ull) / 4);
    for (const GpuBuffer* b : {&model.params[g], &model.grad[g], &model.adam_m[g], &model.adam_v[g]})
        if (b->size < rows) return false;
    return true;
}

}  // namespace

void recordAdam(Recorder& rec, const GaussianModel& model, const AdamStep& step) {
    for (size_t g = 0; g < 6; ++g) {
        const auto count = static_cast<uint32_t>(model.count * kGroupFloats[g]);
        if (count == 0) continue;
        const AdamPush push{count, step.rates[g], kBeta1, kBeta2, kEpsilon, step.bc1, step.bc2};
        const bool wide = holdsRows(model, g, count);
        rec.dispatch1D(wide ? KernelId::AdamVec41 : KernelId::Adam,
                       {model.params[g], model.grad[g], model.adam_m[g], model.adam_v[g]}, push,
                       wide ? (count + 3ull) / 4 : count);
    }
}

}  // namespace vexa::gs

/*
 * Holds a splat model in GPU buffers, one per parameter group, and moves it to and from host
 * vectors. allocate comes first: it replaces the buffers, sets the capacity and leaves the count
 * at zero. upload then fills them within that capacity and sets the count, and download sizes the
 * host vectors and reads the data back. Gradients, Adam moments and statistics exist just for a
 * trainable model.
 */
#include "gs/gaussian_model.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "gs/kernel_registry.h"
#include "gs/storage_limits.h"
#include "gs/transfer.h"
#include "gs/vk_context.h"

namespace vexa::gs {

namespace {

constexpr size_t kFloatsPerSplat = 59;

// Every host vector of a group must hold exactly count × floats values.
void checkLength(const std::vector<float>& values, size_t count, size_t g, const char* what) {
    const size_t want = count * kGroupFloats[g];
    if (values.size() != want)
        throw std::invalid_argument(std::string("The splat data is inconsistent: ") + what + " '" + kGroupNames[g] +
                                    "' holds " + std::to_string(values.size()) + " values where " +
                                    std::to_string(count) + " splats need " + std::to_string(want) + ".");
}

}  // namespace

// A trainable splat costs 59 floats x 4 bytes x 4 copies (parameters, gradients, two moments) plus
// three 4-byte statistics, 956 bytes in all; otherwise it costs 236. Padding of the buffers is not
// counted.
size_t GaussianModel::bytesPerSplat(bool trainable) {
    return trainable ? kFloatsPerSplat * 4 * 4 + 12 : kFloatsPerSplat * 4;
}

void GaussianModel::release() {
    for (size_t g = 0; g < 6; ++g) {
        params[g].release();
        grad[g].release();
        adam_m[g].release();
        adam_v[g].release();
    }
    grad_sum.release();
    grad_hits.release();
    max_screen.release();
    capacity = 0;
    count = 0;
}

void GaussianModel::allocate(VkContext& ctx, size_t wanted, bool withGradients) {
    // An empty model still gets room for one splat, so that its buffers exist and can be bound.
    const size_t cap = std::max<size_t>(wanted, 1);
    // The widest group decides whether the kernels can bind the buffers.
    checkStorageRange(ctx, static_cast<uint64_t>(cap) * kGroupFloats[5] * 4, kGroupNames[5]);
    // Comes after the range check, so a refused capacity leaves the model as it was, and before
    // the new allocations, so old and new buffers do not need memory at the same time.
    release();
    trainable = withGradients;
    capacity = cap;
    for (size_t g = 0; g < 6; ++g) {
        // Whole 32-byte rows and whole pairs of splats, for kernels that
        // update eight values or two splats at a time.
        const size_t bytes = (wholeSplatPairs(cap) * kGroupFloats[g] * 4 + 31) & ~size_t(31);
        // For five splats the means get room for six: 6 x 3 x 4 = 72 bytes, rounded up to 96.
        params[g] = GpuBuffer(ctx, bytes, MemoryKind::DeviceLocal, kGroupNames[g]);
        if (trainable) {
            grad[g] = GpuBuffer(ctx, bytes, MemoryKind::DeviceLocal, "grad");
            adam_m[g] = GpuBuffer(ctx, bytes, MemoryKind::DeviceLocal, "adam_m");
            adam_v[g] = GpuBuffer(ctx, bytes, MemoryKind::DeviceLocal, "adam_v");
        }
    }
    if (!trainable) return;
    grad_sum = GpuBuffer(ctx, cap * 4, MemoryKind::DeviceLocal, "grad_sum");
    grad_hits = GpuBuffer(ctx, cap * 4, MemoryKind::DeviceLocal, "grad_hits");
    max_screen = GpuBuffer(ctx, cap * 4, MemoryKind::DeviceLocal, "max_screen");
    // Fresh device memory has undefined contents, while moments and statistics build on their
    // earlier values and so need a zero start.
    Transfer xfer(ctx);
    for (size_t g = 0; g < 6; ++g) xfer.fill(adam_m[g], 0);
    for (size_t g = 0; g < 6; ++g) xfer.fill(adam_v[g], 0);
    xfer.fill(grad_sum, 0);
    xfer.fill(grad_hits, 0);
    xfer.fill(max_screen, 0);
}

void GaussianModel::upload(Transfer& xfer, const HostSplats& splats, const AdamMoments* moments) {
    if (capacity < splats.count) throw std::logic_error("upload beyond GPU capacity");
    const size_t n = static_cast<size_t>(splats.count);
    const bool withMoments = moments && trainable;
    // All lengths are checked before the first copy, so inconsistent input throws with the GPU
    // data and the count untouched.
    for (size_t g = 0; g < 6; ++g) {
        checkLength(splats.group(g), n, g, "group");
        if (withMoments) {
            checkLength(moments->m[g], n, g, "first moments of group");
            checkLength(moments->v[g], n, g, "second moments of group");
        }
    }
    for (size_t g = 0; g < 6; ++g) {
        const size_t bytes = n * kGroupFloats[g] * 4;
        // Zero splats copy nothing, yet the count is still set below.
        if (bytes == 0) continue;
        xfer.upload(params[g], splats.group(g).data(), bytes);
        if (withMoments) {
            xfer.upload(adam_m[g], moments->m[g].data(), bytes);
            xfer.upload(adam_v[g], moments->v[g].data(), bytes);
        }
    }
    count = n;
}

void GaussianModel::download(Transfer& xfer, HostSplats& out, AdamMoments* moments, size_t n) {
    out.count = n;
    for (size_t g = 0; g < 6; ++g) out.group(g).resize(n * kGroupFloats[g]);
    if (moments)
        for (size_t g = 0; g < 6; ++g) {
            moments->m[g].resize(n * kGroupFloats[g]);
            moments->v[g].resize(n * kGroupFloats[g]);
        }
    for (size_t g = 0; g < 6; ++g) {
        const size_t bytes = n * kGroupFloats[g] * 4;
        if (bytes == 0) continue;
        xfer.download(params[g], out.group(g).data(), bytes);
        // Moments asked of a model that is not trainable are sized above but not read.
        if (moments && trainable) {
            xfer.download(adam_m[g], moments->m[g].data(), bytes);
            xfer.download(adam_v[g], moments->v[g].data(), bytes);
        }
    }
}

}  // namespace vexa::gs

// Splat parameters on the GPU, and for a trainable model their gradients,
// Adam moments and gradient statistics.
#pragma once

#include <cstddef>

#include "gs/gpu_buffer.h"
#include "gs/host_types.h"

namespace vexa::gs {

class VkContext;
class Transfer;

struct GaussianModel {
    size_t capacity = 0;
    size_t count = 0;
    bool trainable = false;
    GpuBuffer params[6];   // one buffer per group, named by kGroupNames
    GpuBuffer grad[6];     // trainable only
    GpuBuffer adam_m[6];   // trainable only
    GpuBuffer adam_v[6];   // trainable only
    GpuBuffer grad_sum;    // trainable only: summed screen-space gradient lengths
    GpuBuffer grad_hits;   // trainable only: observations in grad_sum
    GpuBuffer max_screen;  // trainable only: largest on-screen radius, as a fraction of the image's longer side

    // GPU bytes one splat of capacity costs.
    static size_t bytesPerSplat(bool trainable);

    void release();
    // Replaces every buffer; moments and statistics start at zero. Refuses a
    // capacity whose buffers the device could not bind.
    void allocate(VkContext& ctx, size_t capacity, bool trainable);
    // Copies the splats (and, for a trainable model, the moments) to the GPU.
    void upload(Transfer& xfer, const HostSplats& splats, const AdamMoments* moments);
    // Reads the first `count` splats (and moments) back.
    void download(Transfer& xfer, HostSplats& out, AdamMoments* moments, size_t count);
};

}  // namespace vexa::gs

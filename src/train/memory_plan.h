// How many splats a training run can afford on a device: the splat budget or
// cap and the MCMC start count, from the device's memory figures.
#pragma once

#include <cstdint>
#include <string>

#include "train/trainer_options.h"

namespace vexa::gs {

// The device figures the plan needs (injectable for tests).
struct DeviceMemory {
    uint64_t vramBytes = 0;
    uint64_t maxAllocationBytes = 0;
    uint64_t maxStorageBufferRange = 0;
    uint64_t budgetUsage = 0;  // VK_EXT_memory_budget figures; budget 0 = not reported
    uint64_t budgetBytes = 0;
    bool hostMemory = false;     // a CPU device: its memory is the host's RAM
    uint64_t hostDataBytes = 0;  // RAM the dataset holds, counted against a CPU device
};

struct MemoryPlan {
    uint64_t available = 0;   // V: memory the device offers
    uint64_t fixedBytes = 0;  // X: images, fixed working memory (and on a CPU device the dataset)
    uint64_t usable = 0;      // Y: 85 % of V
    uint64_t fit = 0;         // splats that fit
    uint64_t budget = 0;      // MCMC budget or Vanilla cap
    uint64_t mcmcStart = 0;   // MCMC start count
};

// Bytes / 2^30 with one decimal and " GB"; a count of bytes too large for
// 64 bits is given as a double.
std::string formatGB(double bytes);

// The plan for normalised options and the largest training image; throws
// std::runtime_error when the images or the MCMC budget do not fit.
MemoryPlan planTrainingMemory(const DeviceMemory& device, int32_t maxWidth, int32_t maxHeight,
                              const TrainerOptions& options);

// Why a scene of `count` splats cannot be shown (read into host memory, then
// a render-only model and renderer on the device) with this device and
// `hostBytes` of memory (0 = unknown); empty when it can. Completes a
// sentence: "its 10000000 splats need 5.1 GB of GPU memory; this GPU has 2.0 GB".
std::string viewMemoryProblem(const DeviceMemory& device, uint64_t count, uint64_t hostBytes);

}  // namespace vexa::gs

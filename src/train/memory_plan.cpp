/*
 * Turns a device's memory figures into splat counts or a reason to refuse. Training takes 85 % of
 * the offered memory, subtracts what the images and working memory need and divides the rest by
 * the cost of one splat, also holding the largest per-splat buffer under the device's limits.
 * Viewing compares whole totals without that margin. Training problems are thrown as exceptions,
 * while viewing problems come back as text.
 */
#include "train/memory_plan.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "gs/host_types.h"

namespace vexa::gs {

namespace {

constexpr uint64_t kBytesPerSplat = kTrainableBytesPerSplat + kRendererBytesPerSplat;
constexpr uint64_t kHostBytesPerSplat = kSplatFloats * 4;  // the parameters, without moments
constexpr uint64_t kViewBytesPerSplat = kHostBytesPerSplat + kRendererBytesPerSplat;
constexpr uint64_t kLargestSplatBuffer = 180;  // 45 higher SH coefficients

// Memory the device offers: its heap, or less when a budget says so.
uint64_t deviceAvailable(const DeviceMemory& device) {
    if (device.budgetBytes == 0) return device.vramBytes;
    return std::min(device.vramBytes, device.budgetBytes + device.budgetUsage);
}

}  // namespace

std::string formatGB(double bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f GB", bytes / 1073741824.0);
    return text;
}

MemoryPlan planTrainingMemory(const DeviceMemory& device, int32_t maxWidth, int32_t maxHeight,
                              const TrainerOptions& options) {
    MemoryPlan plan;
    const uint64_t v = deviceAvailable(device);
    plan.available = v;
    // Negative sizes become 0 before the cast, which would otherwise turn them into huge unsigned
    // values.
    const uint64_t pixels =
        static_cast<uint64_t>(std::max(maxWidth, 0)) * static_cast<uint64_t>(std::max(maxHeight, 0));
    plan.fixedBytes = pixels * kTrainingBytesPerPixel + kTrainingFixedBytes;
    // A CPU device draws on the same RAM that holds the dataset.
    if (device.hostMemory) plan.fixedBytes += device.hostDataBytes;
    plan.usable = static_cast<uint64_t>(0.85 * static_cast<double>(v));

    const std::string tooLarge = "The training images (" + std::to_string(maxWidth) + "x" + std::to_string(maxHeight) +
                                 ") do not fit in this GPU's " + formatGB(v) + ". Lower the training resolution.";
    // Equality is refused too; past this check the unsigned subtraction for fit cannot wrap.
    if (plan.fixedBytes >= plan.usable) throw std::runtime_error(tooLarge);
    // Every per-splat buffer must be allocatable and bindable.
    uint64_t bufferLimit = device.maxAllocationBytes;
    // A range of 0 sets no limit here, whereas a maxAllocationBytes of 0 makes fit 0 and ends in
    // the exception below.
    if (device.maxStorageBufferRange != 0) bufferLimit = std::min(bufferLimit, device.maxStorageBufferRange);
    // The tighter of the two limits decides. A buffer limit of 4294967296 bytes allows 23860929
    // splats, however much memory is free.
    plan.fit = std::min(bufferLimit / kLargestSplatBuffer, (plan.usable - plan.fixedBytes) / kBytesPerSplat);
    if (plan.fit < 1) throw std::runtime_error(tooLarge);

    if (options.technique != Technique::Vanilla) {
        const uint64_t b = options.splatBudget != 0 ? options.splatBudget : defaultSplatBudget(options.iterations);
        if (plan.fit < b)
            throw std::runtime_error(
                "A budget of " + std::to_string(b) + " splats needs about " +
                formatGB(static_cast<double>(b) * kBytesPerSplat + static_cast<double>(plan.fixedBytes)) +
                " of GPU memory; this GPU has " + formatGB(v) + ". The largest budget that fits is about " +
                std::to_string(plan.fit - plan.fit % 1000) + ".");
        plan.budget = b;
        // The start must not exceed the budget, as mcmcGrowthTarget subtracts the two unsigned.
        // Below the cap, a budget of 2002 starts at 1001, 2001 at 1000 and 600 at 600.
        if (b >= options.mcmcStartCap)
            plan.mcmcStart = options.mcmcStartCap;
        else if (b >= 2002)
            plan.mcmcStart = b / 2;
        else
            plan.mcmcStart = std::min<uint64_t>(b, 1000);
    } else {
        // Vanilla does not insist on its budget: unset or larger than fit, it becomes fit rather
        // than an error, and mcmcStart stays 0.
        plan.budget = options.splatBudget >= 1 && options.splatBudget <= plan.fit ? options.splatBudget : plan.fit;
    }
    return plan;
}

std::string viewMemoryProblem(const DeviceMemory& device, uint64_t count, uint64_t hostBytes) {
    const std::string splats = "its " + std::to_string(count) + " splats need ";
    // Computed in double so that a huge count cannot wrap round to a small need.
    const double onDevice = static_cast<double>(count) * kViewBytesPerSplat;
    // A CPU device draws on the same memory as the host copy.
    const double onHost = static_cast<double>(count) * kHostBytesPerSplat + (device.hostMemory ? onDevice : 0);
    if (hostBytes != 0 && onHost > static_cast<double>(hostBytes))
        return splats + formatGB(onHost) + ", more than this computer's " + formatGB(hostBytes) + " of memory";
    const uint64_t available = deviceAvailable(device);
    // An available figure of 0 counts as unknown and raises no objection.
    if (available != 0 && onDevice > static_cast<double>(available))
        return splats + formatGB(onDevice) + " of GPU memory; this GPU has " + formatGB(available);
    return {};
}

}  // namespace vexa::gs

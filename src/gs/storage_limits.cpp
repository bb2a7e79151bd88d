/*
 * Checks a buffer's size against the device's storage-buffer range and throws with a message for
 * the user when it does not fit.
 */
#include "gs/storage_limits.h"

#include <stdexcept>
#include <string>

#include "gs/gpu_buffer.h"
#include "gs/vk_context.h"

namespace vexa::gs {

namespace {

// Rounds up: 1 byte gives 1 MB and 1048577 bytes give 2 MB.
std::string megabytes(uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB"; }

}  // namespace

void checkStorageRange(const VkContext& context, uint64_t bytes, const char* name) {
    const uint64_t range = context.info.maxStorageBufferRange;
    // The size after GpuBuffer's rounding is compared, while the message reports the bytes asked
    // for. A range of 0 turns the check off.
    if (range == 0 || GpuBuffer::roundedSize(bytes) <= range) return;
    throw std::runtime_error("The GPU buffer '" + std::string(name) + "' would need " + megabytes(bytes) +
                             ", above this GPU's storage-buffer limit of " + megabytes(range) +
                             ". Use fewer splats or smaller images.");
}

void checkViewRange(const VkContext& context, uint64_t bytes, uint64_t pixels) {
    const uint64_t range = context.info.maxStorageBufferRange;
    if (range == 0 || GpuBuffer::roundedSize(bytes) <= range) return;
    throw std::runtime_error("A view of " + std::to_string(pixels) + " pixels would need " + megabytes(bytes) +
                             " for its image, above this GPU's storage-buffer limit of " + megabytes(range) +
                             ". Make the window smaller.");
}

}  // namespace vexa::gs

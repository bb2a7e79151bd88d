// Refusal of buffers a kernel could not bind (larger than the device's
// storage-buffer range), made before anything is allocated.
#pragma once

#include <cstdint>

namespace vexa::gs {

class VkContext;

// Throws std::runtime_error with advice for the user when a storage buffer of
// `bytes` (before rounding) exceeds the device's maxStorageBufferRange.
void checkStorageRange(const VkContext& context, uint64_t bytes, const char* name);
// The same for the 8-bit image of a view of `pixels` pixels, whose advice is
// a smaller window.
void checkViewRange(const VkContext& context, uint64_t bytes, uint64_t pixels);

}  // namespace vexa::gs

// Refusal of buffers a kernel could not bind (larger than the device's
// storage-buffer range), made before anything is allocated.
#pragma once

#include <cstdint>

namespace vexa::gs {

class VkContext;

// Throws std::runtime_error with advice for the user when a storage buffer of
// `bytes` (before rounding) exceeds the device's maxStorageBufferRange.
void checkStorageRange(const VkContext& context, uint64_t bytes, const char* name);

}  // namespace vexa::gs

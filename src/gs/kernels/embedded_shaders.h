// The compute kernels compiled to SPIR-V at build time, in catalogue order.
// The table ends with a record whose name is null.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexa::gs {

struct EmbeddedShader {
    const char* name;
    const uint32_t* code;
    size_t bytes;
};

extern const EmbeddedShader kEmbeddedShaders[];

}  // namespace vexa::gs

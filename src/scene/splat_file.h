// .splat scene files: 32-byte records, most important splats first.
#pragma once

#include <string>

#include "gs/host_types.h"

namespace vexa::gs {

// Writes through "<path>.partial" and a rename.
void writeSplat(const std::string& path, const HostSplats& splats);

}  // namespace vexa::gs

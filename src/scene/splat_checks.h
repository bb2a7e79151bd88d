// Checks the writers and readers of splat files make before trusting data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gs/host_types.h"

namespace vexa::gs {

// Why the first `groups` parameter groups of `splats` cannot be written:
// "the splat data is incomplete" or "the splats hold values that are not
// finite numbers"; empty when they can.
std::string splatDataProblem(const HostSplats& splats, std::size_t groups = 6);

// Removes the splats holding a value that is not a finite number, keeping
// the others in order; returns how many were removed.
uint64_t dropNonFiniteSplats(HostSplats& splats);

}  // namespace vexa::gs

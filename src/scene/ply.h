// PLY scene files: splats as binary little-endian PLY (62 floats a vertex),
// and reading of splat PLYs and plain coloured point clouds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gs/host_types.h"

namespace vexa::gs {

// Writes through "<path>.partial" and a rename; `comment` is one line or empty.
void writePly(const std::string& path, const HostSplats& splats, const std::string& comment);
// `check` gets the vertex count, once the header proved the file can hold
// it and before anything is allocated, and may throw to refuse it. Splats
// holding values that are not finite numbers are left out; `warnings`, when
// given, receives a sentence naming the file for them and for a vertex
// property declared more than once (the last is read).
HostSplats readPly(const std::string& path, const std::function<void(uint64_t count)>& check = {},
                   std::vector<std::string>* warnings = nullptr);
// Vertex count and kind from the header alone; false when it cannot be read.
bool plyInfo(const std::string& path, uint64_t& vertexCount, bool& isSplat);
// Per-axis positions of rank fraction·count from either end.
void percentileBounds(const HostSplats& splats, float lo[3], float hi[3], float fraction);
// The step of the 32-bit positions the files hold at the splats' farthest
// coordinate from the origin: the spacing of floats there.
double positionStep(const HostSplats& splats);
// The median over the splats of their largest size (exp of the log scale).
double medianSplatSize(const HostSplats& splats);
// Files whose position step exceeds kCoarseStep times the median splat's size
// show the scene coarser than it was trained.
inline constexpr double kCoarseStep = 0.25;
// A warning that names the step when it is coarse; empty otherwise.
std::string coarsePositionsWarning(const HostSplats& splats);

}  // namespace vexa::gs

// Checkpoint files: a 112-byte header, then per parameter group the
// parameters, first and second Adam moments of every splat. The splats are
// held in the frame the header names (format 1 files: the world's).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "gs/host_types.h"
#include "scene/world_frame.h"

namespace vexa::gs {

// The raw header, little-endian, read and written as its 112 bytes.
struct CheckpointHeader {
    char magic[8] = {'V', 'E', 'X', 'A', 'C', 'K', 'P', 'T'};
    uint32_t format = 2;
    int32_t technique = 0;
    int32_t step = 0;
    int32_t iterations = 0;
    int32_t shDegree = 3;
    int32_t numDownscales = 2;
    int32_t downscaleInterval = 0;
    uint32_t groups = 6;
    uint64_t count = 0;
    uint64_t budget = 0;
    uint64_t mcmcStart = 0;
    uint64_t rng = 0;
    uint64_t seed = 0;
    float sceneScale = 1.0f;
    float frameUnit = 1;  // format 1 files hold zeros here: the world's frame
    double frameOrigin[3] = {0, 0, 0};
};
static_assert(sizeof(CheckpointHeader) == 112, "the checkpoint header is 112 bytes");

// The frame a checkpoint's splats are held in.
WorldFrame checkpointFrame(const CheckpointHeader& header);

// Bytes of one splat in the body: its floats, each with two moments.
inline constexpr uint64_t kCheckpointBytesPerSplat = kSplatFloats * 3 * 4;
// Largest splat count a checkpoint may declare.
inline constexpr uint64_t kMaxCheckpointSplats = 1ull << 28;
// Most downscale levels a checkpoint may declare.
inline constexpr int32_t kMaxCheckpointDownscales = 10;

// Why a file with this header and size cannot be used; empty when it can.
std::string validateCheckpointHeader(const CheckpointHeader& header, uint64_t fileSize);
// Why the file at `path` is no usable checkpoint ("there is none", "it is
// truncated (N bytes)", ...); empty when it is one. Never throws.
std::string checkpointProblem(const std::string& path);
// The header of a usable checkpoint; never throws.
std::optional<CheckpointHeader> peekCheckpoint(const std::string& path);
// Reads a whole checkpoint into `splats` and `moments`. A count above
// `maxSplats` (what the device can hold) or above what this computer's memory
// can hold is refused, naming the file, before anything is allocated.
CheckpointHeader loadCheckpoint(const std::string& path, HostSplats& splats, AdamMoments& moments,
                                uint64_t maxSplats = kMaxCheckpointSplats);
// Reads only the splats of a checkpoint, to show them, in the world's frame:
// the optimiser moments are skipped. `check` gets the count once the header is valid and may throw
// to refuse it; a count above what this computer's memory can hold is refused
// too, before anything is allocated. Refusals read "Cannot open <path>: <why>.".
HostSplats readCheckpointSplats(const std::string& path, const std::function<void(uint64_t count)>& check = {});
// Writes through "<path>.partial" and one rename; header.count is replaced by
// the splats' count.
void saveCheckpoint(const std::string& path, const CheckpointHeader& header, const HostSplats& splats,
                    const AdamMoments& moments);

}  // namespace vexa::gs

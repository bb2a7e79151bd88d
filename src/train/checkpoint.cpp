/*
 * Writes and reads training state as a raw header followed by six parameter groups, each stored as
 * its parameters and then its two Adam moment arrays, all in 32-bit floats. Every reader passes
 * the header through validateCheckpointHeader before trusting its count for an allocation.
 * loadCheckpoint restores everything for resuming, while readCheckpointSplats skips the moments
 * and moves the splats to the default frame. saveCheckpoint and both body readers share the group
 * order, so a change to one must be made in all three.
 */
#include "train/checkpoint.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <system_error>

#include "base/atomic_file.h"
#include "base/platform_paths.h"
#include "base/regular_file.h"
#include "train/memory_plan.h"

namespace vexa::gs {

namespace fs = std::filesystem;

namespace {

// A short read sets the stream's fail state, so the result is false both at an early end of file
// and on a read error.
bool readExactly(std::istream& in, void* data, uint64_t bytes) {
    in.read(static_cast<char*>(data), static_cast<std::streamsize>(bytes));
    return in && static_cast<uint64_t>(in.gcount()) == bytes;
}

void writeFloats(std::ostream& out, const std::vector<float>& values, uint64_t floats) {
    // Checked before writing, because write would otherwise read past the end of the vector. Extra
    // values beyond the count are ignored.
    if (values.size() < floats) throw std::invalid_argument("The splat data is shorter than its count.");
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(floats * 4));
}

bool hasFinitePosition(const HostSplats& splats) {
    for (uint64_t i = 0; i < splats.count; ++i)
        if (std::isfinite(splats.means[3 * i]) && std::isfinite(splats.means[3 * i + 1]) &&
            std::isfinite(splats.means[3 * i + 2]))
            return true;
    return false;
}

}  // namespace

// Returns an empty string for a usable header, otherwise a clause without a capital or full stop,
// which callers put after their own opening and a colon. The magic and format come first, since
// the other fields only have a meaning once those are known.
std::string validateCheckpointHeader(const CheckpointHeader& header, uint64_t fileSize) {
    if (std::memcmp(header.magic, "VEXACKPT", 8) != 0) return "it is not a VexaGrove checkpoint";
    if (header.format != 1 && header.format != 2)
        return "it was written by a newer VexaGrove (format " + std::to_string(header.format) +
               ", this build reads up to 2)";
    if (header.groups != 6) return "its parameter layout is not one this build knows";
    // These fields drive the optimiser and the image levels on resume.
    if (header.technique != 0 && header.technique != 1)
        return "its training technique (" + std::to_string(header.technique) + ") is not one this build knows";
    if (header.step < 0) return "its step counter is negative (" + std::to_string(header.step) + ")";
    if (header.shDegree < 0 || header.shDegree > 3)
        return "its SH degree (" + std::to_string(header.shDegree) + ") is outside 0 to 3";
    if (header.numDownscales < 0 || header.numDownscales > kMaxCheckpointDownscales || header.downscaleInterval < 0)
        return "its downscale settings (" + std::to_string(header.numDownscales) + " levels every " +
               std::to_string(header.downscaleInterval) + " steps) are implausible";
    if (!std::isfinite(header.sceneScale)) return "its scene scale is not a finite number";
    // The comparison with 0 is false for NaN, and isfinite rules out infinity. The result matters
    // only for format 2; format 1 passes whatever these fields hold.
    const bool frameKnown = header.frameUnit > 0 && std::isfinite(header.frameUnit) &&
                            std::isfinite(header.frameOrigin[0]) && std::isfinite(header.frameOrigin[1]) &&
                            std::isfinite(header.frameOrigin[2]);
    if (header.format == 2 && !frameKnown) return "its frame of coordinates is not a usable one";
    // Bounding the count here also bounds the product in the size check that follows. That check
    // is a minimum: a longer file is accepted.
    if (header.count == 0 || header.count > kMaxCheckpointSplats) return "it holds an implausible number of splats";
    if (fileSize < sizeof(CheckpointHeader) + kCheckpointBytesPerSplat * header.count)
        return "it is truncated (" + std::to_string(fileSize) + " bytes)";
    return {};
}

// A format 1 file has its frame fields ignored and gets the default frame.
WorldFrame checkpointFrame(const CheckpointHeader& header) {
    WorldFrame frame;
    if (header.format < 2) return frame;
    frame.unit = header.frameUnit;
    std::copy_n(header.frameOrigin, 3, frame.origin);
    return frame;
}

// Returns an empty string when the header is valid and the file is long enough for its count. The
// body is not read, so a load can still fail on its values or for lack of memory.
std::string checkpointProblem(const std::string& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return "there is none";
    // Only a regular file is opened: a FIFO would block the open.
    if (!fs::is_regular_file(path, ec)) return "it cannot be read";
    std::ifstream in(path, std::ios::binary);
    const uint64_t size = fs::file_size(path, ec);
    if (!in.is_open() || ec) return "it cannot be read";
    CheckpointHeader header;
    if (!readExactly(in, &header, sizeof header)) return "it is too small to be a checkpoint";
    return validateCheckpointHeader(header, size);
}

// Validates the header as checkpointProblem does, but folds every failure into nullopt, for
// callers that need the fields and not the reason.
std::optional<CheckpointHeader> peekCheckpoint(const std::string& path) {
    if (isSpecialFile(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return std::nullopt;
    CheckpointHeader header;
    if (!readExactly(in, &header, sizeof header)) return std::nullopt;
    std::error_code ec;
    const uint64_t size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    if (!validateCheckpointHeader(header, size).empty()) return std::nullopt;
    return header;
}

namespace {

// Why `count` splats of `bytesPerSplat` cannot be loaded here; empty when they can.
std::string loadLimitProblem(uint64_t count, uint64_t maxSplats, uint64_t bytesPerSplat) {
    if (count > maxSplats)
        return "it holds " + std::to_string(count) + " splats, more than this GPU can train (" +
               std::to_string(maxSplats) + ")";
    // A result of 0 or less is taken as an unknown memory size, and the check is then skipped.
    const long memory = totalMemory();
    const uint64_t bytes = count * bytesPerSplat;
    if (memory > 0 && bytes > static_cast<uint64_t>(memory))
        return "its " + std::to_string(count) + " splats need " + formatGB(bytes) + ", more than this computer's " +
               formatGB(static_cast<uint64_t>(memory)) + " of memory";
    return {};
}

// Opens `path` and reads and checks its header; `refusal` begins every
// message about the file's content ("Cannot resume from <path>").
CheckpointHeader openCheckpoint(const std::string& path, std::ifstream& in, const std::string& refusal) {
    // Has to precede the open, which could block on something like a FIFO.
    if (isSpecialFile(path)) throw std::runtime_error("Could not open " + path + ": not a regular file");
    in.open(path, std::ios::binary);
    if (!in.is_open()) throw std::runtime_error("Could not open " + path);
    std::error_code ec;
    uint64_t size = fs::file_size(path, ec);
    // The largest value lets the truncation test in the header check pass, so a file whose size
    // cannot be read is not refused for that alone.
    if (ec) size = UINT64_MAX;  // only the body read below can tell
    CheckpointHeader header;
    if (!readExactly(in, &header, sizeof header))
        throw std::runtime_error(refusal + ": it is too small to be a checkpoint.");
    const std::string reason = validateCheckpointHeader(header, size);
    if (!reason.empty()) throw std::runtime_error(refusal + ": " + reason + ".");
    return header;
}

// Runs `allocate`, turning a lack of memory into a sentence naming the file.
template <class Allocate>
void allocateFor(uint64_t n, const std::string& refusal, Allocate allocate) {
    // Only bad_alloc is translated; any other exception passes through unchanged.
    try {
        allocate();
    } catch (const std::bad_alloc&) {
        throw std::runtime_error(refusal + ": there is not enough free memory for its " + std::to_string(n) +
                                 " splats.");
    }
}

// A few diverged splats are repaired by training; a body with no finite splat
// position left has nothing to train or show.
void requireFinitePosition(const HostSplats& splats, const std::string& refusal) {
    if (!hasFinitePosition(splats))
        throw std::runtime_error(refusal + ": it holds values that are not finite numbers.");
}

}  // namespace

// Fills splats and moments in place, so after an exception they may be resized or partly read and
// must not be used. Positions stay in the file's own frame, which the caller can get by passing
// the returned header to checkpointFrame.
CheckpointHeader loadCheckpoint(const std::string& path, HostSplats& splats, AdamMoments& moments, uint64_t maxSplats) {
    const std::string refusal = "Cannot resume from " + path;
    std::ifstream in;
    const CheckpointHeader header = openCheckpoint(path, in, refusal);
    const std::string limit = loadLimitProblem(header.count, maxSplats, kCheckpointBytesPerSplat);
    if (!limit.empty()) throw std::runtime_error(refusal + ": " + limit + ".");

    const uint64_t n = header.count;
    splats.count = n;
    splats.shDegree = header.shDegree;
    // All arrays are sized before any read, so a lack of memory is reported before the body is
    // touched.
    allocateFor(n, refusal, [&] {
        for (size_t g = 0; g < 6; ++g) {
            splats.group(g).resize(n * kGroupFloats[g]);
            moments.m[g].resize(n * kGroupFloats[g]);
            moments.v[g].resize(n * kGroupFloats[g]);
        }
    });
    bool complete = true;
    for (size_t g = 0; g < 6 && complete; ++g) {
        const uint64_t bytes = n * kGroupFloats[g] * 4;
        complete = readExactly(in, splats.group(g).data(), bytes) && readExactly(in, moments.m[g].data(), bytes) &&
                   readExactly(in, moments.v[g].data(), bytes);
    }
    if (!complete) throw std::runtime_error(refusal + ": it is truncated.");
    requireFinitePosition(splats, refusal);
    return header;
}

// The optional check gets the validated count before the memory limit is tested and anything is
// allocated, so it can refuse a file cheaply by throwing.
HostSplats readCheckpointSplats(const std::string& path, const std::function<void(uint64_t count)>& check) {
    const std::string refusal = "Cannot open " + path;
    std::ifstream in;
    const CheckpointHeader header = openCheckpoint(path, in, refusal);
    if (check) check(header.count);
    // Counts the parameters only, as the moments are never held in memory here; a file too big to
    // resume from may still open.
    const std::string limit = loadLimitProblem(header.count, kMaxCheckpointSplats, kSplatFloats * 4);
    if (!limit.empty()) throw std::runtime_error(refusal + ": " + limit + ".");

    HostSplats splats;
    const uint64_t n = header.count;
    splats.count = n;
    splats.shDegree = header.shDegree;
    allocateFor(n, refusal, [&] {
        for (size_t g = 0; g < 6; ++g) splats.group(g).resize(n * kGroupFloats[g]);
    });
    bool complete = true;
    for (size_t g = 0; g < 6 && complete; ++g) {
        // For 1000 splats in a group of 3 floats, 12000 bytes are read and the next 24000 skipped.
        const uint64_t bytes = n * kGroupFloats[g] * 4;
        // The moments follow the parameters of each group.
        complete = readExactly(in, splats.group(g).data(), bytes) &&
                   in.seekg(static_cast<std::streamoff>(2 * bytes), std::ios::cur).good();
    }
    if (!complete) throw std::runtime_error(refusal + ": it is truncated.");
    requireFinitePosition(splats, refusal);
    // Brings the splats into the default frame. For format 1 the source frame is the default one
    // too.
    moveSplats(splats, nullptr, checkpointFrame(header), WorldFrame{});
    return splats;
}

void saveCheckpoint(const std::string& path, const CheckpointHeader& header, const HostSplats& splats,
                    const AdamMoments& moments) {
    std::error_code ec;
    const fs::path parent = fs::path(path).parent_path();
    // The error code keeps a failure here from throwing, and it is not examined.
    if (!parent.empty()) fs::create_directories(parent, ec);

    CheckpointHeader written = header;
    // The count comes from the splats and not from the caller's header, so header and body agree.
    // The other fields, magic and format included, are written as given.
    written.count = splats.count;
    // A short write is never renamed over a good checkpoint, and a failed
    // one leaves no partial file.
    writeFileAtomically(path, [&](std::ostream& out) {
        // The struct's bytes are the file format: reordering, resizing or inserting a field would
        // make existing checkpoints unreadable.
        out.write(reinterpret_cast<const char*>(&written), sizeof written);
        for (size_t g = 0; g < 6; ++g) {
            const uint64_t floats = splats.count * kGroupFloats[g];
            writeFloats(out, splats.group(g), floats);
            writeFloats(out, moments.m[g], floats);
            writeFloats(out, moments.v[g], floats);
        }
    });
}

}  // namespace vexa::gs

/*
 * Writes splats as PLY with one fixed layout of float properties. writePly refuses bad data first,
 * then sends the header and the packed records in chunks through writeFileAtomically. plyHeader
 * and packRecord describe the same record and must change together, or readers would take values
 * from the wrong columns.
 */
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "base/atomic_file.h"
#include "scene/splat_checks.h"
#include "scene/ply.h"

namespace vexa::gs {

namespace {

// 3 position, 3 normal, 3 + 45 colour, 1 opacity, 3 scale and 4 rotation floats.
constexpr size_t kRecordFloats = 62;
constexpr size_t kRecordBytes = kRecordFloats * 4;
// Bounds the buffer: 65536 records of 248 bytes are about 16 MB, however large the scene.
constexpr uint64_t kChunk = 65536;

std::string plyHeader(uint64_t count, const std::string& comment) {
    std::string h = "ply\nformat binary_little_endian 1.0\n";
    if (!comment.empty()) h += "comment " + comment + "\n";
    h += "element vertex " + std::to_string(count) + "\n";
    auto prop = [&](const std::string& name) { h += "property float " + name + "\n"; };
    for (const char* n : {"x", "y", "z", "nx", "ny", "nz", "f_dc_0", "f_dc_1", "f_dc_2"}) prop(n);
    for (int j = 0; j < 45; ++j) prop("f_rest_" + std::to_string(j));
    for (const char* n : {"opacity", "scale_0", "scale_1", "scale_2", "rot_0", "rot_1", "rot_2", "rot_3"}) prop(n);
    h += "end_header\n";
    return h;
}

// Undoes the interleaving readPly made: shRest[45 * i + 7], channel 1 and coefficient 2, goes to
// r[26], which is f_rest_17.
void packRecord(const HostSplats& s, uint64_t i, float* r) {
    std::memcpy(r + 0, &s.means[3 * i], 12);
    r[3] = r[4] = r[5] = 0.f;
    std::memcpy(r + 6, &s.shDc[3 * i], 12);
    for (size_t c = 0; c < 3; ++c)
        for (size_t k = 0; k < 15; ++k) r[9 + 15 * c + k] = s.shRest[45 * i + 3 * k + c];
    r[54] = s.opacity[i];
    std::memcpy(r + 55, &s.scales[3 * i], 12);
    std::memcpy(r + 58, &s.quats[4 * i], 16);
}

}  // namespace

void writePly(const std::string& path, const HostSplats& splats, const std::string& comment) {
    if (const std::string problem = splatDataProblem(splats); !problem.empty())
        throw std::runtime_error("Cannot write " + path + ": " + problem + ".");
    const std::string header = plyHeader(splats.count, comment);
    writeFileAtomically(path, [&](std::ostream& out) {
        out.write(header.data(), static_cast<std::streamsize>(header.size()));
        std::vector<float> buffer(std::min(splats.count, kChunk) * kRecordFloats, 0.f);
        // A failed stream ends the loop early instead of packing the remaining chunks.
        for (uint64_t first = 0; first < splats.count && out; first += kChunk) {
            const uint64_t n = std::min(kChunk, splats.count - first);
            for (uint64_t j = 0; j < n; ++j) packRecord(splats, first + j, &buffer[j * kRecordFloats]);
            out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(n * kRecordBytes));
        }
    });
}

}  // namespace vexa::gs

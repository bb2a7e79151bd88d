// libFuzzer harness: readModel with one of its six files taken from the input.
// The first byte picks the file; the other files of the pair are valid and empty.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "scene/colmap_model.h"

namespace {

void writeFile(const std::filesystem::path& p, const uint8_t* data, size_t size) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte chooses the file, so an empty input has nothing to test.
    if (size < 1) return 0;
    // The process id keeps fuzzing processes that run side by side out of each other's files.
    static const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("vexa-fuzz-model-" + std::to_string(getpid()));
    // Statics are destroyed in reverse order, so this one, made after root, can still use it at
    // exit. The error_code form of remove_all reports failures without throwing from the
    // destructor.
    static const struct Cleanup {
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(root, ec);
        }
    } cleanup;
    static const char* kFiles[6] = {"cameras.bin", "images.bin", "points3D.bin",
                                    "cameras.txt", "images.txt", "points3D.txt"};
    const int pick = data[0] % 6;
    const bool binary = pick < 3;
    const std::filesystem::path dir = root / (binary ? "bin" : "txt");
    std::filesystem::create_directories(dir);
    // Eight zero bytes are a 64-bit count of zero, a complete binary file without entries. For the
    // text files an empty file does the same.
    const uint8_t zeroCount[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int f = binary ? 0 : 3; f < (binary ? 3 : 6); ++f) {
        if (f == pick)
            writeFile(dir / kFiles[f], data + 1, size - 1);
        else
            writeFile(dir / kFiles[f], zeroCount, binary ? 8 : 0);
    }
    // A runtime_error is an accepted way to refuse the input. Any other exception type leaves the
    // harness and is reported as a crash.
    try {
        const vexa::gs::colmap::Model m = vexa::gs::colmap::readModel(dir.string(), true);
        if (m.points.positions.size() != m.points.colors.size()) __builtin_trap();
        for (const auto& [id, cam] : m.cameras) {
            double fx, fy, cx, cy, k1, k2, p1, p2;
            cam.focalAndCenter(fx, fy, cx, cy);
            cam.distortion(k1, k2, p1, p2);
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}

// PLY write and read speed of one million splats.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>

#include "scene/ply.h"

using namespace vexa::gs;

// Fills splats with random values, writes them to a PLY file, reads it back and prints the size
// and both speeds. The exit code is 0 only if the count survives the round trip; the values are
// not compared.
int main(int argc, char** argv) {
    const uint64_t n = argc > 1 ? std::stoull(argv[1]) : 1000000;
    HostSplats s;
    s.count = n;
    // A fixed seed gives the same values on each run.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-3.f, 3.f);
    for (size_t g = 0; g < 6; ++g) {
        // Each group holds its own number of floats per splat, all stored in one array.
        s.group(g).resize(n * kGroupFloats[g]);
        for (float& f : s.group(g)) f = dist(rng);
    }
    const auto dir = std::filesystem::temp_directory_path() / "vexa-bench-ply";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "scene.ply").string();

    using clock = std::chrono::steady_clock;
    auto t0 = clock::now();
    writePly(path, s, "bench");
    auto t1 = clock::now();
    // Follows the write directly, so the system may serve it from its file cache rather than the
    // disk.
    const HostSplats back = readPly(path);
    auto t2 = clock::now();
    const double mb = double(std::filesystem::file_size(path)) / 1e6;
    const double w = std::chrono::duration<double>(t1 - t0).count();
    const double r = std::chrono::duration<double>(t2 - t1).count();
    std::printf("splats            %llu\n", static_cast<unsigned long long>(n));
    std::printf("file size         %.1f MB\n", mb);
    std::printf("writePly          %.3f s  %.0f MB/s\n", w, mb / w);
    std::printf("readPly           %.3f s  %.0f MB/s\n", r, mb / r);
    std::filesystem::remove_all(dir);
    return back.count == n ? 0 : 1;
}

// Dataset load speed and peak memory: synthetic 1600 x 1200 JPEGs with a
// SIMPLE_RADIAL camera (undistorted while loading).
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "scene/dataset.h"
#include "scene/image_files.h"

using namespace vexa::gs;

namespace {

// Builds a throwaway COLMAP project in the temporary folder, times Dataset::open on it and prints
// speed, view counts and memory. The JPEGs and the model have to agree on names and size, so main
// writes both from the same loop. Peak RSS is a high-water mark that never falls: the figure after
// loading shows growth only where loading needs more than generating the images did.
long peakRssMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

ImageRGB texture(int w, int h, int seed) {
    ImageRGB img{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
    // The + 1 keeps image 0 from starting at state zero.
    uint32_t state = 2654435761u * uint32_t(seed + 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            uint8_t* p = &img.pixels[(size_t(y) * w + x) * 3];
            p[0] = uint8_t((x + seed * 7) ^ y);
            // Stays within 28 to 228, so the cast cannot wrap.
            p[1] = uint8_t(128 + 100 * std::sin(0.01 * x + 0.02 * y + seed));
            // The top byte, because the low bits of such a generator repeat after short periods.
            p[2] = uint8_t(state >> 24);
        }
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 200;
    const int maxSize = argc > 2 ? std::atoi(argv[2]) : 0;
    const int W = 1600, H = 1200;
    const auto root = std::filesystem::temp_directory_path() / "vexa-bench-dataset";
    // The folder name is fixed, so leftovers of an interrupted run go first.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "images");

    colmap::Model model;
    colmap::Camera cam;
    cam.id = 1;
    cam.model = 2;  // SIMPLE_RADIAL
    cam.width = W;
    cam.height = H;
    // Focal length, principal point (800, 600) and the radial coefficient; a nonzero one gives the
    // loader distortion to remove.
    cam.params = {1400, W / 2.0, H / 2.0, -0.02};
    model.cameras[1] = cam;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%04d.jpg", i);
        if (!saveJpeg((root / "images" / name).string(), texture(W, H, i), 90)) return 1;
        colmap::Image img;
        img.id = uint32_t(i + 1);
        img.cameraId = 1;
        img.name = name;
        img.tvec[0] = 0.1 * i;
        img.tvec[2] = 4;
        model.images.push_back(img);
    }
    colmap::writeModelBinary((root / "sparse/0").string(), model);
    const long rssBefore = peakRssMb();

    {
        const auto t0 = std::chrono::steady_clock::now();
        auto ds = Dataset::open(root.string(), DatasetOptions{maxSize, true, 8}, {}, nullptr);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("images %d  %dx%d  maxImageSize %d\n", count, W, H, maxSize);
        std::printf("  load            %.2f s  %.1f images/s\n", s, count / s);
        std::printf("  views           %zu train, %zu held out, %.0f MB of pixels\n", ds->train.size(),
                    ds->heldOut.size(), ds->memoryBytes() / 1e6);
        std::printf("  peak RSS        %ld MB (before loading: %ld MB)\n", peakRssMb(), rssBefore);
    }
    // The block above has ended, so the dataset is already released here.
    std::filesystem::remove_all(root);
    return 0;
}

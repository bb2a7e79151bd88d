// Reproducible scenes and images for the self-test's checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

#include "gs/host_types.h"

namespace vexa::gs {

struct TestScene {
    HostSplats splats;  // SH degree 3
    Camera camera;
};

// One uniform draw in [-1, 1) from one 32-bit output of the generator.
float uniformDraw(std::mt19937& rng);

// `count` random splats (at least 1) in front of a fixed camera of the given size.
TestScene makeRandomScene(size_t count, int32_t width, int32_t height, uint32_t seed);

// A smooth synthetic ground-truth image.
ImageRGB makeTestImage(int32_t width, int32_t height);

}  // namespace vexa::gs

/*
 * Generates repeatable inputs: a splat cloud drawn from one seeded generator and an image computed
 * from sine waves. makeRandomScene takes all its randomness through uniformDraw, so the sequence
 * of draws defines the scene.
 */
#include "selftest/test_data.h"

#include <cmath>

namespace vexa::gs {

// Converting to float can round the largest outputs up to 2^32, which would give exactly 1; the
// clamp keeps the range half open. An output of 0 gives -1 and 2^31 gives 0.
float uniformDraw(std::mt19937& rng) {
    const uint32_t x = static_cast<uint32_t>(rng());
    float u = static_cast<float>(x) * 0x1p-32f;
    if (u >= 1.0f) u = 0.99999994f;  // the largest float below 1
    return 2.0f * u - 1.0f;
}

// Each splat consumes 59 draws in a fixed order, so adding, dropping or reordering a draw changes
// everything after it for the same seed.
TestScene makeRandomScene(size_t count, int32_t width, int32_t height, uint32_t seed) {
    std::mt19937 rng(seed);
    TestScene scene;
    HostSplats& s = scene.splats;
    s.count = count;
    for (size_t g = 0; g < 6; ++g) s.group(g).assign(count * kGroupFloats[g], 0.0f);
    s.shDegree = 3;

    Camera& cam = scene.camera;
    cam.width = width;
    cam.height = height;
    cam.fx = cam.fy = 0.9f * static_cast<float>(width);
    cam.cx = 0.5f * static_cast<float>(width) + 3.0f;
    cam.cy = 0.5f * static_cast<float>(height) - 2.0f;
    const float R[9] = {0.98639083f,  -0.047832288f, -0.15730618f, 0.031821478f, 0.99419606f,
                        -0.10276937f, 0.16130888f,   0.096365049f, 0.98218799f};
    for (int k = 0; k < 9; ++k) cam.R[k] = R[k];
    cam.t[0] = 0.1f;
    cam.t[1] = -0.05f;
    cam.t[2] = 0.2f;

    for (size_t i = 0; i < count; ++i) {
        const float z = ((uniformDraw(rng) + 1.0f) * 1.5f) + 3.0f;
        const float y = 0.9f * uniformDraw(rng);
        const float x = 1.2f * uniformDraw(rng);
        // The position is drawn in camera space, at depths from 3 to 6, and taken to the world by
        // transpose(R) * (p - t).
        for (int j = 0; j < 3; ++j)
            s.means[3 * i + j] = (x - cam.t[0]) * R[j] + (y - cam.t[1]) * R[3 + j] + (z - cam.t[2]) * R[6 + j];
        // Scales are stored as logarithms; the actual sizes run from 0.05 to 0.29.
        for (int k = 0; k < 3; ++k) s.scales[3 * i + k] = std::log((uniformDraw(rng) + 1.0f) * 0.12f + 0.05f);
        // The first component stays between 0.7 and 1.3, so the quaternion is never zero, though
        // it is not of unit length.
        s.quats[4 * i] = 0.3f * uniformDraw(rng) + 1.0f;
        for (int k = 1; k < 4; ++k) s.quats[4 * i + k] = 0.4f * uniformDraw(rng);
        s.opacity[i] = 1.5f * uniformDraw(rng);
        for (int k = 0; k < 3; ++k) s.shDc[3 * i + k] = 1.2f * uniformDraw(rng);
        for (int k = 0; k < 45; ++k) s.shRest[45 * i + k] = 0.15f * uniformDraw(rng);
    }
    return scene;
}

ImageRGB makeTestImage(int32_t width, int32_t height) {
    ImageRGB img;
    img.width = width;
    img.height = height;
    img.pixels.assign(static_cast<size_t>(width) * height * 3, 0);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const double b = 0.07 * y, c = 0.13 * x;
            uint8_t* px = &img.pixels[(static_cast<size_t>(y) * width + x) * 3];
            // The sum stays within 27 to 227, so the cast to a byte cannot wrap.
            px[0] = static_cast<uint8_t>(static_cast<int>(100.0 * std::sin(3 * b + c) + 127));
            px[1] = static_cast<uint8_t>(static_cast<int>(100.0 * std::sin(2 * c + 2 * b) + 127));
            px[2] = static_cast<uint8_t>(static_cast<int>(100.0 * std::sin(3 * c + b) + 127));
        }
    return img;
}

}  // namespace vexa::gs

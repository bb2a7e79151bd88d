// Value types shared by the renderer, the scene files, the trainer and the
// project code. No Vulkan here: CPU-only code includes this header alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexa::gs {

// Floats per splat of the six parameter groups, in their fixed order.
inline constexpr std::array<std::size_t, 6> kGroupFloats = {3, 3, 4, 1, 3, 45};
inline constexpr std::array<const char*, 6> kGroupNames = {"means", "scales", "quats", "opacity", "sh_dc", "sh_rest"};
// Floats of one splat: the six groups together.
inline constexpr std::size_t kSplatFloats = 59;
static_assert(kSplatFloats == 3 + 3 + 4 + 1 + 3 + 45, "kSplatFloats is the sum of kGroupFloats");
// Index of each group in those tables and in the model's per-group buffers.
enum Group : std::size_t { kMeans, kScales, kQuats, kOpacity, kShDc, kShRest };

// Pinhole camera of one view. A world point X has camera coordinates R·X + t;
// the camera looks along +z, x to the right, y down.
struct Camera {
    int32_t width = 0;
    int32_t height = 0;
    float fx = 0, fy = 0;
    float cx = 0, cy = 0;
    float R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // row-major
    float t[3] = {0, 0, 0};
};

// 8-bit RGB image, interleaved, rows top to bottom.
struct ImageRGB {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
};

// Splat parameters in host memory, raw (log scales, opacity logits,
// unnormalised quaternions). Each vector holds count × kGroupFloats[g] floats.
struct HostSplats {
    uint64_t count = 0;
    std::vector<float> means;
    std::vector<float> scales;
    std::vector<float> quats;
    std::vector<float> opacity;
    std::vector<float> shDc;
    std::vector<float> shRest;
    int32_t shDegree = 3;

    std::vector<float>& group(std::size_t g) {
        std::vector<float>* groups[6] = {&means, &scales, &quats, &opacity, &shDc, &shRest};
        return *groups[g];
    }
    const std::vector<float>& group(std::size_t g) const { return const_cast<HostSplats*>(this)->group(g); }
};

// Adam first and second moments, laid out like the parameters of each group.
struct AdamMoments {
    std::vector<float> m[6];
    std::vector<float> v[6];
};

}  // namespace vexa::gs

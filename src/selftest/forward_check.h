// Forward render on the GPU against the CPU reference renderer.
#pragma once

#include <cstdint>
#include <vector>

#include "selftest/test_data.h"

namespace vexa::gs {

class VkContext;
class KernelRegistry;

// CPU reference image (3 floats a pixel, no background) of the scene's splats.
std::vector<float> cpuRender(const TestScene& scene, int32_t shDegree);

// Renders a 3000-splat scene at the given SH degree both ways and reports.
void checkForwardRender(VkContext& ctx, KernelRegistry& registry, int32_t shDegree);

}  // namespace vexa::gs

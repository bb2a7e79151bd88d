// Gradient checks of the backward pass: analytic GPU gradients against
// central finite differences (CPU double L1 reference, GPU SSIM loss).
#pragma once

namespace vexa::gs {

class VkContext;
class KernelRegistry;

void checkL1Gradients(VkContext& ctx, KernelRegistry& registry, const float background[3], const char* label);
void checkSsimGradient(VkContext& ctx, KernelRegistry& registry);

}  // namespace vexa::gs

// One headless Vulkan context and kernel registry per test program.
#pragma once

#include <memory>

#include "gs/kernel_registry.h"
#include "gs/vk_context.h"

namespace vexa::gs::testing {

inline VkContext& gpu() {
    static std::unique_ptr<VkContext> context = [] {
        disableImplicitLayers();
        return std::make_unique<VkContext>(VkContextOptions{});
    }();
    return *context;
}

inline KernelRegistry& kernels() {
    static KernelRegistry registry(gpu());
    return registry;
}

}  // namespace vexa::gs::testing

// One headless Vulkan context and kernel registry per test program.
#pragma once

#include <memory>
#include <string>
#include <vector>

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

// The rasteriser layouts this device can run.
inline std::vector<std::string> rasterLayouts() {
    if (runsSubgroupRasterisers(gpu().info)) return {"SG=1,PIXELS=32", "SG=1,PIXELS=1", "SG=0"};
    return {"SG=0"};
}

}  // namespace vexa::gs::testing

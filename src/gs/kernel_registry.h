// Compiled compute pipelines of the embedded kernels, built on first use.
#pragma once

#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "gs/kernels/embedded_shaders.h"

namespace vexa::gs {

class VkContext;

struct Kernel {
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    uint32_t bindingCount = 0;
    uint32_t localSize[3] = {1, 1, 1};
};

// What the registry reads out of a SPIR-V module.
struct SpirvReflection {
    uint32_t bindingCount = 0;
    uint32_t localSize[3] = {1, 1, 1};
    uint64_t sharedBytes = 0;  // workgroup memory of all shared variables
};
SpirvReflection reflectSpirv(const uint32_t* words, size_t bytes);

const EmbeddedShader* findEmbeddedShader(const std::string& name);

class KernelRegistry {
public:
    explicit KernelRegistry(VkContext& context);
    ~KernelRegistry();
    KernelRegistry(const KernelRegistry&) = delete;
    KernelRegistry& operator=(const KernelRegistry&) = delete;

    const Kernel& get(const std::string& name);
    size_t precompileAll();
    VkContext& ctx() const { return *context; }

private:
    VkContext* context;
    std::mutex mutex;
    std::map<std::string, Kernel*> kernels;
    VkPipelineCache pipelineCache = VK_NULL_HANDLE;
};

std::string rasterizeBackwardKernelName(const KernelRegistry& registry);

}  // namespace vexa::gs

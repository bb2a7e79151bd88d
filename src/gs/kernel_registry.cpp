#include "gs/kernel_registry.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "gs/vk_context.h"

namespace vexa::gs {

namespace {
constexpr uint32_t kSpirvMagic = 0x07230203;
constexpr uint32_t kOpExecutionMode = 16;
constexpr uint32_t kOpDecorate = 71;
constexpr uint32_t kDecorationBinding = 33;
constexpr uint32_t kExecutionModeLocalSize = 17;
constexpr uint32_t kMaxBindings = 16;
}  // namespace

SpirvReflection reflectSpirv(const uint32_t* words, size_t bytes) {
    if (bytes < 20 || !words || words[0] != kSpirvMagic) throw std::runtime_error("not a SPIR-V module");
    SpirvReflection r;
    const size_t count = bytes / 4;
    size_t i = 5;
    while (i < count) {
        const uint32_t wordCount = words[i] >> 16;
        const uint32_t opcode = words[i] & 0xFFFF;
        if (wordCount == 0) break;
        if (i + wordCount > count) break;
        if (opcode == kOpDecorate && wordCount >= 4 && words[i + 2] == kDecorationBinding)
            r.bindingCount = std::max(r.bindingCount, words[i + 3] + 1);
        if (opcode == kOpExecutionMode && wordCount >= 6 && words[i + 2] == kExecutionModeLocalSize) {
            r.localSize[0] = words[i + 3];
            r.localSize[1] = words[i + 4];
            r.localSize[2] = words[i + 5];
        }
        i += wordCount;
    }
    return r;
}

const EmbeddedShader* findEmbeddedShader(const std::string& name) {
    for (const EmbeddedShader* s = kEmbeddedShaders; s->name; ++s)
        if (name == s->name) return s;
    return nullptr;
}

KernelRegistry::KernelRegistry(VkContext& ctx) : context(&ctx) {
    VkPipelineCacheCreateInfo ci{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
    vkCheck(vkCreatePipelineCache(ctx.device, &ci, nullptr, &pipelineCache), "vkCreatePipelineCache");
}

KernelRegistry::~KernelRegistry() {
    VkDevice device = context->device;
    for (auto& [name, k] : kernels) {
        if (k->pipeline) vkDestroyPipeline(device, k->pipeline, nullptr);
        if (k->layout) vkDestroyPipelineLayout(device, k->layout, nullptr);
        if (k->setLayout) vkDestroyDescriptorSetLayout(device, k->setLayout, nullptr);
    }
    if (pipelineCache) vkDestroyPipelineCache(device, pipelineCache, nullptr);
    for (auto& [name, k] : kernels) delete k;
}

const Kernel& KernelRegistry::get(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    if (auto it = kernels.find(name); it != kernels.end()) return *it->second;

    const EmbeddedShader* shader = findEmbeddedShader(name);
    if (!shader) throw std::runtime_error("No embedded shader named '" + name + "'");

    VkDevice device = context->device;
    auto kernel = std::make_unique<Kernel>();
    struct Cleanup {
        VkDevice device;
        Kernel* k;
        ~Cleanup() {
            if (!k) return;
            if (k->pipeline) vkDestroyPipeline(device, k->pipeline, nullptr);
            if (k->layout) vkDestroyPipelineLayout(device, k->layout, nullptr);
            if (k->setLayout) vkDestroyDescriptorSetLayout(device, k->setLayout, nullptr);
        }
    } cleanup{device, kernel.get()};

    SpirvReflection r = reflectSpirv(shader->code, shader->bytes);
    kernel->bindingCount = r.bindingCount;
    std::copy(r.localSize, r.localSize + 3, kernel->localSize);
    if (kernel->bindingCount > kMaxBindings)
        throw std::runtime_error("shader '" + name + "' binds too many buffers");

    VkDescriptorSetLayoutBinding bindings[kMaxBindings]{};
    for (uint32_t b = 0; b < kernel->bindingCount; ++b) {
        bindings[b].binding = b;
        bindings[b].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        bindings[b].descriptorCount = 1;
        bindings[b].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    }
    VkDescriptorSetLayoutCreateInfo sl{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    sl.bindingCount = kernel->bindingCount;
    sl.pBindings = bindings;
    vkCheck(vkCreateDescriptorSetLayout(device, &sl, nullptr, &kernel->setLayout),
            "vkCreateDescriptorSetLayout");

    VkPushConstantRange push{VK_SHADER_STAGE_COMPUTE_BIT, 0,
                             std::min<uint32_t>(context->info.maxPushConstantsSize, 128)};
    VkPipelineLayoutCreateInfo pl{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    pl.setLayoutCount = 1;
    pl.pSetLayouts = &kernel->setLayout;
    pl.pushConstantRangeCount = 1;
    pl.pPushConstantRanges = &push;
    vkCheck(vkCreatePipelineLayout(device, &pl, nullptr, &kernel->layout), "vkCreatePipelineLayout");

    VkShaderModuleCreateInfo mi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    mi.codeSize = shader->bytes;
    mi.pCode = shader->code;
    VkShaderModule module = VK_NULL_HANDLE;
    vkCheck(vkCreateShaderModule(device, &mi, nullptr, &module), ("vkCreateShaderModule " + name).c_str());

    VkComputePipelineCreateInfo ci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    ci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    ci.stage.module = module;
    ci.stage.pName = "main";
    ci.layout = kernel->layout;
    VkResult result = vkCreateComputePipelines(device, pipelineCache, 1, &ci, nullptr, &kernel->pipeline);
    vkDestroyShaderModule(device, module, nullptr);
    vkCheck(result, ("vkCreateComputePipelines " + name).c_str());

    Kernel* k = kernel.release();
    cleanup.k = nullptr;
    kernels.emplace(name, k);
    return *k;
}

size_t KernelRegistry::precompileAll() {
    const std::string chosen = rasterizeBackwardKernelName(*this);
    size_t n = 0;
    for (const EmbeddedShader* s = kEmbeddedShaders; s->name; ++s) {
        const bool variant = std::strncmp(s->name, "rasterize_backward", 18) == 0;
        if (variant && chosen != s->name) continue;
        get(s->name);
        ++n;
    }
    return n;
}

std::string rasterizeBackwardKernelName(const KernelRegistry& registry) {
    const DeviceInfo& info = registry.ctx().info;
    return std::string("rasterize_backward:SG=") + (info.subgroupReduce ? "1" : "0") +
           ",NATIVE_ATOMIC=" + (info.nativeFloatAtomics ? "1" : "0");
}

}  // namespace vexa::gs

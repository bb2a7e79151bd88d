/*
 * Turns embedded SPIR-V shaders into compute pipelines and picks the variant of each kernel that
 * suits the device. reflectSpirv reads bindings, workgroup size and shared memory from the module
 * itself; get checks them against the limits, builds the pipeline on first request and keeps it
 * until the registry is destroyed. The choosing functions map device features to rows of constant
 * tables, and precompileAll asks the same functions, so it builds what the device will run. A
 * KernelId is also the index into kEmbeddedShaders and the registry's kernels, so their orders
 * must agree.
 */
#include "gs/kernel_registry.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <stdexcept>

#include "gs/vk_context.h"

namespace vexa::gs {

namespace {
// These numbers are fixed by the SPIR-V standard, apart from kMaxBindings, which is the limit that
// get enforces.
constexpr uint32_t kSpirvMagic = 0x07230203;
constexpr uint32_t kOpExecutionMode = 16;
constexpr uint32_t kOpDecorate = 71;
constexpr uint32_t kDecorationBinding = 33;
constexpr uint32_t kExecutionModeLocalSize = 17;
constexpr uint32_t kMaxBindings = 16;
constexpr uint32_t kStorageWorkgroup = 4;

// Sizes of the types shared variables are made of (scalars, vectors,
// matrices, arrays and structs, packed without padding).
struct TypeSizes {
    // All maps are keyed by the result id of the type or constant; scalar holds bytes.
    std::map<uint32_t, uint64_t> scalar;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> composite;  // element type, count
    std::map<uint32_t, uint32_t> arrayLength;                     // array type -> length constant id
    std::map<uint32_t, std::vector<uint32_t>> structs;
    std::map<uint32_t, uint64_t> constants;
    // Filled for pointers to workgroup memory only.
    std::map<uint32_t, uint32_t> pointee;

    // Adds up a type's bytes by recursion: an array of 16 vectors of four 32-bit floats gives 16 x
    // 4 x 4 = 256. A type it does not know counts as 0.
    uint64_t of(uint32_t type, int depth = 0) const {
        // Ends the recursion on a malformed module whose types refer to each other in a circle.
        if (depth > 32) return 0;
        if (auto it = scalar.find(type); it != scalar.end()) return it->second;
        if (auto it = composite.find(type); it != composite.end()) {
            uint64_t count = it->second.second;
            // An array names its length by the id of a constant, so the count stored with it is
            // not used. A length that was not recorded makes the array count as 0.
            if (auto a = arrayLength.find(type); a != arrayLength.end()) {
                auto c = constants.find(a->second);
                count = c == constants.end() ? 0 : c->second;
            }
            return count * of(it->second.first, depth + 1);
        }
        if (auto it = structs.find(type); it != structs.end()) {
            uint64_t total = 0;
            for (uint32_t m : it->second) total += of(m, depth + 1);
            return total;
        }
        return 0;
    }
};
}  // namespace

// Walks the instruction stream once, collecting types and shared variables, and sums the shared
// sizes at the end. Throws if the data is shorter than the 20-byte header or lacks the magic
// number.
SpirvReflection reflectSpirv(const uint32_t* words, size_t bytes) {
    if (bytes < 20 || !words || words[0] != kSpirvMagic) throw std::runtime_error("not a SPIR-V module");
    SpirvReflection r;
    TypeSizes types;
    std::vector<uint32_t> sharedPointers;
    const size_t count = bytes / 4;
    // The first five words are the header.
    size_t i = 5;
    while (i < count) {
        // The first word of an instruction packs its length in words above its opcode: 0x00040017
        // is four words of opcode 23, a vector type.
        const uint32_t wordCount = words[i] >> 16;
        const uint32_t opcode = words[i] & 0xFFFF;
        // A zero length would keep the loop in place for ever, and one beyond the end would read
        // past the module. Either ends the walk with what was found so far.
        if (wordCount == 0) break;
        if (i + wordCount > count) break;
        // Operands begin after that first word, so a[0] is words[i + 1].
        const uint32_t* a = words + i + 1;
        switch (opcode) {
        case 21:  // OpTypeInt
        case 22:  // OpTypeFloat
            // The width is given in bits: 32 becomes 4 bytes.
            if (wordCount >= 3) types.scalar[a[0]] = a[1] / 8;
            break;
        case 20:  // OpTypeBool
            // SPIR-V gives booleans no size; they are counted as 4 bytes.
            if (wordCount >= 2) types.scalar[a[0]] = 4;
            break;
        case 23:  // OpTypeVector
        case 24:  // OpTypeMatrix
            if (wordCount >= 4) types.composite[a[0]] = {a[1], a[2]};
            break;
        case 28:  // OpTypeArray
            if (wordCount >= 4) {
                types.composite[a[0]] = {a[1], 0};
                types.arrayLength[a[0]] = a[2];
            }
            break;
        case 30:  // OpTypeStruct
            // The length includes the opcode word and the result id. A struct of two members has
            // four words, and the range from a + 1 to a + 3 holds the two member ids.
            if (wordCount >= 2) types.structs[a[0]] = std::vector<uint32_t>(a + 1, a + wordCount - 1);
            break;
        case 32:  // OpTypePointer
            if (wordCount >= 4 && a[1] == kStorageWorkgroup) types.pointee[a[0]] = a[2];
            break;
        case 43:  // OpConstant
            // Here the type comes first and the result id second. Only the low word of the value
            // is kept, enough for array lengths.
            if (wordCount >= 4) types.constants[a[1]] = a[2];
            break;
        case 59:  // OpVariable
            // Notes the pointer type once for each variable, so two variables of one type are both
            // counted.
            if (wordCount >= 4 && a[2] == kStorageWorkgroup) sharedPointers.push_back(a[0]);
            break;
        }
        // The count is the highest binding plus one, gaps included: bindings 0, 1 and 5 give 6.
        if (opcode == kOpDecorate && wordCount >= 4 && words[i + 2] == kDecorationBinding)
            r.bindingCount = std::max(r.bindingCount, words[i + 3] + 1);
        if (opcode == kOpExecutionMode && wordCount >= 6 && words[i + 2] == kExecutionModeLocalSize) {
            r.localSize[0] = words[i + 3];
            r.localSize[1] = words[i + 4];
            r.localSize[2] = words[i + 5];
        }
        i += wordCount;
    }
    for (uint32_t p : sharedPointers)
        if (auto it = types.pointee.find(p); it != types.pointee.end()) r.sharedBytes += types.of(it->second);
    return r;
}

// Searches in order up to the entry with a null name that closes the table; returns null when
// nothing matches.
const EmbeddedShader* findEmbeddedShader(const std::string& name) {
    for (const EmbeddedShader* s = kEmbeddedShaders; s->name; ++s)
        if (name == s->name) return s;
    return nullptr;
}

const EmbeddedShader& embeddedShader(KernelId id) { return kEmbeddedShaders[static_cast<size_t>(id)]; }

KernelId kernelId(const std::string& name) {
    const EmbeddedShader* shader = findEmbeddedShader(name);
    if (!shader) throw std::runtime_error("No embedded shader named '" + name + "'");
    // The distance from the start of the table is the id.
    return static_cast<KernelId>(shader - kEmbeddedShaders);
}

// The cache starts empty and is shared by every pipeline this registry builds.
KernelRegistry::KernelRegistry(VkContext& ctx) : context(&ctx) {
    VkPipelineCacheCreateInfo ci{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
    vkCheck(vkCreatePipelineCache(ctx.device, &ci, nullptr, &pipelineCache), "vkCreatePipelineCache");
}

// No kernel may still be in use on the GPU, and references handed out by get end here. Entries
// that were never requested are null.
KernelRegistry::~KernelRegistry() {
    VkDevice device = context->device;
    for (Kernel* k : kernels) {
        if (!k) continue;
        if (k->pipeline) vkDestroyPipeline(device, k->pipeline, nullptr);
        if (k->layout) vkDestroyPipelineLayout(device, k->layout, nullptr);
        if (k->setLayout) vkDestroyDescriptorSetLayout(device, k->setLayout, nullptr);
    }
    if (pipelineCache) vkDestroyPipelineCache(device, pipelineCache, nullptr);
    for (Kernel* k : kernels) delete k;
}

const Kernel& KernelRegistry::get(KernelId id) {
    const auto index = static_cast<size_t>(id);
    if (index >= kKernelCount) throw std::logic_error("kernel id out of range");
    // Held through the whole build, so two threads asking for the same kernel compile it once;
    // requests for other kernels wait as well.
    std::lock_guard<std::mutex> lock(mutex);
    if (kernels[index]) return *kernels[index];

    const EmbeddedShader* shader = &embeddedShader(id);
    const std::string name = shader->name;

    VkDevice device = context->device;
    auto kernel = std::make_unique<Kernel>();
    // Frees the Vulkan objects when a later step throws. It is declared after the unique_ptr and
    // so is destroyed before it, while the Kernel it points to still exists.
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
    // Must precede the loop below, which writes into an array of kMaxBindings entries.
    if (kernel->bindingCount > kMaxBindings) throw std::runtime_error("shader '" + name + "' binds too many buffers");
    if (r.sharedBytes > context->info.maxComputeSharedMemorySize)
        throw std::runtime_error("shader '" + name + "' needs " + std::to_string(r.sharedBytes) +
                                 " bytes of workgroup memory, above this GPU's limit of " +
                                 std::to_string(context->info.maxComputeSharedMemorySize) + " bytes");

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
    vkCheck(vkCreateDescriptorSetLayout(device, &sl, nullptr, &kernel->setLayout), "vkCreateDescriptorSetLayout");

    // One range serves all kernels, whatever the size of their push data: 128 bytes, the least
    // that Vulkan guarantees, even where the device allows 256.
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
    // The result is kept and checked only after the module is destroyed, so a failed build does
    // not leak it. A finished pipeline no longer needs its module.
    VkResult result = vkCreateComputePipelines(device, pipelineCache, 1, &ci, nullptr, &kernel->pipeline);
    vkDestroyShaderModule(device, module, nullptr);
    vkCheck(result, ("vkCreateComputePipelines " + name).c_str());

    // Nothing below can throw, so ownership passes from the two guards to the table.
    Kernel* k = kernel.release();
    cleanup.k = nullptr;
    kernels[index] = k;
    return *k;
}

namespace {
// Rasteriser layouts: shared-memory batches (the backward: chunks of 2 x 16
// pixels an invocation, eight a tile, summed in workgroup memory); subgroup
// chunks with one pixel an invocation; subgroup chunks with two columns of 16
// pixels an invocation, one subgroup a tile (the forward reads each chunk once
// a tile), for CPU devices, where it keeps each SIMD lane's work in registers
// (and reads a splat's three-float records as one vec3 each, in scalar block
// layout).
constexpr KernelId kRasterizeForwardVariants[3] = {KernelId::RasterizeForwardSg0, KernelId::RasterizeForwardSg1Pixels1,
                                                   KernelId::RasterizeForwardSg1Pixels32};
// Rows follow the layout numbers of rasterLayout, as in the tables before and after.
constexpr KernelId kRasterizeDrawVariants[3] = {KernelId::RasterizeForwardSg0Rgba81,
                                                KernelId::RasterizeForwardSg1Pixels1Rgba81,
                                                KernelId::RasterizeForwardSg1Pixels32Rgba81};
constexpr KernelId kRasterizeBackwardVariants[3][2] = {  // [layout][native atomics]
    {KernelId::RasterizeBackwardSg0NativeAtomic0, KernelId::RasterizeBackwardSg0NativeAtomic1},
    {KernelId::RasterizeBackwardSg1Pixels1NativeAtomic0, KernelId::RasterizeBackwardSg1Pixels1NativeAtomic1},
    {KernelId::RasterizeBackwardSg1Pixels32NativeAtomic0, KernelId::RasterizeBackwardSg1Pixels32NativeAtomic1}};

// Gives 0 for shared-memory batches, 1 for subgroups with one pixel an invocation and 2 for the
// CPU form. A CPU device without scalar block layout gets 1 if its subgroups qualify.
int rasterLayout(const DeviceInfo& info) {
    if (!runsSubgroupRasterisers(info)) return 0;
    return info.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU && info.scalarBlockLayout ? 2 : 1;
}

// The lane layout takes large sort blocks (fewer workgroups, fewer per-block
// histograms to count and scan), and scans or sorts inputs up to the limits by
// one group in one dispatch: below them, the dispatches of the block-wise
// passes cost more than one CPU thread doing all the work (on 8 lavapipe
// threads, a 32-bit sort of 64k pairs takes as long either way; above that the
// blocks win). Lavapipe ends a shader after 65535 loop iterations in all: the
// limits keep the one group's loops (two a lane's run for the scan, a quarter
// run each for the count and the scatter of every pass of a 32-bit sort) well
// within that.
constexpr uint32_t kLaneSortBlock = 8192;
constexpr uint32_t kWholeScanLimit = 131072;
constexpr uint32_t kWholeSortLimit = 65536;

// Indexed by BlockLayout, so the rows must keep the order of that enum. The zero limits of the
// first row mean that its whole-input kernels are named but not used.
constexpr BlockKernels kBlockVariants[2] = {
    {KernelId::ScanBlock, KernelId::RadixHist, KernelId::RadixScatter, 256, 1024, 1, KernelId::ScanBlockLanes8Whole1,
     KernelId::RadixWholeLanes8, 0, 0, KernelId::RadixHistLanes8Scan1},
    {KernelId::ScanBlockLanes8, KernelId::RadixHistLanes8, KernelId::RadixScatterLanes8, 8, kLaneSortBlock, 8,
     KernelId::ScanBlockLanes8Whole1, KernelId::RadixWholeLanes8, kWholeScanLimit, kWholeSortLimit,
     KernelId::RadixHistLanes8Scan1}};

// Indexed by VectorLayout in the same way.
constexpr SsimKernels kSsimVariants[2] = {
    {KernelId::SsimStatsX, KernelId::SsimStatsY, KernelId::LossGrad, 3},
    {KernelId::SsimStatsXPixels1, KernelId::SsimStatsYPixels1, KernelId::LossGradPixels1, 1}};

// Whether id is one of several layouts of a kernel, of which a device runs one.
bool isLayoutVariant(KernelId id) {
    // An id not recognised here is built on every device by precompileAll, so a variant meant for
    // some devices only has to be found by these tests.
    for (KernelId v : kRasterizeForwardVariants)
        if (v == id) return true;
    for (KernelId v : kRasterizeDrawVariants)
        if (v == id) return true;
    for (const auto& row : kRasterizeBackwardVariants)
        for (KernelId v : row)
            if (v == id) return true;
    for (const BlockKernels& b : kBlockVariants)
        if (b.scanBlock == id || b.radixHist == id || b.radixScatter == id || b.wholeScan == id || b.wholeSort == id ||
            b.radixHistScan == id)
            return true;
    for (const SsimKernels& k : kSsimVariants)
        if (k.statsX == id || k.statsY == id || k.lossGrad == id) return true;
    // These belong to no table above and are listed by hand.
    return id == KernelId::AdamVec41 || id == KernelId::AdamVec81 || id == KernelId::PreprocessBackwardPairs1;
}
}  // namespace

// Builds each kernel this device can be asked for ahead of its first use and returns how many that
// were. Variants are skipped unless a choosing function returns them.
size_t KernelRegistry::precompileAll() {
    const BlockKernels blocks = blockKernels(blockLayout(context->info));
    const SsimKernels ssim = ssimKernels(vectorLayout(context->info));
    // Where a limit is zero, scanBlock fills the slot. It is in the list anyway, so the entry adds
    // nothing.
    const KernelId whole[3] = {blocks.wholeScanLimit ? blocks.wholeScan : blocks.scanBlock,
                               blocks.wholeSortLimit ? blocks.wholeSort : blocks.scanBlock,
                               blocks.wholeScanLimit ? blocks.radixHistScan : blocks.scanBlock};
    const KernelId used[] = {rasterizeForwardKernel(*this),
                             rasterizeDrawKernel(*this),
                             rasterizeBackwardKernel(*this),
                             blocks.scanBlock,
                             blocks.radixHist,
                             blocks.radixScatter,
                             whole[0],
                             whole[1],
                             whole[2],
                             ssim.statsX,
                             ssim.statsY,
                             ssim.lossGrad,
                             adamKernel(context->info).id,
                             projectionKernels(vectorLayout(context->info), context->info.int64).backward};
    size_t n = 0;
    for (size_t i = 0; i < kKernelCount; ++i) {
        const auto id = static_cast<KernelId>(i);
        // Without 64-bit integers, for example, adamKernel returns AdamVec41, and AdamVec81 is
        // passed over.
        if (isLayoutVariant(id) && std::find(std::begin(used), std::end(used), id) == std::end(used)) continue;
        get(id);
        ++n;
    }
    return n;
}

// A subgroup of 4 lanes cannot hold a chunk, so such a device keeps the shared-memory layout; 8 or
// more lanes will do.
bool runsSubgroupRasterisers(const DeviceInfo& info) {
    constexpr uint32_t kChunkLanes = 8;  // a chunk of eight splats comes from the first eight lanes
    return info.subgroupReduce && info.subgroupSize >= kChunkLanes;
}

KernelId rasterizeForwardKernel(const KernelRegistry& registry) {
    return kRasterizeForwardVariants[rasterLayout(registry.ctx().info)];
}

KernelId rasterizeDrawKernel(const KernelRegistry& registry) {
    return kRasterizeDrawVariants[rasterLayout(registry.ctx().info)];
}

// The layout picks the row and native float atomics the column.
KernelId rasterizeBackwardKernel(const KernelRegistry& registry) {
    const DeviceInfo& info = registry.ctx().info;
    return kRasterizeBackwardVariants[rasterLayout(info)][info.nativeFloatAtomics ? 1 : 0];
}

std::string rasterizeBackwardKernelName(const KernelRegistry& registry) {
    return embeddedShader(rasterizeBackwardKernel(registry)).name;
}

BlockKernels blockKernels(BlockLayout layout) { return kBlockVariants[static_cast<size_t>(layout)]; }

BlockLayout blockLayout(const DeviceInfo& info) {
    return info.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU ? BlockLayout::Lanes : BlockLayout::Wide;
}

SsimKernels ssimKernels(VectorLayout layout) { return kSsimVariants[static_cast<size_t>(layout)]; }

// Vec3 needs all three features. rasterLayout does not ask for int64, so a CPU device without it
// can pair the CPU rasteriser with the Floats kernels.
VectorLayout vectorLayout(const DeviceInfo& info) {
    const bool cpu = info.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
    return cpu && info.scalarBlockLayout && info.int64 ? VectorLayout::Vec3 : VectorLayout::Floats;
}

// The second value goes with the kernel's width: eight values at a time with 64-bit integers, four
// without.
AdamKernel adamKernel(const DeviceInfo& info) {
    return info.int64 ? AdamKernel{KernelId::AdamVec81, 8} : AdamKernel{KernelId::AdamVec41, 4};
}

// The last number of each row is 2 for the kernels that take splats in pairs and 1 for the others;
// callers size the dispatch through invocations. vectorLayout gives Vec3 only with int64, so the
// last row is for callers that choose the two arguments separately.
ProjectionKernels projectionKernels(VectorLayout layout, bool int64) {
    if (layout == VectorLayout::Floats)
        return {KernelId::PreprocessForward, KernelId::PreprocessBackward, KernelId::PreprocessForwardDraw1,
                KernelId::ActivationBackward, 1};
    if (int64)
        return {KernelId::PreprocessForwardPairs1, KernelId::PreprocessBackwardPairs1,
                KernelId::PreprocessForwardPairs1Draw1, KernelId::ActivationBackwardVec31, 2};
    return {KernelId::PreprocessForwardVec31, KernelId::PreprocessBackwardVec31, KernelId::PreprocessForwardVec31Draw1,
            KernelId::ActivationBackwardVec31, 1};
}

KernelId addNoiseKernel(VectorLayout layout) {
    return layout == VectorLayout::Vec3 ? KernelId::AddNoiseVec31 : KernelId::AddNoise;
}

}  // namespace vexa::gs

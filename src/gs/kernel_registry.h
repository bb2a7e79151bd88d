// Compiled compute pipelines of the embedded kernels, built on first use.
#pragma once

#include <vulkan/vulkan.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "gs/kernels/embedded_shaders.h"
#include "gs/kernels/kernel_id.h"

namespace vexa::gs {

class VkContext;
struct DeviceInfo;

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
const EmbeddedShader& embeddedShader(KernelId id);
// The id of the kernel the manifest names `name`; throws for an unknown name.
KernelId kernelId(const std::string& name);

class KernelRegistry {
public:
    explicit KernelRegistry(VkContext& context);
    ~KernelRegistry();
    KernelRegistry(const KernelRegistry&) = delete;
    KernelRegistry& operator=(const KernelRegistry&) = delete;

    const Kernel& get(KernelId id);
    const Kernel& get(const std::string& name) { return get(kernelId(name)); }
    size_t precompileAll();
    VkContext& ctx() const { return *context; }

private:
    VkContext* context;
    std::mutex mutex;
    std::array<Kernel*, kKernelCount> kernels{};
    VkPipelineCache pipelineCache = VK_NULL_HANDLE;
};

// The rasteriser variants this device runs (subgroup chunks and their
// layout; for the backward also float atomics).
KernelId rasterizeForwardKernel(const KernelRegistry& registry);
// Its layout that draws 8-bit RGBA over a background, for display.
KernelId rasterizeDrawKernel(const KernelRegistry& registry);
// Whether the device can run the subgroup rasterisers (subgroups of at least
// eight with ballot and arithmetic).
bool runsSubgroupRasterisers(const DeviceInfo& info);
KernelId rasterizeBackwardKernel(const KernelRegistry& registry);
std::string rasterizeBackwardKernelName(const KernelRegistry& registry);

// Layouts of the kernels that work in 1024-element blocks (the prefix scan and
// the radix sort): 256 invocations a block, or one group of eight lanes a
// block, each lane a contiguous run (for CPU devices, where it spares the wide
// layout's many barriers).
enum class BlockLayout : uint32_t { Wide, Lanes };
inline constexpr BlockLayout kBlockLayouts[] = {BlockLayout::Wide, BlockLayout::Lanes};

struct BlockKernels {
    KernelId scanBlock, radixHist, radixScatter;
    uint32_t blockThreads;  // invocations a block
    uint32_t sortBlock;     // elements a block of the radix sort takes
    uint32_t histRuns;      // histogram columns of a sort block
    // One-group forms that scan or sort a whole small input in one dispatch,
    // used up to these many elements (0: the layout has none).
    KernelId wholeScan, wholeSort;
    uint32_t wholeScanLimit, wholeSortLimit;
    // The histogram pass whose last group also scans the histogram (a
    // one-group scan, so used up to wholeScanLimit counts).
    KernelId radixHistScan;
};
BlockKernels blockKernels(BlockLayout layout);
BlockLayout blockLayout(const DeviceInfo& info);

// How the kernels read three-float records (a pixel's channels, a conic, a
// position): as separate floats, the SSIM kernels one invocation a channel;
// or as one packed vec3, the SSIM kernels one invocation a pixel with its
// statistics in 64-bit words (for CPU devices with the scalar block layout and
// 64-bit integers, which load memory one SIMD lane at a time). It picks the
// SSIM, tile bin and projection kernels.
enum class VectorLayout : uint32_t { Floats, Vec3 };
inline constexpr VectorLayout kVectorLayouts[] = {VectorLayout::Floats, VectorLayout::Vec3};

struct SsimKernels {
    KernelId statsX, statsY, lossGrad;
    uint32_t channels;  // channels an image plane holds, one an invocation
};
SsimKernels ssimKernels(VectorLayout layout);
VectorLayout vectorLayout(const DeviceInfo& info);

// The projection kernels; the vec3 layout takes three-float records as one
// vec3, and with 64-bit integers its forward, draw and backward take two
// splats an invocation (through 64-bit words; the buffers they bind must then
// hold whole pairs).
struct ProjectionKernels {
    KernelId forward, backward;
    KernelId draw;  // the forward for drawing only: depth keys and splat records
    KernelId activationBackward;
    uint32_t invocationSplats;  // splats an invocation of the forward, draw and backward takes
    // Invocations of the forward, draw or backward for `count` splats.
    uint32_t invocations(uint32_t count) const { return (count + invocationSplats - 1) / invocationSplats; }
};
ProjectionKernels projectionKernels(VectorLayout layout, bool int64 = false);
// A splat count rounded up to whole pairs, as buffers the pair kernels bind
// must hold.
inline size_t wholeSplatPairs(size_t splats) { return (splats + 1) & ~size_t(1); }
// MCMC's position noise, which reads positions and scales as vec3 in the vec3
// layout.
KernelId addNoiseKernel(VectorLayout layout);

// The Adam kernel this device runs on buffers of whole rows, and the values
// an invocation updates: eight through 64-bit loads where the device has them,
// else four.
struct AdamKernel {
    KernelId id;
    uint32_t rowValues;
};
AdamKernel adamKernel(const DeviceInfo& info);

}  // namespace vexa::gs

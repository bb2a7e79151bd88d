// The Vulkan instance and device every GPU user of the system shares.
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vexa::gs {

struct VkContextOptions {
    std::vector<std::string> instanceExtensions;
    bool graphics = false;
    int32_t deviceIndex = -1;  // -1 = automatic choice
    bool validation = false;
    bool forceFallbacks = false;
};

struct DeviceInfo {
    std::string name;
    std::string driver;
    uint32_t vendorId = 0;
    uint32_t apiVersion = 0;
    int32_t deviceType = 0;
    uint64_t vramBytes = 0;
    uint64_t maxAllocationBytes = 0;
    uint64_t maxStorageBufferRange = 0;
    uint32_t subgroupSize = 0;
    uint32_t maxPushConstantsSize = 128;
    uint32_t maxWorkGroupCount[2] = {65535, 65535};
    uint32_t maxComputeSharedMemorySize = 16384;
    bool nativeFloatAtomics = false;
    bool subgroupReduce = false;
    bool memoryBudget = false;
    bool scalarBlockLayout = false;  // VK_EXT_scalar_block_layout
    bool int64 = false;              // shaderInt64

    std::string describe() const;
};

// Throws std::runtime_error naming `what` unless result is VK_SUCCESS.
void vkCheck(VkResult result, const char* what);

// Keeps implicit Vulkan layers out of the process unless VEXA_ALLOW_VULKAN_LAYERS
// is a non-zero number. Changes the environment once per process; call it first
// thing in main, before any thread starts.
void disableImplicitLayers();
// Unless LP_NUM_THREADS is set, gives lavapipe two threads for each CPU the
// process may run on. It splits each dispatch into one equal share a thread
// and waits for the last share: with a thread a CPU, a CPU held up elsewhere
// (the submitting thread, another process) delays every dispatch, where with
// two the others take its second share. Changes the environment once per
// process; call it first thing in main, before any thread starts.
void setCpuDriverThreads();
std::vector<std::string> listImplicitLayers();

DeviceInfo queryDeviceInfo(VkPhysicalDevice device, bool forceFallbacks);

// Device choice and queue planning as pure functions, so they can be checked
// against described devices.
struct DeviceCandidate {
    bool hasQueueFamily = false;
    uint32_t apiVersion = 0;
    int32_t deviceType = 0;
    uint64_t vramBytes = 0;
};
int64_t deviceScore(int32_t deviceType, uint64_t vramBytes);
// Index of the automatic choice, or -1 when no candidate qualifies.
int32_t chooseDeviceIndex(const std::vector<DeviceCandidate>& candidates);

struct QueueFamilyDesc {
    VkQueueFlags flags = 0;
    uint32_t queueCount = 0;
};
struct QueuePlan {
    int32_t mainFamily = -1;
    int32_t computeFamily = -1;
    uint32_t mainQueueCount = 1;
    uint32_t computeQueueIndex = 0;  // queue index inside computeFamily
    bool sharedQueue = true;         // compute work goes to the main queue
};
int32_t findQueueFamilyIndex(const std::vector<QueueFamilyDesc>& families, bool graphics);
QueuePlan planQueues(const std::vector<QueueFamilyDesc>& families, bool graphics);

// Applies VEXA_DEVICE, VEXA_VALIDATION and VEXA_FORCE_FALLBACKS; `getenv` is
// injectable for tests. A negative VEXA_DEVICE asks for the automatic choice;
// one that is no device number throws.
using EnvReader = std::function<const char*(const char*)>;
void applyEnvironment(VkContextOptions& options, const EnvReader& getenv);
// The lavapipe thread count setCpuDriverThreads sets for a process allowed
// `cpus` CPUs; nothing when the user set LP_NUM_THREADS or no CPU is known.
std::optional<int> cpuDriverThreads(const EnvReader& getenv, int cpus);
long parseEnvNumber(const char* text);
// The index a device choice names: the whole text a decimal number from 0
// that fits an int32 (no blanks, no trailing letters); nothing otherwise.
std::optional<int32_t> parseDeviceNumber(const std::string& text);

class VkContext {
public:
    explicit VkContext(const VkContextOptions& options);
    ~VkContext();
    VkContext(const VkContext&) = delete;
    VkContext& operator=(const VkContext&) = delete;

    uint32_t findMemoryType(uint32_t typeBits, VkMemoryPropertyFlags required, VkMemoryPropertyFlags preferred) const;
    void memoryBudget(uint64_t& usage, uint64_t& budget) const;
    static std::vector<DeviceInfo> listDevices();

    // Set when GPU work may still be running after a timeout or a lost device;
    // owners of command buffers must not reset or free them afterwards.
    void markLost() { lost.store(true); }
    bool isLost() const { return lost.load(); }

    // The queues, each taken under its own lock so that any thread may use
    // them. The main queue draws and presents the window; the compute queue
    // runs training and rendering, and is the main queue on a device that
    // has one queue for both.
    VkResult submitMain(const VkSubmitInfo& submit, VkFence fence);
    VkResult presentMain(const VkPresentInfoKHR& present);
    VkResult waitMainIdle();
    VkResult submitCompute(const VkSubmitInfo& submit, VkFence fence);
    // True when compute work goes to the main queue.
    bool sharedQueue() const { return computeLock == &mainLock; }
    // Runs `work` with every queue held, for calls that wait for the whole
    // device (vkDeviceWaitIdle, swapchain rebuilds).
    void withQueuesHeld(const std::function<void()>& work);
    // Holds the compute queue until the lock is let go: nothing submits to
    // it meanwhile (tests use it to keep a worker waiting).
    [[nodiscard]] std::unique_lock<std::mutex> holdComputeQueue() { return std::unique_lock<std::mutex>(*computeLock); }

    VkInstance instance = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    uint32_t computeFamily = 0;
    uint32_t mainFamily = 0;
    DeviceInfo info;
    VkPhysicalDeviceMemoryProperties memoryProperties{};

private:
    void destroy();
    std::atomic<bool> lost{false};
    VkQueue computeQueue = VK_NULL_HANDLE;
    VkQueue mainQueue = VK_NULL_HANDLE;
    std::mutex mainLock;
    std::mutex separateComputeLock;
    std::mutex* computeLock = &mainLock;  // separateComputeLock with a queue of its own
};

// Waits for every queue of the device to finish. Returns false (and marks the
// context lost) when the device is lost.
bool waitDeviceIdle(VkContext& context);

}  // namespace vexa::gs

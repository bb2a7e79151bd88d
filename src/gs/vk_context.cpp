/*
 * Creates the Vulkan instance, picks a physical device and opens a logical device with a main and
 * a compute queue. The constructor merges the environment into the options, then either takes the
 * requested device or scores the candidates, plans the queue families, and enables just the
 * optional features that queryDeviceInfo reported. Submissions go through methods that hold a
 * mutex, and when both queues are the same one they share that mutex. Decisions such as
 * deviceScore, chooseDeviceIndex and planQueues are plain functions of their arguments and need no
 * device. Vulkan errors passed to vkCheck surface as std::runtime_error.
 */
#include "gs/vk_context.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <sched.h>

namespace vexa::gs {

namespace {

// The packed form keeps major above minor above patch, so versions compare as integers and any
// 1.1.x passes a test against this.
constexpr uint32_t kVulkan11 = VK_MAKE_API_VERSION(0, 1, 1, 0);  // 4198400
constexpr uint32_t kVulkan12 = VK_MAKE_API_VERSION(0, 1, 2, 0);  // 4202496

// Each environment step runs once per process; a change to its variables after the first call has
// no effect.
std::once_flag gLayerStepOnce;
std::once_flag gDriverThreadsOnce;
constexpr int kDriverThreadsPerCpu = 2;

bool listed(const std::vector<VkExtensionProperties>& list, const char* name) {
    for (const auto& e : list)
        if (std::strcmp(e.extensionName, name) == 0) return true;
    return false;
}

std::vector<VkExtensionProperties> deviceExtensions(VkPhysicalDevice device) {
    uint32_t count = 0;
    vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> list(count);
    if (count) vkEnumerateDeviceExtensionProperties(device, nullptr, &count, list.data());
    list.resize(count);
    return list;
}

std::vector<QueueFamilyDesc> queueFamilies(VkPhysicalDevice device) {
    uint32_t count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(device, &count, nullptr);
    std::vector<VkQueueFamilyProperties> props(count);
    if (count) vkGetPhysicalDeviceQueueFamilyProperties(device, &count, props.data());
    std::vector<QueueFamilyDesc> out;
    for (uint32_t i = 0; i < count; ++i) out.push_back({props[i].queueFlags, props[i].queueCount});
    return out;
}

int32_t findQueueFamily(VkPhysicalDevice device, bool graphics) {
    return findQueueFamilyIndex(queueFamilies(device), graphics);
}

VKAPI_ATTR VkBool32 VKAPI_CALL debugMessengerCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                      VkDebugUtilsMessageTypeFlagsEXT,
                                                      const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
    // Verbose (1) and info (16) are dropped; warnings (256) and errors (4096) pass.
    if (static_cast<uint32_t>(severity) <= 255u) return VK_FALSE;
    const char* text = data && data->pMessage ? data->pMessage : "";
    std::fprintf(stderr, "[vulkan] %s\n", text);
    // Opened and closed for each message, so a line already logged survives a crash right after
    // it.
    if (const char* path = std::getenv("VEXA_VALIDATION_LOG")) {
        if (FILE* f = std::fopen(path, "a")) {
            std::fprintf(f, "[vulkan] %s\n", text);
            std::fclose(f);
        }
    }
    return VK_FALSE;
}

VkInstance createInstance(const VkContextOptions& options, bool validation, bool& debugUtilsEnabled) {
    // Both steps set environment variables that the loader and a driver read, so they must come
    // before the first Vulkan call.
    disableImplicitLayers();
    setCpuDriverThreads();
    debugUtilsEnabled = false;

    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "VexaGrove";
    app.applicationVersion = VK_MAKE_API_VERSION(0, 1, 1, 1);
    app.pEngineName = "vexa-gs";
    app.engineVersion = 0;
    app.apiVersion = VK_API_VERSION_1_1;

    std::vector<const char*> extensions;
    for (const auto& e : options.instanceExtensions) extensions.push_back(e.c_str());
    std::vector<const char*> layers;
    // Validation degrades instead of failing: without the layer a line goes to stderr, and without
    // the debug-utils extension debugUtilsEnabled stays false and the constructor makes no
    // messenger.
    if (validation) {
        uint32_t count = 0;
        vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
        std::vector<VkExtensionProperties> exts(count);
        if (count) vkEnumerateInstanceExtensionProperties(nullptr, &count, exts.data());
        exts.resize(count);
        if (listed(exts, VK_EXT_DEBUG_UTILS_EXTENSION_NAME)) {
            extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
            debugUtilsEnabled = true;
        }
        uint32_t layerCount = 0;
        vkEnumerateInstanceLayerProperties(&layerCount, nullptr);
        std::vector<VkLayerProperties> available(layerCount);
        if (layerCount) vkEnumerateInstanceLayerProperties(&layerCount, available.data());
        available.resize(layerCount);
        bool found = false;
        for (const auto& l : available)
            if (std::strcmp(l.layerName, "VK_LAYER_KHRONOS_validation") == 0) found = true;
        if (found)
            layers.push_back("VK_LAYER_KHRONOS_validation");
        else
            std::fputs("validation requested but VK_LAYER_KHRONOS_validation is missing\n", stderr);
    }

    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pApplicationInfo = &app;
    info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    info.enabledLayerCount = static_cast<uint32_t>(layers.size());
    info.ppEnabledLayerNames = layers.data();
    VkInstance instance = VK_NULL_HANDLE;
    vkCheck(vkCreateInstance(&info, nullptr, &instance), "vkCreateInstance (is a Vulkan 1.1 driver installed?)");
    return instance;
}

// The list's order defines the device numbers: the constructor indexes it with deviceIndex, and
// listDevices reports in the same order.
std::vector<VkPhysicalDevice> physicalDevices(VkInstance instance) {
    uint32_t count = 0;
    vkEnumeratePhysicalDevices(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> list(count);
    if (count) vkEnumeratePhysicalDevices(instance, &count, list.data());
    list.resize(count);
    return list;
}

}  // namespace

// Throws for any result but VK_SUCCESS, including positive status codes such as VK_TIMEOUT. A lost
// device in vkWaitForFences gives "vkWaitForFences failed (VkResult -4): the GPU device was lost
// (driver reset or hang)".
void vkCheck(VkResult result, const char* what) {
    if (result == VK_SUCCESS) return;
    std::string text = std::string(what) + " failed (VkResult " + std::to_string(static_cast<int>(result)) + ")";
    if (result == VK_ERROR_OUT_OF_DEVICE_MEMORY) text += ": out of GPU memory";
    if (result == VK_ERROR_OUT_OF_HOST_MEMORY) text += ": out of host memory";
    if (result == VK_ERROR_DEVICE_LOST) text += ": the GPU device was lost (driver reset or hang)";
    throw std::runtime_error(text);
}

// Reads the leading number and ignores the rest: "1x" gives 1, while "yes", an empty text and null
// give 0. Callers that need the whole text to be a number check with isWholeNumber first.
long parseEnvNumber(const char* text) {
    if (!text) return 0;
    return std::strtol(text, nullptr, 10);
}

namespace {

// The whole text is one number.
bool isWholeNumber(const char* text) {
    if (!text || !*text) return false;
    char* end = nullptr;
    // strtol reports overflow only through errno, which it does not clear itself.
    errno = 0;
    std::strtol(text, &end, 10);
    // strtol skips leading white space, so " 5" is refused by the last test; "5a" fails on *end,
    // and "-1" passes.
    return errno == 0 && *end == '\0' && !std::isspace(static_cast<unsigned char>(*text));
}

// Validation messages are never lost without a word: a log file that cannot
// be written stops the context before it is made.
void requireWritableValidationLog() {
    const char* path = std::getenv("VEXA_VALIDATION_LOG");
    if (!path || !*path) return;
    FILE* file = std::fopen(path, "a");
    if (!file)
        throw std::runtime_error(std::string("Cannot write the validation log VEXA_VALIDATION_LOG=") + path + ": " +
                                 std::strerror(errno));
    std::fclose(file);
}

}  // namespace

void disableImplicitLayers() {
    std::call_once(gLayerStepOnce, [] {
        const char* allow = std::getenv("VEXA_ALLOW_VULKAN_LAYERS");
        if (allow && parseEnvNumber(allow) != 0) return;
        // This value tells the Vulkan loader to skip implicit layers, those that installed
        // software adds to applications without being asked for. The final 1 overwrites a value
        // already in the environment.
        setenv("VK_LOADER_LAYERS_DISABLE", "~implicit~", 1);
        setenv("DISABLE_VULKAN_OBS_CAPTURE", "1", 1);
    });
}

void setCpuDriverThreads() {
    std::call_once(gDriverThreadsOnce, [] {
        cpu_set_t cpus;
        // Counts the CPUs this process may run on, not those in the machine; on failure 0 makes
        // cpuDriverThreads return nothing and the variable stays as it was.
        const int allowed = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
        const auto threads = cpuDriverThreads([](const char* name) { return std::getenv(name); }, allowed);
        if (threads) setenv("LP_NUM_THREADS", std::to_string(*threads).c_str(), 0);
    });
}

// Two threads per CPU, so 8 allowed CPUs give 16. Nothing is returned when LP_NUM_THREADS is
// already set, so a user's choice stands, or when the CPU count is unknown.
std::optional<int> cpuDriverThreads(const EnvReader& getenv, int cpus) {
    if (getenv("LP_NUM_THREADS") || cpus <= 0) return std::nullopt;
    return kDriverThreadsPerCpu * cpus;
}

std::vector<std::string> listImplicitLayers() { return {}; }

// The environment can switch validation and fallbacks on but not off, since an option that is
// already true is left alone. VEXA_DEVICE is different: it replaces the caller's deviceIndex
// whenever it is set.
void applyEnvironment(VkContextOptions& options, const EnvReader& getenv) {
    if (const char* v = getenv("VEXA_VALIDATION"); v && !options.validation)
        options.validation = parseEnvNumber(v) != 0;
    if (const char* v = getenv("VEXA_FORCE_FALLBACKS"); v && !options.forceFallbacks)
        options.forceFallbacks = parseEnvNumber(v) != 0;
    if (const char* v = getenv("VEXA_DEVICE")) {
        // "-1" or another negative number selects automatically, "2" goes on to parseDeviceNumber,
        // and "2x" or an empty text throws rather than falling back to another GPU.
        if (isWholeNumber(v) && parseEnvNumber(v) < 0) {
            options.deviceIndex = -1;  // the automatic choice
        } else if (const std::optional<int32_t> index = parseDeviceNumber(v)) {
            options.deviceIndex = *index;
        } else {
            throw std::runtime_error(std::string("VEXA_DEVICE=") + v +
                                     " names no Vulkan device: set it to a device number from `VexaGroveCLI devices`, "
                                     "or to -1 for the automatic choice.");
        }
    }
}

std::optional<int32_t> parseDeviceNumber(const std::string& text) {
    if (!isWholeNumber(text.c_str())) return std::nullopt;
    const long n = parseEnvNumber(text.c_str());
    if (n < 0 || n > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(n);
}

// The type sets the thousands and memory the rest, in units of 16 MiB capped at 999, so memory
// never outweighs type. A discrete GPU with 8 GiB scores 3000 + 512 = 3512; an integrated one
// reaches at most 2999.
int64_t deviceScore(int32_t deviceType, uint64_t vramBytes) {
    int64_t type = 1000;
    switch (deviceType) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: type = 2000; break;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: type = 3000; break;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: type = 1000; break;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: type = 0; break;
    default: type = 1000; break;
    }
    return type + static_cast<int64_t>(std::min<uint64_t>(999, vramBytes >> 24));
}

int32_t chooseDeviceIndex(const std::vector<DeviceCandidate>& candidates) {
    int32_t best = -1;
    // Starts below the lowest score, 0, so a CPU device is chosen when nothing else qualifies.
    int64_t bestScore = -1;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const auto& c = candidates[i];
        if (!c.hasQueueFamily || c.apiVersion < kVulkan11) continue;
        int64_t score = deviceScore(c.deviceType, c.vramBytes);
        // Strictly greater, so of equal scores the first listed device wins.
        if (score > bestScore) {
            bestScore = score;
            best = static_cast<int32_t>(i);
        }
    }
    return best;
}

int32_t findQueueFamilyIndex(const std::vector<QueueFamilyDesc>& families, bool graphics) {
    for (size_t i = 0; i < families.size(); ++i) {
        VkQueueFlags f = families[i].flags;
        if (!(f & VK_QUEUE_COMPUTE_BIT)) continue;
        if (graphics && !(f & VK_QUEUE_GRAPHICS_BIT)) continue;
        return static_cast<int32_t>(i);
    }
    return -1;
}

// Looks for a compute queue apart from the main one: first a family with compute but no graphics,
// then a second queue of the main family. Failing both, or without graphics, the plan keeps its
// defaults with both roles in one family. A graphics and compute family with 16 queues beside a
// compute-only family gives main family 0 and compute family 1; alone, it gives queues 0 and 1 of
// family 0.
QueuePlan planQueues(const std::vector<QueueFamilyDesc>& families, bool graphics) {
    QueuePlan plan;
    plan.mainFamily = findQueueFamilyIndex(families, graphics);
    plan.computeFamily = plan.mainFamily;
    if (plan.mainFamily < 0 || !graphics) return plan;
    for (size_t i = 0; i < families.size(); ++i) {
        VkQueueFlags f = families[i].flags;
        if ((f & VK_QUEUE_COMPUTE_BIT) && !(f & VK_QUEUE_GRAPHICS_BIT)) {
            plan.computeFamily = static_cast<int32_t>(i);
            plan.sharedQueue = false;
            return plan;
        }
    }
    if (families[plan.mainFamily].queueCount >= 2) {
        plan.mainQueueCount = 2;
        plan.computeQueueIndex = 1;
        plan.sharedQueue = false;
    }
    return plan;
}

namespace {
// Puts a feature struct at the front of a features chain.
template <typename Feature>
void chainFeatures(VkPhysicalDeviceFeatures2& features, Feature& feature) {
    // The old head has to be saved in the new struct before it is replaced, or the structs chained
    // earlier would drop out. The chain holds plain pointers, so feature must live until the
    // Vulkan call that reads it.
    feature.pNext = features.pNext;
    features.pNext = &feature;
}
}  // namespace

DeviceInfo queryDeviceInfo(VkPhysicalDevice device, bool forceFallbacks) {
    DeviceInfo info;
    VkPhysicalDeviceMaintenance3Properties maint3{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES};
    VkPhysicalDeviceSubgroupProperties subgroup{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES};
    subgroup.pNext = &maint3;
    VkPhysicalDeviceProperties2 props{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    props.pNext = &subgroup;
    vkGetPhysicalDeviceProperties2(device, &props);
    const auto& p = props.properties;
    info.name = p.deviceName;
    info.vendorId = p.vendorID;
    info.apiVersion = p.apiVersion;
    info.deviceType = static_cast<int32_t>(p.deviceType);
    info.maxStorageBufferRange = p.limits.maxStorageBufferRange;
    info.subgroupSize = subgroup.subgroupSize;
    info.maxPushConstantsSize = p.limits.maxPushConstantsSize;
    info.maxWorkGroupCount[0] = p.limits.maxComputeWorkGroupCount[0];
    info.maxWorkGroupCount[1] = p.limits.maxComputeWorkGroupCount[1];
    info.maxComputeSharedMemorySize = p.limits.maxComputeSharedMemorySize;
    info.maxAllocationBytes = maint3.maxMemoryAllocationSize ? maint3.maxMemoryAllocationSize : 1073741824ull;
    // The operations of the subgroup rasterisers.
    const VkSubgroupFeatureFlags needed = VK_SUBGROUP_FEATURE_BASIC_BIT | VK_SUBGROUP_FEATURE_VOTE_BIT |
                                          VK_SUBGROUP_FEATURE_ARITHMETIC_BIT | VK_SUBGROUP_FEATURE_BALLOT_BIT |
                                          VK_SUBGROUP_FEATURE_SHUFFLE_BIT;
    // All five operations must be present and usable in compute shaders; one missing bit turns the
    // flag off.
    info.subgroupReduce =
        (subgroup.supportedStages & VK_SHADER_STAGE_COMPUTE_BIT) && (subgroup.supportedOperations & needed) == needed;

    VkPhysicalDeviceMemoryProperties mem{};
    vkGetPhysicalDeviceMemoryProperties(device, &mem);
    // The largest device-local heap counts, not the sum: heaps of 8 GiB and 256 MiB give 8 GiB.
    for (uint32_t h = 0; h < mem.memoryHeapCount; ++h)
        if (mem.memoryHeaps[h].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)
            info.vramBytes = std::max<uint64_t>(info.vramBytes, mem.memoryHeaps[h].size);

    auto exts = deviceExtensions(device);
    info.memoryBudget = listed(exts, VK_EXT_MEMORY_BUDGET_EXTENSION_NAME);
    // Optional features, each asked for where its extension is listed (the
    // others stay false).
    VkPhysicalDeviceShaderAtomicFloatFeaturesEXT atomics{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_ATOMIC_FLOAT_FEATURES_EXT};
    VkPhysicalDeviceScalarBlockLayoutFeaturesEXT scalar{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SCALAR_BLOCK_LAYOUT_FEATURES_EXT};
    VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    // A struct that is not chained is not written, so its fields keep their zero from the
    // initialiser and the flag reads false.
    if (listed(exts, VK_EXT_SHADER_ATOMIC_FLOAT_EXTENSION_NAME)) chainFeatures(features, atomics);
    if (listed(exts, VK_EXT_SCALAR_BLOCK_LAYOUT_EXTENSION_NAME)) chainFeatures(features, scalar);
    vkGetPhysicalDeviceFeatures2(device, &features);
    info.nativeFloatAtomics = atomics.shaderBufferFloat32AtomicAdd == VK_TRUE;
    info.scalarBlockLayout = scalar.scalarBlockLayout == VK_TRUE;
    info.int64 = features.features.shaderInt64 == VK_TRUE;
    // Driver properties became core in Vulkan 1.2, so a 1.2 device may be asked even if it does
    // not list the extension.
    if (listed(exts, VK_KHR_DRIVER_PROPERTIES_EXTENSION_NAME) || info.apiVersion >= kVulkan12) {
        VkPhysicalDeviceDriverProperties driver{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
        VkPhysicalDeviceProperties2 props2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
        props2.pNext = &driver;
        vkGetPhysicalDeviceProperties2(device, &props2);
        info.driver = std::string(driver.driverName) + " " + driver.driverInfo;
    }
    // The constructor enables features from these flags, so clearing them also keeps the features
    // off in the device. memoryBudget, the limits and the subgroup size stay as reported.
    if (forceFallbacks) info.nativeFloatAtomics = info.subgroupReduce = info.scalarBlockLayout = info.int64 = false;
    return info;
}

std::string DeviceInfo::describe() const {
    std::string s = name;
    s += " \xE2\x80\x94 Vulkan ";
    // Unpacks 7 bits of major, 10 of minor and 12 of patch: 4198400 gives 1.1.0.
    s += std::to_string((apiVersion >> 22) & 0x7F) + "." + std::to_string((apiVersion >> 12) & 0x3FF) + "." +
         std::to_string(apiVersion & 0xFFF);
    s += ", " + std::to_string(vramBytes >> 20) + " MB VRAM, subgroup " + std::to_string(subgroupSize);
    s += std::string(", float atomics ") + (nativeFloatAtomics ? "native" : "emulated");
    s += std::string(", subgroup reduce ") + (subgroupReduce ? "yes" : "no");
    return s;
}

VkContext::VkContext(const VkContextOptions& given) {
    VkContextOptions options = given;
    applyEnvironment(options, [](const char* n) { return std::getenv(n); });
    if (options.validation) requireWritableValidationLog();
    // The destructor does not run for an object whose constructor throws, so the catch block
    // releases what was made so far.
    try {
        bool debugUtils = false;
        instance = createInstance(options, options.validation, debugUtils);
        if (debugUtils) {
            auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
                vkGetInstanceProcAddr(instance, "vkCreateDebugUtilsMessengerEXT"));
            if (create) {
                VkDebugUtilsMessengerCreateInfoEXT ci{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
                ci.messageSeverity =
                    VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
                ci.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                                 VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                 VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
                ci.pfnUserCallback = debugMessengerCallback;
                create(instance, &ci, nullptr, &messenger);
            }
        }

        auto devices = physicalDevices(instance);
        if (devices.empty()) throw std::runtime_error("No Vulkan GPU found. Update the graphics driver.");
        if (options.deviceIndex >= 0) {
            if (static_cast<size_t>(options.deviceIndex) >= devices.size())
                throw std::runtime_error("Vulkan device index out of range");
            physicalDevice = devices[options.deviceIndex];
        } else {
            std::vector<DeviceCandidate> candidates;
            for (auto d : devices) {
                DeviceCandidate c;
                // A device without a matching family is not queried further, yet it is still
                // pushed so that candidate positions match positions in devices.
                c.hasQueueFamily = findQueueFamily(d, options.graphics) >= 0;
                if (c.hasQueueFamily) {
                    DeviceInfo di = queryDeviceInfo(d, false);
                    c.apiVersion = di.apiVersion;
                    c.deviceType = di.deviceType;
                    c.vramBytes = di.vramBytes;
                }
                candidates.push_back(c);
            }
            int32_t chosen = chooseDeviceIndex(candidates);
            if (chosen < 0) throw std::runtime_error("No Vulkan 1.1 GPU with a compute queue was found.");
            physicalDevice = devices[chosen];
        }

        QueuePlan plan = planQueues(queueFamilies(physicalDevice), options.graphics);
        if (plan.mainFamily < 0) throw std::runtime_error("The selected GPU has no suitable queue family.");
        mainFamily = static_cast<uint32_t>(plan.mainFamily);
        computeFamily = static_cast<uint32_t>(plan.computeFamily);

        info = queryDeviceInfo(physicalDevice, options.forceFallbacks);
        vkGetPhysicalDeviceMemoryProperties(physicalDevice, &memoryProperties);

        std::vector<const char*> extensions;
        if (options.graphics) extensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
        if (info.memoryBudget) extensions.push_back(VK_EXT_MEMORY_BUDGET_EXTENSION_NAME);
        // Vulkan requires this extension to be enabled wherever a device lists it.
        if (listed(deviceExtensions(physicalDevice), "VK_KHR_portability_subset"))
            extensions.push_back("VK_KHR_portability_subset");
        if (info.nativeFloatAtomics) extensions.push_back(VK_EXT_SHADER_ATOMIC_FLOAT_EXTENSION_NAME);
        if (info.scalarBlockLayout) extensions.push_back(VK_EXT_SCALAR_BLOCK_LAYOUT_EXTENSION_NAME);

        float priorities[2] = {1.0f, 1.0f};
        std::vector<VkDeviceQueueCreateInfo> queues;
        VkDeviceQueueCreateInfo q{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
        q.queueFamilyIndex = mainFamily;
        q.queueCount = plan.mainQueueCount;
        q.pQueuePriorities = priorities;
        queues.push_back(q);
        // Vulkan wants each family to appear once in the create infos, so a second entry is added
        // just for a different family.
        if (computeFamily != mainFamily) {
            q.queueFamilyIndex = computeFamily;
            q.queueCount = 1;
            queues.push_back(q);
        }

        VkPhysicalDeviceShaderAtomicFloatFeaturesEXT atomics{
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_ATOMIC_FLOAT_FEATURES_EXT};
        atomics.shaderBufferFloat32AtomicAdd = VK_TRUE;
        VkPhysicalDeviceScalarBlockLayoutFeaturesEXT scalar{
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SCALAR_BLOCK_LAYOUT_FEATURES_EXT};
        scalar.scalarBlockLayout = VK_TRUE;
        VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
        if (info.nativeFloatAtomics) chainFeatures(features, atomics);
        if (info.scalarBlockLayout) chainFeatures(features, scalar);
        features.features.shaderInt64 = info.int64 ? VK_TRUE : VK_FALSE;

        VkDeviceCreateInfo ci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
        // Features go through the pNext chain, so pEnabledFeatures must stay null; the two structs
        // are chained only when their extensions were enabled above.
        ci.pNext = &features;
        ci.queueCreateInfoCount = static_cast<uint32_t>(queues.size());
        ci.pQueueCreateInfos = queues.data();
        ci.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
        ci.ppEnabledExtensionNames = extensions.data();
        vkCheck(vkCreateDevice(physicalDevice, &ci, nullptr, &device), "vkCreateDevice");

        vkGetDeviceQueue(device, mainFamily, 0, &mainQueue);
        if (computeFamily != mainFamily) {
            vkGetDeviceQueue(device, computeFamily, 0, &computeQueue);
        } else if (plan.mainQueueCount == 2) {
            vkGetDeviceQueue(device, mainFamily, 1, &computeQueue);
        } else {
            computeQueue = mainQueue;
        }
        // One queue reached through two handles needs one mutex, because Vulkan leaves it to the
        // caller to keep two threads off the same queue.
        computeLock = plan.sharedQueue ? &mainLock : &separateComputeLock;
    } catch (...) {
        destroy();
        throw;
    }
}

VkContext::~VkContext() { destroy(); }

// Tears down in reverse order of creation, as the device and messenger belong to the instance.
// Null handles are skipped and each handle is nulled after use, so it works on a half-built
// context and a second call does nothing.
void VkContext::destroy() {
    if (device) {
        vkDeviceWaitIdle(device);
        vkDestroyDevice(device, nullptr);
        device = VK_NULL_HANDLE;
    }
    if (messenger) {
        auto destroyFn = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
        if (destroyFn) destroyFn(instance, messenger, nullptr);
        messenger = VK_NULL_HANDLE;
    }
    if (instance) {
        vkDestroyInstance(instance, nullptr);
        instance = VK_NULL_HANDLE;
    }
}

// Returns the first allowed type with all required and preferred flags, else the first with the
// required ones. If host-visible is required and cached preferred, and type 1 is host-visible
// while type 2 is both, the result is 2; with type 2 masked out of typeBits it is 1.
uint32_t VkContext::findMemoryType(uint32_t typeBits, VkMemoryPropertyFlags required,
                                   VkMemoryPropertyFlags preferred) const {
    int32_t firstRequired = -1;
    for (uint32_t i = 0; i < memoryProperties.memoryTypeCount; ++i) {
        if (!(typeBits & (1u << i))) continue;
        VkMemoryPropertyFlags f = memoryProperties.memoryTypes[i].propertyFlags;
        if ((f & required) != required) continue;
        if ((f & preferred) == preferred) return i;
        if (firstRequired < 0) firstRequired = static_cast<int32_t>(i);
    }
    if (firstRequired < 0) throw std::runtime_error("No suitable Vulkan memory type");
    return static_cast<uint32_t>(firstRequired);
}

void VkContext::memoryBudget(uint64_t& usage, uint64_t& budget) const {
    // Both stay 0 when the extension is missing, so callers must read a budget of 0 as unknown.
    usage = budget = 0;
    if (!info.memoryBudget) return;
    VkPhysicalDeviceMemoryBudgetPropertiesEXT b{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT};
    VkPhysicalDeviceMemoryProperties2 props{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2};
    props.pNext = &b;
    vkGetPhysicalDeviceMemoryProperties2(physicalDevice, &props);
    for (uint32_t h = 0; h < props.memoryProperties.memoryHeapCount; ++h) {
        if (!(props.memoryProperties.memoryHeaps[h].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)) continue;
        usage = std::max<uint64_t>(usage, b.heapUsage[h]);
        budget = std::max<uint64_t>(budget, b.heapBudget[h]);
    }
}

std::vector<DeviceInfo> VkContext::listDevices() {
    bool debugUtils = false;
    // Uses default options without applyEnvironment, so VEXA_FORCE_FALLBACKS does not alter what
    // the listing shows.
    VkInstance instance = createInstance(VkContextOptions{}, false, debugUtils);
    std::vector<DeviceInfo> list;
    for (auto d : physicalDevices(instance)) list.push_back(queryDeviceInfo(d, false));
    vkDestroyInstance(instance, nullptr);
    return list;
}

VkResult VkContext::submitMain(const VkSubmitInfo& submit, VkFence fence) {
    std::lock_guard<std::mutex> lock(mainLock);
    return vkQueueSubmit(mainQueue, 1, &submit, fence);
}

VkResult VkContext::presentMain(const VkPresentInfoKHR& present) {
    std::lock_guard<std::mutex> lock(mainLock);
    return vkQueuePresentKHR(mainQueue, &present);
}

VkResult VkContext::waitMainIdle() {
    // Held for the whole wait, so submits and presents on the main queue block until it is idle.
    std::lock_guard<std::mutex> lock(mainLock);
    return vkQueueWaitIdle(mainQueue);
}

VkResult VkContext::submitCompute(const VkSubmitInfo& submit, VkFence fence) {
    // computeLock is mainLock when the queue is shared, so this also excludes submitMain and
    // presentMain.
    std::lock_guard<std::mutex> lock(*computeLock);
    return vkQueueSubmit(computeQueue, 1, &submit, fence);
}

void VkContext::withQueuesHeld(const std::function<void()>& work) {
    // Takes both mutexes without a deadlock between them. work must not call the submit, present
    // or wait methods: std::mutex is not recursive, so the thread would block on itself.
    std::scoped_lock lock(mainLock, separateComputeLock);
    work();
}

// vkDeviceWaitIdle needs the device's queues left alone meanwhile, hence the held locks. An error
// of any kind, not just a lost device, marks the context lost and returns false, which Transfer
// uses to stop.
bool waitDeviceIdle(VkContext& context) {
    VkResult r = VK_SUCCESS;
    context.withQueuesHeld([&] { r = vkDeviceWaitIdle(context.device); });
    if (r == VK_SUCCESS) return true;
    context.markLost();
    return false;
}

}  // namespace vexa::gs

/*
 * Checks the decisions and messages around Vulkan setup by feeding hand-made inputs to small
 * functions and comparing the answers with tables. Device descriptions, queue families and
 * variable lookups are passed in as plain values, so these cases do not depend on the machine's
 * GPU or shell. The exceptions are the tests of the validation log and of the layer step, which
 * change the real process environment; the former puts the old value back afterwards. The single
 * VkContext built here is expected to throw from its constructor.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "gs/radix_sorter.h"
#include "gs/recorder.h"
#include "gs/vk_context.h"

using namespace vexa::gs;

namespace {
// The version cases sit on both sides of the accepted minimum: a device with kV10 is passed over,
// one with kV11 can still win.
constexpr uint32_t kV10 = VK_MAKE_API_VERSION(0, 1, 0, 0);
constexpr uint32_t kV11 = VK_MAKE_API_VERSION(0, 1, 1, 0);
constexpr uint32_t kV13 = VK_MAKE_API_VERSION(0, 1, 3, 0);
constexpr uint64_t kGiB = 1ull << 30;
}  // namespace

// Each candidate lists whether it has a usable queue family, its API version, its type and its
// memory. The expected value is an index into the list, or -1 when no candidate qualifies. On
// equal scores the earlier index stays, so reordering the devices changes the answer in the tie
// rows.
TEST(DeviceChoice, ScoresAndTies) {
    struct Case {
        const char* what;
        std::vector<DeviceCandidate> devices;
        int32_t expected;
    };
    const Case cases[] = {
        {"none", {}, -1},
        {"only a CPU device", {{true, kV13, VK_PHYSICAL_DEVICE_TYPE_CPU, 2 * kGiB}}, 0},
        {"identical discrete GPUs: first wins",
         {{true, kV13, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 8 * kGiB},
          {true, kV13, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 8 * kGiB}},
         0},
        {"discrete beats a big integrated",
         {{true, kV13, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, 64 * kGiB},
          {true, kV11, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 1 * kGiB}},
         1},
        {"more memory wins among equals",
         {{true, kV13, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, 1 * kGiB},
          {true, kV13, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, 2 * kGiB}},
         1},
        {"Vulkan 1.0 device skipped", {{true, kV10, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 8 * kGiB}}, -1},
        {"no queue family skipped",
         {{false, kV13, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 8 * kGiB}, {true, kV13, VK_PHYSICAL_DEVICE_TYPE_CPU, 0}},
         1},
        {"other type scores like virtual",
         {{true, kV13, VK_PHYSICAL_DEVICE_TYPE_OTHER, 0}, {true, kV13, VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU, 0}},
         0},
    };
    for (const auto& c : cases) EXPECT_EQ(chooseDeviceIndex(c.devices), c.expected) << c.what;
    // Memory must not lift a device out of its type's band: a discrete GPU with 1 TiB stops at
    // 3999. At the low end, 32 MiB on a CPU device still gives 2, so even small amounts leave a
    // score above zero.
    EXPECT_EQ(deviceScore(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 1ull << 40), 3999);
    EXPECT_EQ(deviceScore(VK_PHYSICAL_DEVICE_TYPE_CPU, 32ull << 20), 2);
}

TEST(DeviceChoice, QueuePlans) {
    // Families are written as flags and queue count, so {C | T, 2} is a compute and transfer
    // family with two queues.
    const VkQueueFlags G = VK_QUEUE_GRAPHICS_BIT, C = VK_QUEUE_COMPUTE_BIT, T = VK_QUEUE_TRANSFER_BIT;
    struct Case {
        const char* what;
        std::vector<QueueFamilyDesc> families;
        bool graphics;
        QueuePlan expected;
    };
    // An expected plan reads main family, compute family, queues taken from the main family, index
    // of the compute queue, and whether both roles share one queue. With graphics and a single
    // family of two queues, {0, 0, 2, 1, false} means family 0 serves both, two queues are
    // created, and compute uses the second. With one queue there, the count drops to 1, the index
    // to 0, and the queue is shared.
    const Case cases[] = {
        {"headless ignores a dedicated compute family", {{G | C | T, 1}, {C | T, 2}}, false, {0, 0, 1, 0, true}},
        {"graphics takes the dedicated compute family", {{G | C | T, 1}, {C | T, 2}}, true, {0, 1, 1, 0, false}},
        {"graphics with two main queues", {{G | C | T, 2}}, true, {0, 0, 2, 1, false}},
        {"graphics with one queue shares it", {{G | C | T, 1}}, true, {0, 0, 1, 0, true}},
        {"transfer-only family skipped", {{T, 1}, {G | C, 1}}, false, {1, 1, 1, 0, true}},
        {"no compute family", {{G | T, 1}}, false, {-1, -1, 1, 0, true}},
        {"graphics needs graphics", {{C, 4}}, true, {-1, -1, 1, 0, true}},
    };
    for (const auto& c : cases) {
        QueuePlan p = planQueues(c.families, c.graphics);
        EXPECT_EQ(p.mainFamily, c.expected.mainFamily) << c.what;
        EXPECT_EQ(p.computeFamily, c.expected.computeFamily) << c.what;
        // Without a main family the plan cannot be used, so the remaining fields of such rows are
        // just filler and are not compared.
        if (p.mainFamily < 0) continue;
        EXPECT_EQ(p.mainQueueCount, c.expected.mainQueueCount) << c.what;
        EXPECT_EQ(p.computeQueueIndex, c.expected.computeQueueIndex) << c.what;
        EXPECT_EQ(p.sharedQueue, c.expected.sharedQueue) << c.what;
    }
}

TEST(Environment, VariablesSteerTheOptions) {
    // The marker has to differ from -1, which is a legal setting here and stands for the automatic
    // choice.
    constexpr int32_t kRefused = -2;  // VEXA_DEVICE names no device: an error
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        // These are the caller's options before the variables are applied; the fields below are
        // what must come out.
        VkContextOptions given;
        int32_t device;
        bool validation, fallbacks;
    };
    auto opts = [](int32_t device, bool validation, bool fallbacks) {
        VkContextOptions o;
        o.deviceIndex = device;
        o.validation = validation;
        o.forceFallbacks = fallbacks;
        return o;
    };
    // 4294967296 is 2^32, which would turn into device 0 if it were cut to 32 bits, so the range
    // has to be checked before narrowing. The rows with a given device of 2 or 3 show that the
    // variable overrides the caller, while VEXA_VALIDATION=0 does not switch off validation the
    // caller asked for.
    const Case cases[] = {
        {"nothing set", {}, opts(-1, false, false), -1, false, false},
        {"device index", {{"VEXA_DEVICE", "2"}}, opts(-1, false, false), 2, false, false},
        {"text is refused", {{"VEXA_DEVICE", "gpu"}}, opts(-1, false, false), kRefused, false, false},
        {"a number with text is refused", {{"VEXA_DEVICE", "1abc"}}, opts(2, false, false), kRefused, false, false},
        {"an empty value is refused", {{"VEXA_DEVICE", ""}}, opts(-1, false, false), kRefused, false, false},
        {"a number past any index is refused",
         {{"VEXA_DEVICE", "4294967296"}},
         opts(-1, false, false),
         kRefused,
         false,
         false},
        {"-1 restores automatic", {{"VEXA_DEVICE", "-1"}}, opts(3, false, false), -1, false, false},
        {"validation on", {{"VEXA_VALIDATION", "1"}}, opts(-1, false, false), -1, true, false},
        {"validation 0 keeps the caller's request", {{"VEXA_VALIDATION", "0"}}, opts(-1, true, false), -1, true, false},
        {"fallbacks on", {{"VEXA_FORCE_FALLBACKS", "1"}}, opts(-1, false, false), -1, false, true},
        {"fallbacks text is 0", {{"VEXA_FORCE_FALLBACKS", "yes"}}, opts(-1, false, false), -1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VkContextOptions o = c.given;
        // Stands in for the C library's getenv. A missing name gives nullptr and a variable set to
        // nothing gives a pointer to "", which the rows treat differently. The returned pointers
        // stay valid because the map in the case outlives the call.
        const auto getenv = [&](const char* name) -> const char* {
            auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        if (c.device == kRefused) {
            try {
                applyEnvironment(o, getenv);
                // Reached only if no exception was thrown; without it, a value wrongly accepted
                // would pass unnoticed.
                ADD_FAILURE() << "accepted";
            } catch (const std::runtime_error& e) {
                // Looking up the variable with at() relies on each refused row setting
                // VEXA_DEVICE. The message repeats the raw text, even when it is empty.
                EXPECT_EQ(std::string(e.what()), "VEXA_DEVICE=" + c.env.at("VEXA_DEVICE") +
                                                     " names no Vulkan device: set it to a device number from "
                                                     "`VexaGroveCLI devices`, or to -1 for the automatic choice.");
            }
            continue;
        }
        applyEnvironment(o, getenv);
        EXPECT_EQ(o.deviceIndex, c.device);
        EXPECT_EQ(o.validation, c.validation);
        EXPECT_EQ(o.forceFallbacks, c.fallbacks);
    }
}

// The driver gets two threads a CPU the process may use; a count the user
// chose is theirs.
TEST(Environment, CpuDriverThreadsFollowTheAllowedCpusUnlessTheUserChose) {
    // A null userThreads means the variable is unset, and "" means it is set but empty. An
    // expected nullopt says there is no count to apply: either the user has decided already or the
    // CPU count is unknown. Otherwise two CPUs give 4 threads.
    struct Case {
        const char* what;
        const char* userThreads;
        int cpus;
        std::optional<int> threads;
    };
    const std::vector<Case> cases = {
        {"two CPUs", nullptr, 2, 4},
        {"one CPU", nullptr, 1, 2},
        {"the user's count is kept", "3", 8, std::nullopt},
        {"an empty count is the user's too", "", 8, std::nullopt},
        {"no CPU known", nullptr, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto getenv = [&](const char* name) -> const char* {
            // Answers for this one name only, so reading the count from another variable would
            // make the user's rows fail.
            return std::string(name) == "LP_NUM_THREADS" ? c.userThreads : nullptr;
        };
        EXPECT_EQ(cpuDriverThreads(getenv, c.cpus), c.threads);
    }
}

// Validation messages must not be lost: a log that cannot be written stops
// the context before any Vulkan object is made.
TEST(Environment, AnUnwritableValidationLogStopsTheContext) {
    const char* given = getenv("VEXA_VALIDATION_LOG");
    // Copied before setenv runs, because changing the variable may invalidate the text that given
    // points to. Afterwards given serves only to tell whether the variable was set.
    const std::string saved = given ? given : "";
    // The parent folder does not exist, so opening the file fails with the system's "No such file
    // or directory", which ends the expected message.
    const std::string path = "/nonexistent-folder/validation.log";
    setenv("VEXA_VALIDATION_LOG", path.c_str(), 1);
    VkContextOptions options;
    options.validation = true;
    try {
        VkContext context(options);
        ADD_FAILURE() << "the context was made";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot write the validation log VEXA_VALIDATION_LOG=" + path + ": No such file or directory");
    }
    // Later tests in this process share the environment. A variable that was unset must be removed
    // again rather than left as an empty string.
    if (given)
        setenv("VEXA_VALIDATION_LOG", saved.c_str(), 1);
    else
        unsetenv("VEXA_VALIDATION_LOG");
}

TEST(Environment, LayerStepSetsTheLoaderVariables) {
    // Cleared first so that an opt-out from the developer's shell cannot change what the call
    // does.
    unsetenv("VEXA_ALLOW_VULKAN_LAYERS");
    disableImplicitLayers();
    ASSERT_NE(getenv("VK_LOADER_LAYERS_DISABLE"), nullptr);
    EXPECT_STREQ(getenv("VK_LOADER_LAYERS_DISABLE"), "~implicit~");
    EXPECT_STREQ(getenv("DISABLE_VULKAN_OBS_CAPTURE"), "1");
}

TEST(VkCheck, MessagesNameTheCallAndResult) {
    struct Case {
        VkResult result;
        const char* text;
    };
    // The number in brackets is the numeric VkResult. Only three of these codes carry an
    // explanation; the others end after the number. VK_TIMEOUT is positive, a status rather than
    // an error by Vulkan's convention, and must throw all the same.
    const Case cases[] = {
        {VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkFoo failed (VkResult -2): out of GPU memory"},
        {VK_ERROR_OUT_OF_HOST_MEMORY, "vkFoo failed (VkResult -1): out of host memory"},
        {VK_ERROR_DEVICE_LOST, "vkFoo failed (VkResult -4): the GPU device was lost (driver reset or hang)"},
        {VK_ERROR_INITIALIZATION_FAILED, "vkFoo failed (VkResult -3)"},
        {VK_TIMEOUT, "vkFoo failed (VkResult 2)"},
    };
    EXPECT_NO_THROW(vkCheck(VK_SUCCESS, "vkFoo"));
    for (const auto& c : cases) {
        try {
            vkCheck(c.result, "vkFoo");
            ADD_FAILURE() << "no exception for " << c.result;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.text);
        }
    }
}

TEST(DeviceInfo, Describe) {
    DeviceInfo info;
    info.name = "llvmpipe";
    info.apiVersion = VK_MAKE_API_VERSION(0, 1, 3, 230);
    info.vramBytes = 2ull << 30;
    info.subgroupSize = 8;
    info.nativeFloatAtomics = true;
    info.subgroupReduce = false;
    // The memory is shown in units of 2^20 bytes, so 2 GiB reads 2048 MB. The three escaped bytes
    // are a UTF-8 dash, and the space after them matters: a hex escape would swallow a hex digit
    // that followed directly.
    EXPECT_EQ(
        info.describe(),
        "llvmpipe \xE2\x80\x94 Vulkan 1.3.230, 2048 MB VRAM, subgroup 8, float atomics native, subgroup reduce no");
}

TEST(Dispatch, OneDimensionalGrid) {
    struct Case {
        size_t groups;
        uint32_t maxX, maxY;
        uint32_t x, y;
    };
    // x is the group count limited by maxX and by 65535, and y is the number of rows needed,
    // rounded up. 1000 groups with maxX 256 give 256 x 4, which covers 1024, so a grid may hold
    // more groups than requested. The third row shows the 65535 cap holding even where the device
    // allows more. y = 0 reports a count that does not fit.
    const Case cases[] = {
        {1, 65535, 65535, 1, 1},
        {65535, 65535, 65535, 65535, 1},
        {65536, 2147483647u, 65535, 65535, 2},
        {65535u * 3 + 1, 65535, 65535, 65535, 4},
        {1000, 256, 65535, 256, 4},
        {65535ull * 65536, 65535, 65535, 65535, 0},  // too large: y over the limit
        {10, 65535, 1, 10, 1},
    };
    for (const auto& c : cases) {
        DispatchGrid g = dispatchGrid(c.groups, c.maxX, c.maxY);
        EXPECT_EQ(g.x, c.x) << c.groups;
        EXPECT_EQ(g.y, c.y) << c.groups;
    }
}

// The result is the width needed to store n itself, not to count n values: 255 fits in 8 bits, but
// 256 takes 9. Zero still gets one bit, so a width of 0 never comes back in these cases.
TEST(RadixSort, BitsFor) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 1}, {1, 1}, {2, 2}, {255, 8}, {256, 9}, {1024, 11}, {0x80000000u, 32}, {0xFFFFFFFFu, 32}};
    for (auto [n, bits] : cases) EXPECT_EQ(bitsFor(n), bits) << n;
}

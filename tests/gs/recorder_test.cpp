/*
 * Checks the embedded compute kernels and the recorder that dispatches them. The kernel table is
 * read through reflectSpirv and through a small SPIR-V walk here, and both results are held
 * against a text manifest that lists the kernels in the same order. The registry tests cover
 * lookup by exact name, the variants picked from the device's features and the shared-memory
 * limit. The recorder tests cover argument checks, fills, copies and descriptor pools. The tests
 * share one context and one registry, so a test that lowers a device limit has to put it back
 * before the next one runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "gpu_fixture.h"
#include "gs/recorder.h"
#include "gs/transfer.h"

using namespace vexa::gs;
using vexa::gs::testing::gpu;
using vexa::gs::testing::kernels;

namespace {

struct ManifestRow {
    std::string name;
    uint32_t buffers = 0, push = 0, local[3] = {1, 1, 1};
};

// Strips spaces and tabs from both ends; a blank string comes back empty, which readManifest
// relies on to skip blank lines.
std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Returns the rows in file order, since the table test pairs them with shaders by index. A file
// that cannot be opened yields no rows, which that test catches with its check for an empty list.
std::vector<ManifestRow> readManifest() {
    std::ifstream in(VEXA_KERNEL_MANIFEST);
    std::vector<ManifestRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string part; std::getline(ss, part, '|');) f.push_back(trim(part));
        if (f.size() != 6) throw std::runtime_error("bad manifest line: " + line);
        ManifestRow r;
        r.name = f[0];
        r.buffers = std::stoul(f[3]);
        r.push = std::stoul(f[4]);
        // The size reads like 16x16x1; a text such as 16x16 converts two numbers instead of three
        // and throws.
        if (std::sscanf(f[5].c_str(), "%ux%ux%u", &r.local[0], &r.local[1], &r.local[2]) != 3)
            throw std::runtime_error("bad local size: " + line);
        rows.push_back(r);
    }
    return rows;
}

// Size in bytes of the module's push-constant block (0 when it has none).
uint32_t pushBlockBytes(const uint32_t* w, size_t bytes) {
    // One pass over the module fills these tables by id; sizes are worked out afterwards, when
    // types, constants and member offsets have been collected.
    std::map<uint32_t, std::vector<uint32_t>> structs;  // id -> member types
    std::map<uint32_t, uint32_t> scalarBytes, constants;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> composite;  // id -> (element type, count)
    std::map<uint32_t, uint32_t> pointee;                         // pointer id -> type (push constant)
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> offsets;
    uint32_t pushPointer = 0;
    for (size_t i = 5; i < bytes / 4;) {
        // The first word packs length and opcode: 0x00040047 is four words, opcode 71. The length
        // counts this word too, and a length of 0 would keep the loop in place for good.
        uint32_t n = w[i] >> 16, op = w[i] & 0xFFFF;
        if (n == 0) break;
        const uint32_t* a = w + i + 1;
        switch (op) {
        case 21: scalarBytes[a[0]] = a[1] / 8; break;                  // OpTypeInt
        case 22: scalarBytes[a[0]] = a[1] / 8; break;                  // OpTypeFloat
        case 23: composite[a[0]] = {a[1], a[2]}; break;                // OpTypeVector
        case 24: composite[a[0]] = {a[1], a[2]}; break;                // OpTypeMatrix
        // An array names its length by the id of a constant, while a vector holds the count
        // itself. The top bit marks the id so that sizeOf knows to look it up.
        case 28: composite[a[0]] = {a[1], 0x80000000u | a[2]}; break;  // OpTypeArray
        case 30: structs[a[0]] = std::vector<uint32_t>(a + 1, a + n - 1); break;
        case 32:
            if (a[1] == 9) pointee[a[0]] = a[2];
            break;                               // OpTypePointer
        case 43: constants[a[1]] = a[2]; break;  // OpConstant
        // a[0] is the variable's pointer type, not the variable itself, which is why it can be
        // looked up in pointee. It stays 0 in a module without push constants.
        case 59:
            if (a[2] == 9) pushPointer = a[0];
            break;  // OpVariable
        case 72:
            if (a[2] == 35) offsets[{a[0], a[1]}] = a[3];
            break;  // OpMemberDecorate Offset
        }
        i += n;
    }
    if (!pushPointer) return 0;
    // Recurses through nested types. Vectors, matrices and arrays count as tightly packed: three
    // 32-bit floats give 12 bytes, an array of four such vectors 48.
    std::function<uint32_t(uint32_t)> sizeOf = [&](uint32_t type) -> uint32_t {
        if (scalarBytes.count(type)) return scalarBytes[type];
        if (composite.count(type)) {
            auto [elem, count] = composite[type];
            if (count & 0x80000000u) count = constants.at(count & 0x7FFFFFFFu);
            return sizeOf(elem) * count;
        }
        const auto& members = structs.at(type);
        uint32_t end = 0;
        // The size runs to the furthest member end, with no padding added after it: a uint at
        // offset 0 and a three-float vector at 16 give max(4, 28) = 28.
        for (uint32_t m = 0; m < members.size(); ++m) end = std::max(end, offsets[{type, m}] + sizeOf(members[m]));
        return end;
    };
    return sizeOf(pointee.at(pushPointer));
}

}  // namespace

// Row i has to describe shader i, so adding or moving a kernel means changing the manifest in
// step. The push size comes from pushBlockBytes, the rest from reflectSpirv and the version word.
TEST(KernelTable, EveryModuleReflectsToItsManifestRow) {
    auto rows = readManifest();
    ASSERT_FALSE(rows.empty());
    size_t count = 0;
    while (kEmbeddedShaders[count].name) ++count;
    ASSERT_EQ(count, rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const EmbeddedShader& s = kEmbeddedShaders[i];
        const ManifestRow& r = rows[i];
        EXPECT_EQ(r.name, s.name) << "table order differs at " << i;
        ASSERT_EQ(s.bytes % 4, 0u);
        SpirvReflection refl = reflectSpirv(s.code, s.bytes);
        EXPECT_EQ(refl.bindingCount, r.buffers) << r.name;
        for (int d = 0; d < 3; ++d) EXPECT_EQ(refl.localSize[d], r.local[d]) << r.name;
        EXPECT_EQ(pushBlockBytes(s.code, s.bytes), r.push) << r.name;
        // The version word holds major and minor in its middle bytes: 0x00010300 shifted by 16 and
        // masked gives 1, shifted by 8 gives 3.
        EXPECT_EQ(s.code[1] >> 16 & 0xFF, 1u) << r.name << ": SPIR-V major";
        EXPECT_EQ(s.code[1] >> 8 & 0xFF, 3u) << r.name << ": SPIR-V 1.3";
    }
}

// The binding count is the binding number plus one, so a lone binding 13 gives 14; it does not
// tell how many bindings are really used.
TEST(KernelTable, Reflection) {
    // Header, then OpDecorate %x Binding 13 and OpExecutionMode %main LocalSize 16 16 1.
    std::vector<uint32_t> m = {0x07230203, 0x00010300, 0,  100, 0, (4u << 16) | 71, 7, 33, 13, (6u << 16) | 16,
                               1,          17,         16, 16,  1};
    SpirvReflection r = reflectSpirv(m.data(), m.size() * 4);
    EXPECT_EQ(r.bindingCount, 14u);
    EXPECT_EQ(r.localSize[0], 16u);
    EXPECT_EQ(r.localSize[1], 16u);
    EXPECT_EQ(r.localSize[2], 1u);
    // 20 bytes are just the five-word header: accepted, with no bindings and a local size of 1.
    // The 16 bytes tried below cannot hold a header and throw.
    EXPECT_EQ(reflectSpirv(m.data(), 20).bindingCount, 0u);  // header only
    EXPECT_EQ(reflectSpirv(m.data(), 20).localSize[0], 1u);
    m[8] = 16;
    EXPECT_EQ(reflectSpirv(m.data(), m.size() * 4).bindingCount, 17u);
    EXPECT_THROW(reflectSpirv(m.data(), 16), std::runtime_error);
    m[0] = 0x12345678;
    try {
        reflectSpirv(m.data(), m.size() * 4);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "not a SPIR-V module");
    }
}

TEST(KernelTable, SharedMemoryIsMeasured) {
    // radix_scatter: 2 x 256 + 1024 + 1024 + 256 uint32 of workgroup memory.
    const EmbeddedShader* s = findEmbeddedShader("radix_scatter");
    ASSERT_NE(s, nullptr);
    // Adds up to 2816 words or 11264 bytes, the figure the registry quotes in the limit test
    // below.
    EXPECT_EQ(reflectSpirv(s->code, s->bytes).sharedBytes, (2 * 256u + 1024 + 1024 + 256) * 4);
    EXPECT_EQ(reflectSpirv(findEmbeddedShader("scan_add")->code, findEmbeddedShader("scan_add")->bytes).sharedBytes,
              0u);
}

TEST(KernelRegistry, RefusesKernelsAboveTheSharedMemoryLimit) {
    VkContext& ctx = gpu();
    const uint32_t saved = ctx.info.maxComputeSharedMemorySize;
    // gpu() hands out a shared context, so the limit is saved first and restored below; 1024 is
    // well under the 11264 bytes this kernel needs.
    ctx.info.maxComputeSharedMemorySize = 1024;
    KernelRegistry reg(ctx);
    try {
        reg.get("radix_scatter");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(
            e.what(),
            "shader 'radix_scatter' needs 11264 bytes of workgroup memory, above this GPU's limit of 1024 bytes");
    }
    ctx.info.maxComputeSharedMemorySize = saved;
    EXPECT_NO_THROW(reg.get("radix_scatter"));  // nothing was cached by the failure
}

TEST(KernelRegistry, LookupAndPrecompile) {
    KernelRegistry& reg = kernels();
    const Kernel& a = reg.get("scan_block");
    EXPECT_EQ(&a, &reg.get("scan_block"));
    EXPECT_EQ(a.bindingCount, 2u);
    EXPECT_EQ(a.localSize[0], 256u);
    // Names match exactly: a name lacking its layout suffix, a mere prefix and a trailing space
    // are refused alike.
    for (const char* bad : {"rasterize_backward", "scan", "scan_block "}) {
        try {
            reg.get(bad);
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("No embedded shader named '") + bad + "'");
        }
    }
    // lavapipe is a CPU device: the subgroup layouts of 16-row columns, unless the fallbacks are forced.
    const std::string chosen = rasterizeBackwardKernelName(reg);
    const std::string forward = embeddedShader(rasterizeForwardKernel(reg)).name;
    const std::string draw = embeddedShader(rasterizeDrawKernel(reg)).name;
    const DeviceInfo& info = gpu().info;
    const std::string layout = info.subgroupReduce ? "SG=1,PIXELS=32" : "SG=0";
    EXPECT_EQ(forward, "rasterize_forward:" + layout);
    EXPECT_EQ(draw, "rasterize_forward:" + layout + ",RGBA8=1");
    EXPECT_EQ(chosen, "rasterize_backward:" + layout + ",NATIVE_ATOMIC=" + (info.nativeFloatAtomics ? "1" : "0"));
    // The lane layout of the block kernels needs no optional feature: every CPU device runs it.
    const BlockKernels blocks = blockKernels(blockLayout(info));
    // The pixel layout of the SSIM kernels needs the scalar block layout and 64-bit integers, which the fallbacks
    // turn off.
    const SsimKernels ssim = ssimKernels(vectorLayout(info));
    // The order matters: the checks below pick entries by index, such as 7 for lossGrad and 12 for
    // the Adam kernel, so new entries belong at the end.
    const std::vector<std::string> used = {
        chosen,
        forward,
        embeddedShader(blocks.scanBlock).name,
        embeddedShader(blocks.radixHist).name,
        embeddedShader(blocks.radixScatter).name,
        embeddedShader(ssim.statsX).name,
        embeddedShader(ssim.statsY).name,
        embeddedShader(ssim.lossGrad).name,
        embeddedShader(blocks.wholeScan).name,
        embeddedShader(blocks.wholeSort).name,
        embeddedShader(blocks.radixHistScan).name,
        draw,
        embeddedShader(adamKernel(info).id).name,
        embeddedShader(projectionKernels(vectorLayout(info), info.int64).backward).name};
    EXPECT_EQ(used[2], "scan_block:LANES=8");
    EXPECT_EQ(used[8], "scan_block:LANES=8,WHOLE=1");
    EXPECT_EQ(used[9], "radix_whole:LANES=8");
    EXPECT_EQ(used[10], "radix_hist:LANES=8,SCAN=1");
    EXPECT_EQ(used[3], "radix_hist:LANES=8");
    EXPECT_EQ(used[4], "radix_scatter:LANES=8");
    EXPECT_EQ(info.scalarBlockLayout, info.subgroupReduce);  // lavapipe has both; the fallbacks turn both off
    EXPECT_EQ(used[7], info.scalarBlockLayout && info.int64 ? "loss_grad:PIXELS=1" : "loss_grad");
    // The eight-value Adam needs 64-bit integers, which the fallbacks turn off.
    EXPECT_EQ(used[12], info.int64 ? "adam:VEC8=1" : "adam:VEC4=1");
    EXPECT_EQ(used[13], info.int64 ? "preprocess_backward:PAIRS=1" : "preprocess_backward");
    size_t expected = 0;
    for (const EmbeddedShader* s = kEmbeddedShaders; s->name; ++s) {
        const std::string name = s->name;
        // rfind with position 0 tests for a prefix. The colon in "adam:" and the full PAIRS=1 name
        // keep a plain adam or preprocess_backward out of the variants, so those count even where
        // a variant is chosen.
        const bool variant = name.rfind("rasterize_", 0) == 0 || name.rfind("radix_", 0) == 0 ||
                             name.rfind("scan_block", 0) == 0 || name.rfind("ssim_", 0) == 0 ||
                             name.rfind("loss_grad", 0) == 0 || name.rfind("adam:", 0) == 0 ||
                             name == "preprocess_backward:PAIRS=1";
        if (!variant || std::find(used.begin(), used.end(), name) != used.end()) ++expected;
    }
    // The plain scan_block fetched at the top is not expected here: it carries a variant prefix
    // and is not in used.
    EXPECT_EQ(reg.precompileAll(), expected);
}

TEST(Recorder, DispatchChecksComeInOrderAndRecordNothing) {
    VkContext& ctx = gpu();
    Recorder rec(ctx, kernels());
    GpuBuffer data(ctx, 4096, MemoryKind::DeviceLocal, "data");
    GpuBuffer sums(ctx, 64, MemoryKind::DeviceLocal, "sums");
    GpuBuffer empty;
    // 160 bytes, so that even a push of 132 would read inside the array.
    uint32_t push[40] = {1};
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* message;  // nullptr: no exception
    };
    // Several calls break more than one rule, which fixes the order of the checks: a zero size
    // returns before the unknown name and the bad push size are noticed, and a wrong buffer count
    // is reported ahead of a push of 6 bytes.
    const Case cases[] = {
        {"zero groups ignore everything", [&] { rec.dispatch("nope", {data}, push, 6, 0, 1, 1); }, nullptr},
        {"zero threads ignore everything", [&] { rec.dispatch1D("nope", {data}, push, 6, 0); }, nullptr},
        {"unknown kernel", [&] { rec.dispatch("nope", {data}, push, 4, 1); }, "No embedded shader named 'nope'"},
        {"binding count before push size", [&] { rec.dispatch("scan_block", {data}, push, 6, 1); },
         "kernel 'scan_block' expects 2 buffers, got 1"},
        {"push not a multiple of 4",
         [&] {
             rec.dispatch("scan_block", {data, sums}, push, 6, 1);
         },
         "bad push constant size for scan_block"},
        {"push above 128",
         [&] {
             // 132 is a multiple of 4, so it is the upper bound of 128 that has to refuse it.
             rec.dispatch("scan_block", {data, sums}, push, 132, 1);
         },
         "bad push constant size for scan_block"},
        {"released buffer",
         [&] {
             rec.dispatch("scan_block", {data, empty}, push, 4, 1);
         },
         "kernel 'scan_block' binding 1 is not allocated"},
        {"null buffer",
         [&] {
             rec.dispatch("scan_block", {static_cast<const GpuBuffer*>(nullptr), sums}, push, 4, 1);
         },
         "kernel 'scan_block' binding 0 is not allocated"},
    };
    for (const auto& c : cases) {
        if (c.message) {
            try {
                c.call();
                ADD_FAILURE() << c.what;
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), c.message) << c.what;
            }
        } else {
            EXPECT_NO_THROW(c.call()) << c.what;
        }
        // Holds after refused and ignored calls alike: a dispatch must pass its checks before
        // recording begins.
        EXPECT_FALSE(rec.isRecording()) << c.what;
    }

    // A buffer above the storage-buffer range cannot be bound.
    const uint64_t savedRange = ctx.info.maxStorageBufferRange;
    // Lowering the limit to 2097152 bytes lets a small buffer exceed it. The buffer is 16 bytes
    // larger, so both sides print as 2 MB although they differ.
    ctx.info.maxStorageBufferRange = 2 << 20;
    GpuBuffer large(ctx, (2 << 20) + 16, MemoryKind::DeviceLocal, "tile_keys");
    try {
        rec.dispatch("scan_block", {large, sums}, push, 4, 1);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "kernel 'scan_block' binding 0: buffer 'tile_keys' holds 2 MB, above this GPU's "
                     "storage-buffer limit of 2 MB. Lower the splat budget or the training resolution.");
    }
    ctx.info.maxStorageBufferRange = savedRange;

    // A grid taller than the device allows.
    const uint32_t savedY = ctx.info.maxWorkGroupCount[1];
    // With 256 threads to a group the call asks for 65536 groups. The test counts on that being
    // too many for one row, and this limit leaves no second row.
    ctx.info.maxWorkGroupCount[1] = 1;
    try {
        rec.dispatch1D("scan_block", {data, sums}, push, 4, size_t(256) * 65536);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "dispatch too large for scan_block");
    }
    ctx.info.maxWorkGroupCount[1] = savedY;
    EXPECT_FALSE(rec.isRecording());
    EXPECT_NO_THROW(rec.submitAndWait());
}

TEST(Recorder, FillAndCopy) {
    VkContext& ctx = gpu();
    Recorder rec(ctx, kernels());
    Transfer xfer(ctx);
    GpuBuffer a(ctx, 32, MemoryKind::DeviceLocal, "a");
    GpuBuffer b(ctx, 32, MemoryKind::DeviceLocal, "b");
    // A size of 0 records nothing, so the 5 does not appear in the results and recording has not
    // begun.
    rec.fill(a, 5, 0);
    rec.copy(a, b, 0);
    EXPECT_FALSE(rec.isRecording());
    rec.fill(a, 0);
    rec.fill(a, 1, 6, 8);    // raised to 8 bytes: words 2, 3
    rec.fill(a, 2, 10, 24);  // raised to 12, clamped to the last 8 bytes: words 6, 7
    // Takes 16 bytes from offset 8 of a, words 2 to 5, to the start of b. It must see the fills
    // recorded before it in the same submission.
    rec.copy(a, b, 16, 8, 0);
    EXPECT_TRUE(rec.isRecording());
    rec.submitAndWait();
    EXPECT_FALSE(rec.isRecording());
    uint32_t wa[8], wb[8];
    xfer.download(a, wa, 32);
    xfer.download(b, wb, 16);
    const uint32_t wantA[8] = {0, 0, 1, 1, 0, 0, 2, 2};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(wa[i], wantA[i]) << i;
    const uint32_t wantB[4] = {1, 1, 0, 0};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(wb[i], wantB[i]) << i;
}

// Pools are added when one runs out and kept for reuse: 513 dispatches are expected to spill into
// a second pool, and after the submit recording starts again from the first.
TEST(Recorder, DescriptorPoolsGrowAndAreRecycled) {
    VkContext& ctx = gpu();
    Recorder rec(ctx, kernels());
    Transfer xfer(ctx);
    GpuBuffer data(ctx, 16, MemoryKind::DeviceLocal, "data");
    GpuBuffer sums(ctx, 16, MemoryKind::DeviceLocal, "sums");
    uint32_t one = 1, n = 1;
    xfer.upload(data, &one, 4);
    for (int i = 0; i < 513; ++i) rec.dispatch1D("scan_block", {data, sums}, &n, 4, 256);
    EXPECT_EQ(rec.descriptorPoolCount(), 2u);
    EXPECT_EQ(rec.currentPoolIndex(), 1u);
    rec.submitAndWait();
    EXPECT_EQ(rec.currentPoolIndex(), 0u);
    rec.dispatch1D("scan_block", {data, sums}, &n, 4, 256);
    EXPECT_EQ(rec.currentPoolIndex(), 0u);
    EXPECT_EQ(rec.descriptorPoolCount(), 2u);
    rec.submitAndWait();
    uint32_t total = 0;
    xfer.download(sums, &total, 4);
    EXPECT_EQ(total, 0u);  // the first scan made data[0] = 0, every later total is 0
}

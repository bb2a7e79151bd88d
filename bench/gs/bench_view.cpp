// The viewport's frame time on a random scene: a render-only renderer draws
// the view as the viewport's engine does (projection, binning, sorts,
// rasterisation, 8-bit RGBA, a copy out of the mapped buffer), and the frame
// is uploaded into a sampled image as the viewport does before the interface
// draws it. Prints GPU time per stage of the forward path, the median frame
// and the render of a moving view, which keeps the last depth order.
// VEXA_FORCE_FALLBACKS=1 times the emulated kernel variants;
// LP_NUM_THREADS sets lavapipe's threads.
// --write FILE saves the last frame as a binary PPM, to compare builds' pictures.
//   bench_view [--splats N] [--size WxH] [--frames N] [--variants 0|1] [--write FILE]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include "gs/gaussian_model.h"
#include "gs/kernel_registry.h"
#include "gs/recorder.h"
#include "gs/renderer.h"
#include "gs/stage_profiler.h"
#include "gs/transfer.h"
#include "gs/vk_context.h"
#include "selftest/test_data.h"

using namespace vexa::gs;
using Clock = std::chrono::steady_clock;

namespace {

// Defaults used when a flag is absent: 100000 splats at 1280 x 720 and 12 timed frames. An empty
// write means that no picture is saved.
struct Args {
    size_t splats = 100000;
    int width = 1280, height = 720;
    int frames = 12;
    bool variants = true;  // also time each compositing variant alone
    std::string write;     // where to save the frame, if anywhere
};

// Reads the arguments as flag and value pairs, two at a time. An unknown flag is skipped along
// with its value, and a last flag without a value is ignored. Frames are raised to at least 3, so
// median never gets an empty list; text that is not a number counts as 0 and so becomes 3.
Args parse(int argc, char** argv) {
    Args a;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--splats")
            a.splats = std::strtoull(v.c_str(), nullptr, 10);
        else if (k == "--frames")
            a.frames = std::max(3, std::atoi(v.c_str()));
        else if (k == "--variants")
            a.variants = std::atoi(v.c_str()) != 0;
        else if (k == "--write")
            a.write = v;
        else if (k == "--size")
            std::sscanf(v.c_str(), "%dx%d", &a.width, &a.height);
    }
    return a;
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of the whole process (every lavapipe thread), in ms.
double cpuMs() {
    // Seconds and nanoseconds are both brought to milliseconds: 2 s and 500000000 ns give 2000 +
    // 500 = 2500 ms.
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}

// The frame's RGB as a binary PPM.
void writePpm(const std::string& path, const std::vector<uint32_t>& rgba, int w, int h) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("Cannot write " + path + ".");
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    // Three bytes a pixel, as alpha is dropped. Red sits in the lowest byte of the packed pixel,
    // so 0xFF030201 is written as 1, 2, 3.
    std::vector<uint8_t> rgb(3 * rgba.size());
    for (size_t i = 0; i < rgba.size(); ++i)
        for (int c = 0; c < 3; ++c) rgb[3 * i + c] = uint8_t(rgba[i] >> (8 * c));
    // The result is held back so that the file is closed even after a short write. Closing also
    // flushes buffered bytes, so a full disk may show up there first; either failure throws.
    const bool ok = std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
    if (std::fclose(f) != 0 || !ok) throw std::runtime_error("Cannot write " + path + ".");
}

// Takes a copy, so sorting leaves the caller's list in frame order, which the per-frame totals in
// run depend on. The list must not be empty. An even count gives the upper of the two middle
// values: for 12 values, index 6, the seventh smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A sampled RGBA8 image fed from a host-visible staging buffer, as the
// viewport keeps its render target.
class ImageTarget {
public:
    ImageTarget(VkContext& context, int w, int h) : ctx(context), width(w), height(h) {
        VkDevice d = ctx.device;
        VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
        ii.imageType = VK_IMAGE_TYPE_2D;
        ii.format = VK_FORMAT_R8G8B8A8_UNORM;
        ii.extent = {uint32_t(w), uint32_t(h), 1};
        ii.mipLevels = ii.arrayLayers = 1;
        ii.samples = VK_SAMPLE_COUNT_1_BIT;
        // Optimal tiling has a layout private to the driver, so the CPU cannot write pixels into
        // it directly; hence the staging buffer and the copy command.
        ii.tiling = VK_IMAGE_TILING_OPTIMAL;
        ii.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
        vkCheck(vkCreateImage(d, &ii, nullptr, &image), "vkCreateImage");
        VkMemoryRequirements req;
        vkGetImageMemoryRequirements(d, image, &req);
        // No property is demanded of the image's memory, since the CPU never maps it.
        imageMemory = allocate(req, 0);
        vkBindImageMemory(d, image, imageMemory, 0);

        VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        bi.size = 4ull * w * h;
        bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
        vkCheck(vkCreateBuffer(d, &bi, nullptr, &staging), "vkCreateBuffer");
        vkGetBufferMemoryRequirements(d, staging, &req);
        // Coherent memory lets upload write through the mapping without flushing it before the
        // submit.
        stagingMemory = allocate(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
        vkBindBufferMemory(d, staging, stagingMemory, 0);
        // Mapped once and kept so for the object's life; freeing the memory in the destructor also
        // ends the mapping.
        vkMapMemory(d, stagingMemory, 0, VK_WHOLE_SIZE, 0, &mapped);

        VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        // Needed because upload resets its one command buffer by itself rather than resetting the
        // pool.
        pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        pi.queueFamilyIndex = ctx.mainFamily;
        vkCheck(vkCreateCommandPool(d, &pi, nullptr, &pool), "vkCreateCommandPool");
        VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        ai.commandPool = pool;
        ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        ai.commandBufferCount = 1;
        vkCheck(vkAllocateCommandBuffers(d, &ai, &commands), "vkAllocateCommandBuffers");
        // Created unsignalled, as the first submit requires; upload puts it back in that state
        // after each wait.
        VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        vkCheck(vkCreateFence(d, &fi, nullptr, &fence), "vkCreateFence");
    }
    // No work of this object is pending here, since upload waits for its own submit. Destroying
    // the pool also frees the command buffer, and the buffer and image go before the memory bound
    // to them.
    ~ImageTarget() {
        VkDevice d = ctx.device;
        vkDestroyFence(d, fence, nullptr);
        vkDestroyCommandPool(d, pool, nullptr);
        vkDestroyBuffer(d, staging, nullptr);
        vkFreeMemory(d, stagingMemory, nullptr);
        vkDestroyImage(d, image, nullptr);
        vkFreeMemory(d, imageMemory, nullptr);
    }

    // Copies the frame into the staging buffer and from there into the image.
    void upload(const uint32_t* rgba) {
        // The caller's frame must hold width x height pixels, 3686400 bytes at 1280 x 720. The
        // upload before this one waited on its fence, so the GPU is no longer reading the staging
        // buffer.
        std::memcpy(mapped, rgba, 4ull * width * height);
        vkResetCommandBuffer(commands, 0);
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(commands, &begin);
        // On the first upload the old layout is undefined, which lets the driver discard the
        // contents. That loses nothing, because the copy covers the whole image.
        transition(layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        // Row length and image height stay 0, which tells Vulkan that the rows are tightly packed,
        // as the memcpy above lays them out.
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {uint32_t(width), uint32_t(height), 1};
        vkCmdCopyBufferToImage(commands, staging, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        transition(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        vkEndCommandBuffer(commands);
        VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &commands;
        vkCheck(ctx.submitMain(submit, fence), "vkQueueSubmit");
        // Waiting here makes the time measured around upload include the GPU's copy and not just
        // the submit.
        vkWaitForFences(ctx.device, 1, &fence, VK_TRUE, UINT64_MAX);
        vkResetFences(ctx.device, 1, &fence);
        // Must match the last barrier recorded above, because the next upload names this as the
        // image's old layout.
        layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    }

private:
    VkDeviceMemory allocate(const VkMemoryRequirements& req, VkMemoryPropertyFlags required) {
        VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        ai.allocationSize = req.size;
        ai.memoryTypeIndex = ctx.findMemoryType(req.memoryTypeBits, required, 0);
        VkDeviceMemory memory = VK_NULL_HANDLE;
        vkCheck(vkAllocateMemory(ctx.device, &ai, nullptr, &memory), "vkAllocateMemory");
        return memory;
    }
    // One barrier serves both changes in upload, to transfer target and back to sampled, so its
    // stages and access masks cover either direction. The command buffer must be recording.
    void transition(VkImageLayout from, VkImageLayout to) {
        VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
        b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT;
        b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT;
        b.oldLayout = from;
        b.newLayout = to;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = image;
        b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                             nullptr, 0, nullptr, 1, &b);
    }

    VkContext& ctx;
    int width, height;
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory imageMemory = VK_NULL_HANDLE;
    VkBuffer staging = VK_NULL_HANDLE;
    VkDeviceMemory stagingMemory = VK_NULL_HANDLE;
    void* mapped = nullptr;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
};

void run(const Args& a) {
    VkContext ctx{VkContextOptions{}};
    KernelRegistry registry(ctx);
    registry.precompileAll();
    const char* threads = std::getenv("LP_NUM_THREADS");
    std::printf("device: %s; LP_NUM_THREADS %s; rasteriser %s\n", ctx.info.describe().c_str(),
                threads ? threads : "unset", embeddedShader(rasterizeDrawKernel(registry)).name);

    TestScene scene = makeRandomScene(a.splats, a.width, a.height, 1);
    // Adding log(0.1), about -2.3, to a scale held as a logarithm shrinks the splat to a tenth of
    // its size.
    for (float& s : scene.splats.scales) s += std::log(0.1f);
    const Camera& cam = scene.camera;
    GaussianModel model;
    model.allocate(ctx, a.splats, false);
    Transfer xfer(ctx);
    model.upload(xfer, scene.splats, nullptr);
    Renderer renderer(ctx, registry, false);
    Recorder rec(ctx, registry);
    StageProfiler profiler(ctx);
    rec.setProfiler(&profiler);
    ImageTarget target(ctx, a.width, a.height);
    const float black[3] = {0, 0, 0};
    const uint32_t n = uint32_t(a.splats);
    std::vector<uint32_t> frame(size_t(a.width) * a.height);

    std::vector<double> render, present;
    std::vector<std::vector<double>> stages(size_t(GpuStage::Count));
    uint32_t pairs = 0;
    // Runs one frame more than asked for, since frame 0 is drawn but not recorded: 12 frames means
    // 13 drawn.
    for (int f = 0; f <= a.frames; ++f) {
        profiler.clear();
        const auto t0 = Clock::now();
        // The last two arguments count 16-pixel blocks, rounded up so that a partial one at the
        // edge is included: 1280 x 720 gives 80 x 45, and a height of 725 would give 46.
        renderer.reserve(n, size_t(a.width) * a.height, (a.width + 15) / 16, (a.height + 15) / 16);
        // Has to come before draw, which takes the pair count returned here.
        pairs = renderer.project(rec, model, n, cam, 3);
        renderer.draw(rec, model, n, cam, pairs, black);
        // The pixels are read only after this wait, when the GPU has finished the frame.
        rec.submitAndWait();
        std::memcpy(frame.data(), renderer.rgbaPixels(), 4 * frame.size());
        const double r = msSince(t0);
        const auto t1 = Clock::now();
        target.upload(frame.data());
        const double p = msSince(t1);
        if (f == 0) continue;  // warm-up
        render.push_back(r);
        present.push_back(p);
        for (size_t s = 0; s < stages.size(); ++s) stages[s].push_back(profiler.gpu(GpuStage(s)));
    }

    std::printf("%zu splats at %d x %d, SH degree 3, %u (tile, splat) pairs; median of %d frames, ms\n", a.splats,
                a.width, a.height, pairs, a.frames);
    // A sum of per-stage medians, which may come from different frames, so it need not equal the
    // median of the frames' GPU sums.
    double gpu = 0;
    for (GpuStage s : {GpuStage::ActivateProject, GpuStage::DepthSort, GpuStage::BinScan, GpuStage::PairSort,
                       GpuStage::Rasterize, GpuStage::Other}) {
        const double ms = median(stages[size_t(s)]);
        gpu += ms;
        std::printf("  gpu  %-24s %8.2f\n", gpuStageName(s), ms);
    }
    std::printf("  gpu  %-24s %8.2f\n", "sum of medians", gpu);
    std::printf("  host %-24s %8.2f\n", "render + copy out", median(render));
    std::printf("  host %-24s %8.2f\n", "upload to the image", median(present));
    // Render and upload are added frame by frame before the median is taken, so the figure belongs
    // to one real frame. A median of 20 ms prints as 50 frames/s.
    std::vector<double> total(render.size());
    for (size_t i = 0; i < total.size(); ++i) total[i] = render[i] + present[i];
    std::printf("  host %-24s %8.2f  (%.1f frames/s)\n", "frame", median(total), 1000.0 / median(total));
    std::printf("  gpu bytes of the renderer: %.1f MB\n", renderer.gpuBytes() / 1048576.0);
    // Saved here because the next loop overwrites the frame buffer.
    if (!a.write.empty()) writePpm(a.write, frame, a.width, a.height);

    // A moving view's frame, drawn in the depth order of the frame before.
    renderer.keepDepthOrder = true;
    std::vector<double> kept;
    for (int f = 0; f < a.frames; ++f) {
        const auto t0 = Clock::now();
        pairs = renderer.project(rec, model, n, cam, 3);
        renderer.draw(rec, model, n, cam, pairs, black);
        rec.submitAndWait();
        std::memcpy(frame.data(), renderer.rgbaPixels(), 4 * frame.size());
        kept.push_back(msSince(t0));
    }
    renderer.keepDepthOrder = false;
    std::printf("  host %-24s %8.2f\n", "render, depth order kept", median(kept));

    // Each compositing variant alone, alternating, with the CPU time it
    // takes: a figure a busy machine moves less than the wall time.
    if (!a.variants) return;
    // Detached because this part reports just wall and CPU time, with no stages.
    rec.setProfiler(nullptr);
    std::vector<KernelId> variants;
    // The table ends at an entry with a null name. Forward rasteriser variants are picked by name
    // prefix, and those marked SG=1 are taken only if the device can run them.
    for (const EmbeddedShader* s = kEmbeddedShaders; s->name; ++s)
        if (std::string(s->name).rfind("rasterize_forward:", 0) == 0 &&
            (std::string(s->name).find("SG=1") == std::string::npos || runsSubgroupRasterisers(ctx.info)))
            variants.push_back(kernelId(s->name));
    std::vector<std::vector<double>> wall(variants.size()), cpu(variants.size());
    // Variants take turns within each round, so a slow spell of the machine is spread over them
    // instead of falling on one. Round 0 is again a warm-up.
    for (int f = 0; f <= a.frames; ++f)
        for (size_t v = 0; v < variants.size(); ++v) {
            const auto t0 = Clock::now();
            const double c0 = cpuMs();
            // Variants without RGBA8=1 in their name go through recordRasterForward; the others go
            // through recordRasterDraw, which also takes the background colour. Neither project
            // nor draw is called again, so the rasteriser works on what the frames above left in
            // the renderer.
            if (std::string(embeddedShader(variants[v]).name).find("RGBA8=1") == std::string::npos)
                renderer.recordRasterForward(rec, cam, variants[v]);
            else
                renderer.recordRasterDraw(rec, cam, black, variants[v]);
            rec.submitAndWait();
            if (f == 0) continue;
            // Adds up the time of all threads, so it can exceed the wall time: 8 threads busy for
            // 10 ms count as 80 ms.
            cpu[v].push_back(cpuMs() - c0);
            wall[v].push_back(msSince(t0));
        }
    std::printf("compositing alone, median ms (wall, cpu of all threads):\n");
    for (size_t v = 0; v < variants.size(); ++v)
        std::printf("  %-40s %8.2f %8.2f\n", embeddedShader(variants[v]).name, median(wall[v]), median(cpu[v]));
}

}  // namespace

int main(int argc, char** argv) {
    // Line buffering makes each result appear as soon as its line is printed, even when the output
    // goes to a pipe or file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        // Called before run, which creates the Vulkan context.
        disableImplicitLayers();
        run(parse(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_view: %s\n", e.what());
        return 1;
    }
    return 0;
}

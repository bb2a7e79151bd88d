/*
 * Turns the splat-tile pairs counted by Renderer::project into an image. recordTileRanges lists
 * the pairs, groups them by tile and scans the group sizes into offsets; a raster kernel then
 * finds each tile's splats through those offsets. rasterize leaves float colour and alpha, while
 * draw ends in packed pixels copied to a readback buffer. Both need a project call first with the
 * same count and view, since they use the depth order, counts and records it left in the renderer.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "gs/kernel_registry.h"
#include "gs/projection.h"
#include "gs/recorder.h"
#include "gs/renderer.h"
#include "gs/vk_context.h"

namespace vexa::gs {

void Renderer::rasterize(Recorder& rec, const GaussianModel& model, uint32_t count, const Camera& view, uint32_t pairs,
                         const float background[3]) {
    const Camera cam = renderedCamera(view);
    recordTileRanges(rec, cam, count, pairs);
    recordRasterForward(rec, cam, rasterizeForwardKernel(*registry));
    if (hasBackground(background)) {
        const uint32_t p = static_cast<uint32_t>(cam.width) * static_cast<uint32_t>(cam.height);
        const BackgroundPush bg{background[0], background[1], background[2], p};
        rec.dispatch1D(KernelId::CompositeBackground, {rgb, alpha}, bg, p);
    }
}

void Renderer::draw(Recorder& rec, const GaussianModel& model, uint32_t count, const Camera& view, uint32_t pairs,
                    const float background[3]) {
    const Camera cam = renderedCamera(view);
    // The draw kernel writes rgba at the rendered size, so a view of another size goes through the
    // float image and is resampled.
    if (cam.width != view.width || cam.height != view.height) {
        rasterize(rec, model, count, view, pairs, background);
        toRGBA8(rec, view);
        return;
    }
    recordTileRanges(rec, cam, count, pairs);
    recordRasterDraw(rec, cam, background, rasterizeDrawKernel(*registry));
    rec.stage(GpuStage::Other);
    rec.copy(rgba, rgbaReadback, 4ull * uint32_t(cam.width) * uint32_t(cam.height));
}

void Renderer::recordTileRanges(Recorder& rec, const Camera& cam, uint32_t count, uint32_t pairs) {
    const uint32_t w = static_cast<uint32_t>(cam.width), h = static_cast<uint32_t>(cam.height);
    const uint32_t tilesX = tilesAcross(w), tilesY = tilesAcross(h);
    const uint32_t tiles = tilesX * tilesY;
    rec.stage(GpuStage::BinScan);
    if (pairs == 0) {
        // Zero offsets throughout give every tile an empty range, so the raster pass can run
        // without any bucketing.
        rec.fill(tileOffsets, 0, 4ull * (tiles + 1));
        return;
    }
    const BinPush bin{count, w, h, kTileSize, tilesX, tilesY, 0, 0};
    // Reads the counts as project scanned them, so count must be the one project was given.
    rec.dispatch1D(KernelId::BinWrite, {*sortedDepthIds, splatRecords, counts, tileKeys, depthOrderIds}, bin, count);
    // The pairs come in depth order: bucketing them by tile keeps each
    // tile's splats in depth order.
    rec.stage(GpuStage::PairSort);
    // Pairs in each run, rounded up and then taken to a multiple of four: 1000 pairs in 16 runs
    // give 63, then 64.
    const uint32_t len = ((pairs + pairRuns - 1) / pairRuns + 3) & ~3u;
    const PairBucketPush bucket{pairs, tiles, pairRuns, len};
    const size_t groups = (pairRuns + 7) / 8;
    rec.fill(runTiles, 0, 4ull * tiles * pairRuns);
    rec.dispatchGroups(KernelId::PairBucket, {tileKeys, depthOrderIds, runTiles, tileOffsets, gaussIds}, bucket,
                       groups);
    // The entry past the last tile lets the scan close that tile's range with the total.
    rec.dispatch1D(KernelId::TileRuns, {runTiles, tileOffsets}, TileRunsPush{tiles, pairRuns}, tiles + 1);
    scanner.scan(rec, tileOffsets, tiles + 1);
    // Takes the same push block as the first bucket pass, so that both cut the pairs into the same
    // runs.
    rec.dispatchGroups(KernelId::PairBucketWrite1, {tileKeys, depthOrderIds, runTiles, tileOffsets, gaussIds}, bucket,
                       groups);
}

void Renderer::recordRasterForward(Recorder& rec, const Camera& cam, KernelId kernel) {
    const uint32_t w = static_cast<uint32_t>(cam.width), h = static_cast<uint32_t>(cam.height);
    const uint32_t tilesX = tilesAcross(w), tilesY = tilesAcross(h);
    rec.stage(GpuStage::Rasterize);
    const TilePush tp{w, h, kTileSize, tilesX};
    // rasterGroups also clears the tile counter the kernel binds, so it must be called before the
    // dispatch is recorded.
    const uint32_t groups = rasterGroups(rec, tilesX * tilesY);
    rec.dispatchGroups(kernel, {splatRecords, gaussIds, tileOffsets, rgb, alpha, transmittance, stopIndex, tileCounter},
                       tp, groups);
}

void Renderer::recordRasterDraw(Recorder& rec, const Camera& cam, const float background[3], KernelId kernel) {
    const uint32_t w = static_cast<uint32_t>(cam.width), h = static_cast<uint32_t>(cam.height);
    const uint32_t tilesX = tilesAcross(w), tilesY = tilesAcross(h);
    rec.stage(GpuStage::Rasterize);
    const TileDrawPush tp{w, h, kTileSize, tilesX, background[0], background[1], background[2], 0.0f};
    const uint32_t groups = rasterGroups(rec, tilesX * tilesY);
    rec.dispatchGroups(kernel, {splatRecords, gaussIds, tileOffsets, rgba, tileCounter}, tp, groups);
}

uint32_t Renderer::rasterGroups(Recorder& rec, uint32_t tiles) {
    rec.fill(tileCounter, 0, 4);
    if (ctx->info.deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU) return tiles;
    // A workgroup stops taking tiles once they held kTileBudget pairs and
    // tiles, so this many always take them all; 64 or more give every thread
    // of the driver some.
    constexpr uint32_t kMinGroups = 64;
    // Summed in 64 bits against overflow. A sum of 10.5 budgets needs 11 groups; 40 tiles get no
    // more than 40, even though the minimum is 64.
    const uint64_t needed = (uint64_t(pairCount) + tiles) / kTileBudget + 1;
    return static_cast<uint32_t>(std::min<uint64_t>(tiles, std::max<uint64_t>(kMinGroups, needed)));
}

void Renderer::toRGBA8(Recorder& rec, const Camera& view) {
    const Camera drawn = renderedCamera(view);
    const uint32_t p = static_cast<uint32_t>(view.width) * static_cast<uint32_t>(view.height);
    const ResamplePush size{static_cast<uint32_t>(drawn.width), static_cast<uint32_t>(drawn.height),
                            static_cast<uint32_t>(view.width), static_cast<uint32_t>(view.height)};
    rec.stage(GpuStage::Other);
    // A view of 10 pixels drawn at its own size takes 3 invocations; scaled, it takes 10.
    const bool scaled = drawn.width != view.width || drawn.height != view.height;
    // Unscaled, an invocation packs four pixels.
    rec.dispatch1D(scaled ? KernelId::RgbToRgba8Scale1 : KernelId::RgbToRgba8, {rgb, rgba}, size,
                   scaled ? p : (p + 3) / 4);
    rec.copy(rgba, rgbaReadback, 4ull * p);
}

// Points into mapped memory: the pixels are there only once the recorder that holds the copy has
// been submitted and waited for.
const uint8_t* Renderer::rgbaPixels() const { return static_cast<const uint8_t*>(rgbaReadback.mapped); }

std::vector<float> Renderer::readbackRGB(Transfer& xfer, const Camera& cam) {
    checkView(cam);
    // Negative sides count as 0, so the conversion to size_t can't wrap to a huge size.
    const size_t p = static_cast<size_t>(std::max(cam.width, 0)) * static_cast<size_t>(std::max(cam.height, 0));
    std::vector<float> out(3 * p, 0.0f);
    if (p > 0) xfer.download(rgb, out.data(), 12 * p);
    return out;
}

}  // namespace vexa::gs

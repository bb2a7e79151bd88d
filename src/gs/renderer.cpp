/*
 * Sizes the renderer's GPU buffers and works out the resolution a view is drawn at. reserve comes
 * first: it grows the per-splat, tile-offset and image buffers, each group behind its own
 * capacity, and setGroundTruth and renderedCamera work within those capacities. reserveTiles and
 * reserveRuns follow the number of (tile, splat) pairs instead. Growing replaces a buffer without
 * copying its contents, so room has to be made before anything is written to it.
 */
#include "gs/renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "gs/storage_limits.h"
#include "gs/vk_context.h"

namespace vexa::gs {

namespace {

// Replaces the buffer only when it is missing or smaller than needed.
void ensureBuffer(VkContext& ctx, GpuBuffer& buffer, size_t bytes, MemoryKind kind, const char* name) {
    if (buffer.buffer && buffer.size >= bytes) return;
    // The new buffer is built before the old one is let go, so both exist for a moment; if
    // construction throws, the old one stays in place.
    buffer = GpuBuffer(ctx, bytes, kind, name);
}

// One record for every 256 channel values, rounded up: 100 pixels hold 300 values and need 2
// records.
size_t partialRecords(size_t pixels) { return (3 * pixels + 255) / 256; }

// Bytes per pixel of the largest image buffer a render-only renderer binds
// (the float RGB image), and of its 8-bit output.
constexpr uint64_t kDrawnPixelBytes = 12;
constexpr uint64_t kOutputPixelBytes = 4;
// Bytes of a splat's record (splat_records.glsl).
constexpr uint64_t kSplatRecordBytes = 64;

// Pixels a buffer of `bytesPerPixel` may hold within the storage-buffer range.
size_t pixelsWithinRange(const VkContext& ctx, uint64_t bytesPerPixel) {
    // A range of 0 counts as no limit. With a range of 2^27 bytes and 12 bytes a pixel, 11,184,810
    // pixels fit.
    const uint64_t range = ctx.info.maxStorageBufferRange;
    return range == 0 ? SIZE_MAX : static_cast<size_t>(range / bytesPerPixel);
}

}  // namespace

// The layout function is called by its qualified name because the member of the same name hides it
// here. Only the buffers whose size depends on neither scene nor view are made now; the others
// wait for reserve.
Renderer::Renderer(VkContext& context, KernelRegistry& kernels, bool withGradients)
    : ctx(&context),
      registry(&kernels),
      transfer(context),
      trainable(withGradients),
      vectorLayout(vexa::gs::vectorLayout(context.info)),
      sorter(context),
      scanner(context) {
    total = GpuBuffer(context, 16, MemoryKind::HostCached, "total");
    tileCounter = GpuBuffer(context, 16, MemoryKind::DeviceLocal, "tile_counter");
}

Renderer::~Renderer() = default;

void Renderer::reserve(size_t splats, size_t pixels, int32_t tilesX, int32_t tilesY) {
    VkContext& c = *ctx;
    // An eighth more than asked, so that a slowly growing model does not reallocate at each step:
    // 8000 splats give 9000 before wholeSplatPairs.
    const size_t m = wholeSplatPairs(std::max<size_t>(1024, splats + splats / 8));
    // One offset more than there are tiles, as checkView demands: a 120 x 68 grid needs 8161.
    // Widening before the product keeps it from overflowing 32 bits.
    const uint64_t tiles = static_cast<uint64_t>(std::max(tilesX, 0)) * static_cast<uint64_t>(std::max(tilesY, 0)) + 1;
    // Everything a kernel binds must fit the storage-buffer range; refuse
    // before allocating so the renderer keeps its current buffers.
    if (splatCapacity < splats) {
        // The record is the widest of the per-splat buffers allocated below, so this check covers
        // the narrower ones too.
        checkStorageRange(c, kSplatRecordBytes * m, "splat_records");
        checkStorageRange(c, 4ull * (m + 1), "counts");
    }
    if (tileOffsetCapacity < tiles) checkStorageRange(c, 4ull * tiles, "tile_offsets");
    // A render-only renderer draws a view too large for its buffers at a
    // lower resolution; only an 8-bit image beyond the range stops it.
    const size_t drawn = trainable ? pixels : std::min(pixels, pixelsWithinRange(c, kDrawnPixelBytes));
    // At 48 bytes a pixel this is the largest per-pixel buffer. reserveLoss checks it again, but
    // only after other buffers have been replaced.
    if (trainable && pixelCapacity < pixels) checkStorageRange(c, 48ull * pixels, "ssim_stack_a");
    if (!trainable && outputCapacity < pixels) checkViewRange(c, kOutputPixelBytes * pixels, pixels);

    if (splatCapacity < splats) {
        const MemoryKind dl = MemoryKind::DeviceLocal;
        ensureBuffer(c, scales, 12 * m, dl, "scales");
        ensureBuffer(c, opacity, 4 * m, dl, "opacity");
        ensureBuffer(c, uv, 8 * m, dl, "uv");
        ensureBuffer(c, conic, 12 * m, dl, "conic");
        ensureBuffer(c, rxy, 8 * m, dl, "rxy");
        ensureBuffer(c, valid, 4 * m, dl, "valid");
        ensureBuffer(c, color, 12 * m, dl, "color");
        ensureBuffer(c, counts, 4 * (m + 1), dl, "counts");
        ensureBuffer(c, depthKeys, 4 * m, dl, "depth_keys");
        ensureBuffer(c, depthVals, 4 * m, dl, "depth_vals");
        ensureBuffer(c, depthKeysTmp, 4 * m, dl, "depth_keys_tmp");
        ensureBuffer(c, depthValsTmp, 4 * m, dl, "depth_vals_tmp");
        ensureBuffer(c, splatRecords, kSplatRecordBytes * m, dl, "splat_records");
        if (trainable) {
            ensureBuffer(c, dUv, 8 * m, dl, "d_uv");
            ensureBuffer(c, dConic, 12 * m, dl, "d_conic");
            ensureBuffer(c, dOpacity, 4 * m, dl, "d_opacity");
            ensureBuffer(c, dColor, 12 * m, dl, "d_color");
            ensureBuffer(c, dScales, 12 * m, dl, "d_scales");
        }
        sorter.reserve(m);
        // Matches the m + 1 entries of counts, one more than the splats.
        scanner.reserve(m + 1);
        // Set only after every allocation of the group. If one throws, the old capacity stands and
        // the next call tries again, skipping the buffers that are already large enough.
        splatCapacity = m;
    }

    if (tileOffsetCapacity < tiles) {
        ensureBuffer(c, tileOffsets, 4 * tiles, MemoryKind::DeviceLocal, "tile_offsets");
        // The same scanner serves both uses; its reservation keeps the larger of the two sizes.
        scanner.reserve(tiles);
        tileOffsetCapacity = tiles;
    }

    // The 8-bit image keeps the full size even where the drawn image is capped. With a 2^27-byte
    // range, a render-only 4000 x 3000 view gets 12,000,000 output pixels but float images of
    // 11,184,810.
    if (outputCapacity < pixels) {
        ensureBuffer(c, rgba, kOutputPixelBytes * pixels, MemoryKind::DeviceLocal, "rgba");
        ensureBuffer(c, rgbaReadback, kOutputPixelBytes * pixels, MemoryKind::HostCached, "rgba_readback");
        outputCapacity = pixels;
    }
    if (pixelCapacity < drawn) {
        const size_t p = drawn;
        const MemoryKind dl = MemoryKind::DeviceLocal;
        ensureBuffer(c, rgb, kDrawnPixelBytes * p, dl, "rgb");
        ensureBuffer(c, alpha, 4 * p, dl, "alpha");
        ensureBuffer(c, transmittance, 4 * p, dl, "transmittance");
        ensureBuffer(c, stopIndex, 4 * p, dl, "stop_index");
        pixelCapacity = p;
    }
    // A render-only renderer gets its loss buffers from setGroundTruth instead.
    if (trainable) reserveLoss(pixelCapacity);
}

void Renderer::reserveLoss(size_t p) {
    if (lossPixelCapacity >= p) return;
    VkContext& c = *ctx;
    checkStorageRange(c, 48ull * p, "ssim_stack_a");
    const MemoryKind dl = MemoryKind::DeviceLocal;
    ensureBuffer(c, gtBytes, 3 * p + 16, dl, "gt_bytes");
    ensureBuffer(c, gtStaging, 3 * p + 16, MemoryKind::HostVisible, "gt_staging");
    ensureBuffer(c, gt, 12 * p, dl, "gt");
    ensureBuffer(c, ssimMap, 12 * p, dl, "ssim_map");
    ensureBuffer(c, ssimStackA, 48 * p, dl, "ssim_stack_a");
    ensureBuffer(c, ssimStackB, 36 * p, dl, "ssim_stack_b");
    ensureBuffer(c, partials, 12 * partialRecords(p), dl, "partials");
    ensureBuffer(c, partialsReadback, 12 * partialRecords(p), MemoryKind::HostCached, "partials_readback");
    // These gradients are per pixel, so they grow here with the loss buffers and not with the
    // per-splat gradients in reserve.
    if (trainable) {
        ensureBuffer(c, dRgb, 12 * p, dl, "d_rgb");
        ensureBuffer(c, dAlpha, 4 * p, dl, "d_alpha");
    }
    lossPixelCapacity = p;
}

void Renderer::reserveTiles(uint32_t pairs) {
    if (pairCapacity >= pairs) return;
    // A quarter more plus 4096 entries, summed in size_t so the slack cannot wrap: 1000 pairs
    // reserve 5346.
    const size_t k = static_cast<size_t>(pairs) + pairs / 4 + 4096;
    checkStorageRange(*ctx, 4ull * k, "tile_keys");
    ensureBuffer(*ctx, tileKeys, 4 * k, MemoryKind::DeviceLocal, "tile_keys");
    ensureBuffer(*ctx, depthOrderIds, 4 * k, MemoryKind::DeviceLocal, "depth_order_ids");
    ensureBuffer(*ctx, gaussIds, 4 * k, MemoryKind::DeviceLocal, "gauss_ids");
    pairCapacity = k;
}

void Renderer::reserveRuns(const Camera& cam, uint32_t pairs) {
    // Enough runs to spread the bucketing over the driver's threads; runs
    // short enough that a lane's loop stays far within lavapipe's 65535
    // iterations a call (four pairs an iteration).
    constexpr uint32_t kMinRuns = 64;
    // 131,072 pairs at four an iteration make 32,768 iterations, half the limit.
    constexpr uint32_t kMaxRunPairs = 1u << 17;
    const uint64_t tiles = uint64_t(tilesAcross(uint32_t(cam.width))) * tilesAcross(uint32_t(cam.height));
    // Rounded up, with 64 as the floor even for no pairs: up to 8,388,608 pairs stay at 64 runs,
    // while 10,000,000 need 77.
    pairRuns = std::max(kMinRuns, (pairs + kMaxRunPairs - 1) / kMaxRunPairs);
    // One uint32 for each tile in each run: 8160 tiles and 64 runs take 2,088,960 bytes. No
    // capacity is stored, since ensureBuffer compares the size itself.
    const uint64_t bytes = 4 * tiles * pairRuns;
    checkStorageRange(*ctx, bytes, "run_tiles");
    ensureBuffer(*ctx, runTiles, bytes, MemoryKind::DeviceLocal, "run_tiles");
}

void Renderer::setGroundTruth(const ImageRGB& image) {
    const size_t n = image.pixels.size();
    const size_t expected =
        3 * static_cast<size_t>(std::max(image.width, 0)) * static_cast<size_t>(std::max(image.height, 0));
    if (n != expected)
        throw std::invalid_argument("The ground-truth image holds " + std::to_string(n) + " bytes, but a " +
                                    std::to_string(image.width) + " x " + std::to_string(image.height) +
                                    " RGB image needs " + std::to_string(expected) + ".");
    // The limit is the drawn image's capacity at three bytes a pixel, so reserve must have run for
    // at least this many pixels.
    if (n > 3 * pixelCapacity) throw std::logic_error("ground truth larger than the reserved pixels");
    // Must precede the copy, because it may replace gtStaging and with it the mapped pointer. It
    // takes the reserved pixel count, not the image's, so a later, larger image within the
    // reservation needs no new buffers.
    reserveLoss(pixelCapacity);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (n > 0) std::memcpy(gtStaging.mapped, image.pixels.data(), n);
    groundTruthBytes = n;
}

size_t Renderer::gpuBytes() const {
    // The list is kept by hand: a new member counts only once it is added here. The staging and
    // readback buffers are left out because they live in host memory.
    const GpuBuffer* counted[] = {&scales,        &opacity,   &uv,         &conic,       &rxy,          &valid,
                                  &color,         &counts,    &depthKeys,  &depthVals,   &depthKeysTmp, &depthValsTmp,
                                  &dUv,           &dConic,    &dOpacity,   &dColor,      &dScales,      &tileKeys,
                                  &depthOrderIds, &gaussIds,  &runTiles,   &tileOffsets, &rgb,          &alpha,
                                  &transmittance, &stopIndex, &rgba,       &gtBytes,     &gt,           &dRgb,
                                  &dAlpha,        &ssimMap,   &ssimStackA, &ssimStackB,  &splatRecords};
    size_t sum = 0;
    for (const GpuBuffer* b : counted) sum += b->size;
    return sum;
}

Camera Renderer::renderedCamera(const Camera& cam) const {
    const uint64_t w = static_cast<uint64_t>(std::max(cam.width, 0));
    const uint64_t h = static_cast<uint64_t>(std::max(cam.height, 0));
    // A view that fits is returned unchanged. One beyond the 8-bit image, or any non-empty view
    // before pixels are reserved, is not scaled either: checkView throws for it.
    if (w * h <= pixelCapacity || w * h > outputCapacity || pixelCapacity == 0) {
        checkView(cam);
        return cam;
    }
    // About the same aspect, as many pixels as fit; the intrinsics scale
    // with each axis.
    const double s = std::sqrt(static_cast<double>(pixelCapacity) / static_cast<double>(w * h)) * (1.0 - 1e-9);
    // The width is rounded down and the height then taken from the pixels left, which keeps the
    // product within capacity. For 4000 x 3000 and 3,000,000 pixels, s is just under 0.5, giving
    // 1999 x 1500.
    Camera view = cam;
    view.width = std::max(1, static_cast<int32_t>(std::floor(static_cast<double>(w) * s)));
    view.height = static_cast<int32_t>(std::min<uint64_t>(h, pixelCapacity / static_cast<uint64_t>(view.width)));
    // The axes round separately, so each needs its own factor: 0.49975 and 0.5 in that example.
    const float sx = static_cast<float>(view.width) / static_cast<float>(w);
    const float sy = static_cast<float>(view.height) / static_cast<float>(h);
    view.fx *= sx;
    view.cx *= sx;
    view.fy *= sy;
    view.cy *= sy;
    checkView(view);
    return view;
}

void Renderer::checkView(const Camera& cam) const {
    const uint64_t w = static_cast<uint64_t>(std::max(cam.width, 0));
    const uint64_t h = static_cast<uint64_t>(std::max(cam.height, 0));
    if (pixelCapacity < w * h) throw std::logic_error("Renderer: image too large");
    // Partly filled tiles count as whole ones: 1920 x 1080 gives 120 x 68.
    const uint64_t tiles = ((w + 15) / 16) * ((h + 15) / 16);
    if (tileOffsetCapacity < tiles + 1)
        throw std::logic_error("Renderer: tile grid larger than the reserved tile offsets");
}

}  // namespace vexa::gs

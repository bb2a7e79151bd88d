// The tile rasteriser's working memory and entry points: projection and
// binning, rasterisation, readback and the photometric loss of one view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gs/gpu_buffer.h"
#include "gs/host_types.h"
#include "gs/kernel_registry.h"
#include "gs/kernels/kernel_id.h"
#include "gs/loss.h"
#include "gs/projection.h"
#include "gs/radix_sorter.h"
#include "gs/scanner.h"
#include "gs/transfer.h"

namespace vexa::gs {

// Tiles across `pixels` pixels, the last one partly filled.
inline uint32_t tilesAcross(uint32_t pixels) { return (pixels + kTileSize - 1) / kTileSize; }

class VkContext;
class KernelRegistry;
class Recorder;
struct GaussianModel;

class Renderer {
public:
    // A trainable renderer also owns the gradient buffers of the backward pass.
    Renderer(VkContext& ctx, KernelRegistry& registry, bool trainable);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Room for up to `splats` splats and images of up to `pixels` pixels with
    // a tilesX × tilesY tile grid. Grow-only. A render-only renderer holds
    // only what drawing needs (the loss buffers come with a ground truth);
    // where its image buffers would exceed the device's storage-buffer range,
    // it holds fewer pixels and draws larger views at a lower resolution.
    void reserve(size_t splats, size_t pixels, int32_t tilesX, int32_t tilesY);
    // Room for `pairs` (tile, splat) pairs.
    void reserveTiles(uint32_t pairs);
    // Copies the ground-truth bytes for the next loss (and makes room for the
    // loss of a render-only renderer).
    void setGroundTruth(const ImageRGB& image);
    // Summed size of the device-local working buffers.
    size_t gpuBytes() const;

    // Projects, depth-sorts and bins the first `count` splats; submits what
    // `rec` holds and waits. Returns the number of (tile, splat) pairs.
    // `centreCull` as makeProjectParams' (0: every splat that reaches the view).
    uint32_t project(Recorder& rec, const GaussianModel& model, uint32_t count, const Camera& cam, int32_t shDegree,
                     float centreCull = 0.0f);
    // Records the rasterisation of the last projection over `background`.
    void rasterize(Recorder& rec, const GaussianModel& model, uint32_t count, const Camera& cam, uint32_t pairs,
                   const float background[3]);
    // Records the conversion to 8-bit RGBA at the view's size (scaled up
    // from a view drawn at a lower resolution) and its copy for the host.
    void toRGBA8(Recorder& rec, const Camera& cam);
    // Records rasterize and toRGBA8 for display only: where the view is drawn
    // at its own size, the rasteriser writes the 8-bit image itself and the
    // float images keep nothing of this view.
    void draw(Recorder& rec, const GaussianModel& model, uint32_t count, const Camera& cam, uint32_t pairs,
              const float background[3]);
    const uint8_t* rgbaPixels() const;
    // Downloads the rendered float image (3·w·h values).
    std::vector<float> readbackRGB(Transfer& xfer, const Camera& cam);

    // Records the L1, squared-error and SSIM sums of the last render against
    // the ground truth; lossMeans reads them after the submit.
    void loss(Recorder& rec, const Camera& cam);
    LossMeans lossMeans(const Camera& cam) const;

    // Records the loss gradient of the last render and its back-propagation
    // into the model's gradient groups (trainable renderers only). With
    // metrics, lossMeans is valid after the submit.
    void lossAndBackward(Recorder& rec, GaussianModel& model, uint32_t count, const Camera& cam, int shDegree,
                         const LossWeights& weights, const float background[3], bool withMetrics);
    // Records the L1 gradient of the last render and its back-propagation to
    // the splats' screen-space gradients and colours (dColor) only: the
    // model's gradient groups keep what they hold.
    void l1RasterBackward(Recorder& rec, const Camera& cam, uint32_t count, const float background[3]);
    // The stages of lossAndBackward, for tests that drive them one by one.
    void recordLossGradient(Recorder& rec, const Camera& cam, float ssimWeight, const float background[3]);
    void recordRasterBackward(Recorder& rec, const Camera& cam, uint32_t count, KernelId kernel);
    // The compositing of the last projection with one rasteriser variant.
    void recordRasterForward(Recorder& rec, const Camera& cam, KernelId kernel);
    // The same into the 8-bit image over `background`, with a draw variant.
    void recordRasterDraw(Recorder& rec, const Camera& cam, const float background[3], KernelId kernel);

    bool isTrainable() const { return trainable; }
    // The depths drawn; a viewer sets them for the scene's scale, training
    // keeps the default planes.
    DepthRange depthRange;
    // The next projection keeps the splats in the last sort's depth order
    // rather than sorting them again, where that order is at hand: a moving
    // view's order changes little from frame to frame. Compositing in a
    // slightly stale order only blends a few overlapping splats wrongly.
    bool keepDepthOrder = false;
    // The camera the forward pass draws for a view: the view itself, or the
    // same view at the lower resolution the reserved pixels hold.
    Camera renderedCamera(const Camera& cam) const;

    VkContext* ctx;
    KernelRegistry* registry;
    Transfer transfer;
    bool trainable;
    VectorLayout vectorLayout;  // the device's, unless a test picks another
    RadixSorter sorter;
    Scanner scanner;
    size_t splatCapacity = 0;
    size_t pixelCapacity = 0;      // pixels of the drawn image
    size_t outputCapacity = 0;     // pixels of the 8-bit image, at least pixelCapacity
    size_t lossPixelCapacity = 0;  // pixels of the loss buffers
    size_t tileOffsetCapacity = 0;
    size_t pairCapacity = 0;

    // Per splat.
    GpuBuffer scales, opacity, uv, conic, rxy, valid, color, counts;
    GpuBuffer depthKeys, depthVals, depthKeysTmp, depthValsTmp;
    GpuBuffer splatRecords;                            // what binning and compositing read (splat_records.glsl)
    GpuBuffer dUv, dConic, dOpacity, dColor, dScales;  // trainable only
    GpuBuffer* sortedDepthKeys = nullptr;
    GpuBuffer* sortedDepthIds = nullptr;
    uint32_t sortedCount = 0;  // splats the last depth sort ordered

    // Per (tile, splat) pair: tiles and splats in depth order, then the
    // splats of each tile in depth order.
    GpuBuffer tileKeys, depthOrderIds, gaussIds;
    // The pairs' runs as they are bucketed by tile (pair_bucket.comp): each
    // run's pairs per tile, then where they start in the tile's list.
    GpuBuffer runTiles;
    uint32_t pairRuns = 0;

    // Per tile and per pixel.
    GpuBuffer tileOffsets, rgb, alpha, transmittance, stopIndex, rgba, rgbaReadback;
    GpuBuffer gtBytes, gtStaging, gt;
    GpuBuffer dRgb, dAlpha;  // trainable only
    // Statistics blurred along x (12 floats a pixel) and SSIM's derivatives
    // blurred along y (9), in the SSIM layout (ssim_window.glsl).
    GpuBuffer ssimMap, ssimStackA, ssimStackB;
    GpuBuffer partials, partialsReadback, total;
    GpuBuffer tileCounter;   // the next tile a rasteriser workgroup takes
    uint32_t pairCount = 0;  // pairs of the last projection

    size_t groundTruthBytes = 0;

private:
    // The loss buffers (and the trainable ones' gradients) for `pixels`.
    void reserveLoss(size_t pixels);
    // Ground-truth copy and conversion, checked against the view's size.
    void recordGroundTruth(Recorder& rec, const Camera& cam);
    // The SSIM statistics of the render blurred along x and y, and SSIM's
    // derivatives with respect to them; writeMap also writes the SSIM map.
    void recordSsimStatistics(Recorder& rec, const Camera& cam, bool writeMap);
    // Refuses a camera whose pixels or tile grid exceed the reservation.
    void checkView(const Camera& cam) const;
    // Workgroups of a rasteriser dispatch over `tiles` tiles of the last
    // projection, with the counter they take tiles from set to zero.
    uint32_t rasterGroups(Recorder& rec, uint32_t tiles);
    // Splits the `pairs` pairs of a projection into runs for their
    // bucketing, with room for the runs' counts.
    void reserveRuns(const Camera& cam, uint32_t pairs);
    // Writes the (tile, splat) pairs of the last projection, each tile's in
    // depth order, and each tile's range of them.
    void recordTileRanges(Recorder& rec, const Camera& cam, uint32_t count, uint32_t pairs);
};

}  // namespace vexa::gs

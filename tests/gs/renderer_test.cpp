// Renderer buffers, reservations and the checks made before any GPU work.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "gpu_fixture.h"
#include "gs/gaussian_model.h"
#include "gs/recorder.h"
#include "gs/renderer.h"
#include "gs/transfer.h"

using namespace vexa::gs;
using vexa::gs::testing::gpu;
using vexa::gs::testing::kernels;

namespace {

// The principal point sits at the exact centre, and the short focal length of 50 only matters to
// callers that really draw; draw() replaces it.
Camera camera(int32_t w, int32_t h) {
    Camera cam;
    cam.width = w;
    cam.height = h;
    cam.fx = cam.fy = 50;
    cam.cx = w * 0.5f;
    cam.cy = h * 0.5f;
    return cam;
}

// Every byte is 7 because the tests look only at the sizes. The pixel vector holds exactly width *
// height * 3 bytes, which the ground truth checks rely on.
ImageRGB image(int32_t w, int32_t h) {
    ImageRGB img;
    img.width = w;
    img.height = h;
    img.pixels.assign(size_t(w) * h * 3, 7);
    return img;
}

// Three overlapping splats 4 units in front of the camera, 0.3 units across.
HostSplats smallScene() {
    HostSplats s;
    s.count = 3;
    s.shDegree = 0;
    s.means = {0, 0, 4, 0.3f, 0.1f, 4.5f, -0.2f, -0.15f, 3.8f};
    // Scales are stored as logarithms, so all nine values (three axes for each of three splats)
    // stand for 0.3 units.
    s.scales.assign(9, std::log(0.3f));
    // Only the first quaternion has unit length; the squares of the second sum to 0.9 and those of
    // the third to 1.04.
    s.quats = {1, 0, 0, 0, 0.9f, 0.3f, 0, 0, 1, 0, 0.2f, 0};
    s.opacity = {1.5f, 0.5f, 2.0f};
    s.shDc = {1.2f, -0.4f, 0.3f, -0.5f, 1.0f, 0.2f, 0.1f, 0.4f, 1.4f};
    s.shRest.assign(45 * 3, 0.0f);
    return s;
}

// A view of the scene `w` pixels wide drawn by `r`, as 8-bit RGBA.
std::vector<uint32_t> draw(Renderer& r, const GaussianModel& model, int32_t w, int32_t h) {
    Camera cam = camera(w, h);
    // A focal length proportional to the width keeps the field of view the same at any size, so
    // the splats cover the same share of a small and a large image.
    cam.fx = cam.fy = 0.8f * float(w);
    Recorder rec(gpu(), kernels());
    const float black[3] = {0, 0, 0};
    // The pair count returned by project() is an input of rasterize(), so projection has to come
    // first.
    const uint32_t pairs = r.project(rec, model, 3, cam, 0);
    r.rasterize(rec, model, 3, cam, pairs, black);
    r.toRGBA8(rec, cam);
    rec.submitAndWait();
    // The pixels may be read only after submitAndWait(), because until then the recorded work need
    // not have run. They are copied out, so the result doesn't depend on the renderer's later use
    // of its buffer.
    const auto* words = reinterpret_cast<const uint32_t*>(r.rgbaPixels());
    return std::vector<uint32_t>(words, words + size_t(w) * h);
}

// Channel 0 is the lowest byte, so 0xFF000000 gives 0 for red, green and blue and 255 for alpha.
int channel(uint32_t rgba, int c) { return int((rgba >> (8 * c)) & 0xFF); }

// An empty result means that nothing was thrown, so comparing it with an expected message also
// fails when the refusal is missing. Exceptions not derived from std::exception pass through.
template <class F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(Renderer, ReservationsGrowOnly) {
    Renderer r(gpu(), kernels(), false);
    EXPECT_EQ(r.gpuBytes(), 0u);
    // The 16-byte total buffer exists from construction, yet gpuBytes() doesn't count it.
    EXPECT_EQ(r.total.size, 16u);

    r.reserve(10, 64 * 48, 4, 3);
    // Ten splats are raised to the minimum of 1024. The counts buffer holds one 4-byte entry more
    // than that, and the tile offsets likewise need 4 * 3 + 1 = 13.
    EXPECT_EQ(r.splatCapacity, 1024u);
    EXPECT_EQ(r.counts.size, GpuBuffer::roundedSize(4 * 1025));
    EXPECT_EQ(r.tileOffsetCapacity, 13u);
    EXPECT_EQ(r.pixelCapacity, 64u * 48u);
    r.reserve(2000, 64 * 48, 13, 10);
    // Above the minimum, an eighth is added as headroom: 2000 + 250 = 2250. Tile offsets get none:
    // 13 * 10 + 1 = 131.
    EXPECT_EQ(r.splatCapacity, 2250u);
    EXPECT_EQ(r.tileOffsetCapacity, 131u);
    const size_t bytes = r.gpuBytes();
    // Smaller in every argument, so nothing may shrink or be reallocated.
    r.reserve(1500, 16, 1, 1);
    EXPECT_EQ(r.splatCapacity, 2250u);
    EXPECT_EQ(r.gpuBytes(), bytes);

    // Render-only: none of the gradient buffers.
    for (GpuBuffer* b : {&r.dUv, &r.dConic, &r.dOpacity, &r.dColor, &r.dScales, &r.dRgb, &r.dAlpha})
        EXPECT_EQ(b->buffer, VK_NULL_HANDLE);

    // Render-only: none of the loss buffers either, until a ground truth comes.
    for (GpuBuffer* b : {&r.gt, &r.gtBytes, &r.gtStaging, &r.ssimMap, &r.ssimStackA, &r.ssimStackB, &r.partials})
        EXPECT_EQ(b->buffer, VK_NULL_HANDLE);

    Renderer trainable(gpu(), kernels(), true);
    trainable.reserve(10, 100, 1, 1);
    EXPECT_EQ(trainable.dScales.size, GpuBuffer::roundedSize(12 * 1024));
    // A trainable renderer should differ from a plain one by exactly the gradient and loss
    // buffers. Setting a ground truth on the plain one then adds the loss buffers, leaving only
    // the gradients as the difference.
    const size_t gradients = trainable.dRgb.size + trainable.dAlpha.size + trainable.dUv.size + trainable.dConic.size +
                             trainable.dOpacity.size + trainable.dColor.size + trainable.dScales.size;
    const size_t lossBuffers = trainable.gt.size + trainable.gtBytes.size + trainable.ssimMap.size +
                               trainable.ssimStackA.size + trainable.ssimStackB.size;
    Renderer plain(gpu(), kernels(), false);
    plain.reserve(10, 100, 1, 1);
    EXPECT_EQ(trainable.gpuBytes() - gradients - lossBuffers, plain.gpuBytes());
    plain.setGroundTruth(image(10, 10));
    EXPECT_EQ(trainable.gpuBytes() - gradients, plain.gpuBytes());

    trainable.reserveTiles(0);
    EXPECT_EQ(trainable.pairCapacity, 0u);
    // Zero pairs allocate nothing; otherwise the capacity is the request plus a quarter plus 4096.
    // One pair gives 1 + 0 + 4096 = 4097, and 10000 give 10000 + 2500 + 4096 = 16596.
    trainable.reserveTiles(1);
    EXPECT_EQ(trainable.pairCapacity, 4097u);
    trainable.reserveTiles(10000);
    EXPECT_EQ(trainable.pairCapacity, 16596u);
}

TEST(Renderer, RefusesBuffersBeyondTheStorageRange) {
    Renderer r(gpu(), kernels(), true);
    r.reserve(100, 64, 1, 1);
    const size_t before = r.gpuBytes();
    const uint64_t range = gpu().info.maxStorageBufferRange;
    ASSERT_GT(range, 0u);
    struct Case {
        const char* name;
        size_t splats, pixels;
    };
    // At 12 bytes per splat, range / 12 splats would just fit, but the added eighth goes over. The
    // pixel case is one pixel more than fits at 48 bytes each, while 12 bytes each would still
    // fit.
    for (const Case& c : {Case{"splats", range / 12, 64}, Case{"pixels", 100, range / 48 + 1}}) {
        const std::string what = errorOf([&] { r.reserve(c.splats, c.pixels, 1, 1); });
        EXPECT_NE(what.find("storage-buffer limit"), std::string::npos) << c.name << ": " << what;
        EXPECT_NE(what.find("Use fewer splats or smaller images"), std::string::npos) << what;
    }
    // Four-byte keys for range / 4 pairs fit exactly, so it is the headroom that exceeds the
    // limit.
    const std::string pairs = errorOf([&] { r.reserveTiles(uint32_t(range / 4)); });
    EXPECT_NE(pairs.find("'tile_keys'"), std::string::npos) << pairs;
    // A refused reservation must leave sizes and capacities as they were, so the limits have to be
    // checked before any buffer is replaced.
    EXPECT_EQ(r.gpuBytes(), before);
    EXPECT_EQ(r.splatCapacity, 1024u);
    EXPECT_EQ(r.pixelCapacity, 64u);
}

TEST(Renderer, GroundTruthMustMatchItsSizeAndTheView) {
    Renderer r(gpu(), kernels(), false);
    Recorder rec(gpu(), kernels());
    r.reserve(10, 20 * 10, 2, 1);
    r.setGroundTruth(image(20, 10));  // exactly the reserved pixels
    EXPECT_EQ(r.groundTruthBytes, 600u);
    EXPECT_EQ(errorOf([&] { r.setGroundTruth(image(21, 10)); }), "ground truth larger than the reserved pixels");
    EXPECT_EQ(r.groundTruthBytes, 600u);

    // The header says 10 × 10, which needs 300 bytes, but only 250 are present. The previous
    // 600-byte ground truth must survive both refusals.
    ImageRGB stale = image(10, 10);
    stale.pixels.resize(250);
    EXPECT_NE(errorOf([&] { r.setGroundTruth(stale); }).find("holds 250 bytes"), std::string::npos);
    EXPECT_EQ(r.groundTruthBytes, 600u);

    // The loss refuses ground truth of another view's size.
    const std::string what = errorOf([&] { r.loss(rec, camera(10, 10)); });
    EXPECT_NE(what.find("600 bytes"), std::string::npos) << what;
    // The refusal comes before the recorder is started, so no half-recorded work is left behind.
    EXPECT_FALSE(rec.isRecording());
}

TEST(Renderer, ProjectRefusesViewsBeyondTheReservation) {
    Renderer r(gpu(), kernels(), false);
    Recorder rec(gpu(), kernels());
    GaussianModel model;
    // The model has room for 2000 splats, so the refusal of 1025 comes from the renderer's
    // capacity of 1024.
    model.allocate(gpu(), 2000, false);
    r.reserve(100, 64 * 48, 4, 3);
    EXPECT_EQ(errorOf([&] { r.project(rec, model, 1025, camera(64, 48), 0); }),
              "Renderer::project beyond reserved gaussians");
    // 64 × 49 is 3136 pixels against 3072 reserved. Its 4 × 4 tile grid would be too large as
    // well, so this message also shows that the pixel check runs first.
    EXPECT_EQ(errorOf([&] { r.project(rec, model, 10, camera(64, 49), 0); }), "Renderer: image too large");
    // Same pixel count, but a tile grid of 24 × 1 + 1 offsets where 13 are reserved.
    EXPECT_EQ(errorOf([&] { r.project(rec, model, 10, camera(384, 8), 0); }),
              "Renderer: tile grid larger than the reserved tile offsets");
    // Far fewer pixels than reserved, but 1000 / 16 rounds up to 63 tiles, needing 64 offsets.
    EXPECT_EQ(errorOf([&] { r.project(rec, model, 10, camera(1000, 1), 0); }),
              "Renderer: tile grid larger than the reserved tile offsets");
    EXPECT_FALSE(rec.isRecording());
}

TEST(Renderer, ViewsDrawAt3840x2160WithoutTheLossBuffers) {
    const int32_t w = 3840, h = 2160;
    ASSERT_GE(gpu().info.maxStorageBufferRange, 12ull * w * h) << "this test needs the image in one buffer";
    GaussianModel model;
    model.allocate(gpu(), 3, false);
    Transfer xfer(gpu());
    model.upload(xfer, smallScene(), nullptr);
    Renderer r(gpu(), kernels(), false);
    // Tiles are 16 pixels wide, and partial ones count as whole: 240 × 135 here.
    r.reserve(3, size_t(w) * h, (w + 15) / 16, (h + 15) / 16);
    EXPECT_EQ(r.pixelCapacity, size_t(w) * h);
    for (GpuBuffer* b : {&r.gt, &r.ssimMap, &r.ssimStackA, &r.ssimStackB, &r.partials})
        EXPECT_EQ(b->buffer, VK_NULL_HANDLE);
    const std::vector<uint32_t> rgba = draw(r, model, w, h);
    EXPECT_EQ(rgba[0], 0xFF000000u);                             // background in the corner
    EXPECT_GT(channel(rgba[size_t(h / 2) * w + w / 2], 0), 60);  // the red splat in the centre
}

TEST(Renderer, ViewsBeyondTheStorageRangeDrawSmallerAndScaleUp) {
    GaussianModel model;
    model.allocate(gpu(), 3, false);
    Transfer xfer(gpu());
    model.upload(xfer, smallScene(), nullptr);
    const int32_t w = 512, h = 384;
    Renderer full(gpu(), kernels(), false);
    // The reference must be reserved and drawn before the limit is lowered, or it would be scaled
    // down too.
    full.reserve(3, size_t(w) * h, 32, 24);
    const std::vector<uint32_t> reference = draw(full, model, w, h);

    // A device whose storage buffers hold the 8-bit view but not its float image.
    uint64_t& range = gpu().info.maxStorageBufferRange;
    const uint64_t saved = range;
    range = 1 << 20;
    // The limit belongs to the device shared by the tests, so it is put back on every way out of
    // the scope, including an exception. Being declared before the limited renderer, this guard is
    // destroyed after it.
    struct Restore {
        uint64_t& range;
        uint64_t saved;
        ~Restore() { range = saved; }
    } restore{range, saved};
    Renderer limited(gpu(), kernels(), false);
    limited.reserve(3, size_t(w) * h, 32, 24);
    // 2^20 / 12 = 87381 float pixels fit, fewer than the 196608 of the view, whose 8-bit form
    // takes only 786432 bytes. Hence the two separate capacities.
    EXPECT_EQ(limited.pixelCapacity, (1u << 20) / 12);
    EXPECT_EQ(limited.outputCapacity, size_t(w) * h);
    const Camera drawn = limited.renderedCamera(camera(w, h));
    // The scale is about sqrt(87381 / 196608), or two thirds on each side, and 341 × 256 = 87296
    // pixels stays within the capacity. The principal point follows the new width: 256 * 341 / 512
    // = 170.5.
    EXPECT_EQ(drawn.width, 341);
    EXPECT_EQ(drawn.height, 256);
    EXPECT_FLOAT_EQ(drawn.cx, 0.5f * 341);

    const std::vector<uint32_t> scaled = draw(limited, model, w, h);
    double sum = 0;
    int worst = 0;
    for (size_t q = 0; q < scaled.size(); ++q)
        for (int c = 0; c < 3; ++c) {
            const int d = std::abs(channel(scaled[q], c) - channel(reference[q], c));
            sum += d;
            worst = std::max(worst, d);
        }
    // Upscaling blurs edges, so single channels may differ by up to 39 levels while the average
    // stays below 1.5.
    EXPECT_LT(sum / (3.0 * scaled.size()), 1.5);
    EXPECT_LT(worst, 40);
    EXPECT_GT(worst, 0);  // it was drawn smaller

    // Only an 8-bit image beyond the range stops the view, and says why.
    const std::string what = errorOf([&] { limited.reserve(3, 600 * 600, 38, 38); });
    // 360000 pixels at 4 bytes are 1440000 bytes, about 1.37 MB, which the message rounds up to 2.
    EXPECT_EQ(what,
              "A view of 360000 pixels would need 2 MB for its image, above this GPU's storage-buffer limit "
              "of 1 MB. Make the window smaller.");
    EXPECT_EQ(limited.outputCapacity, size_t(w) * h);
}

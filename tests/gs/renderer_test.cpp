// Renderer buffers, reservations and the checks made before any GPU work.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "gpu_fixture.h"
#include "gs/gaussian_model.h"
#include "gs/recorder.h"
#include "gs/renderer.h"

using namespace vexa::gs;
using vexa::gs::testing::gpu;
using vexa::gs::testing::kernels;

namespace {

Camera camera(int32_t w, int32_t h) {
    Camera cam;
    cam.width = w;
    cam.height = h;
    cam.fx = cam.fy = 50;
    cam.cx = w * 0.5f;
    cam.cy = h * 0.5f;
    return cam;
}

ImageRGB image(int32_t w, int32_t h) {
    ImageRGB img;
    img.width = w;
    img.height = h;
    img.pixels.assign(size_t(w) * h * 3, 7);
    return img;
}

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
    EXPECT_EQ(r.total.size, 16u);

    r.reserve(10, 64 * 48, 4, 3);
    EXPECT_EQ(r.splatCapacity, 1024u);
    EXPECT_EQ(r.counts.size, GpuBuffer::roundedSize(4 * 1025));
    EXPECT_EQ(r.tileOffsetCapacity, 13u);
    EXPECT_EQ(r.pixelCapacity, 64u * 48u);
    r.reserve(2000, 64 * 48, 13, 10);
    EXPECT_EQ(r.splatCapacity, 2250u);
    EXPECT_EQ(r.tileOffsetCapacity, 131u);
    const size_t bytes = r.gpuBytes();
    r.reserve(1500, 16, 1, 1);
    EXPECT_EQ(r.splatCapacity, 2250u);
    EXPECT_EQ(r.gpuBytes(), bytes);

    // Render-only: none of the gradient buffers.
    for (GpuBuffer* b : {&r.dUv, &r.dConic, &r.dOpacity, &r.dColor, &r.dScales, &r.dRgb, &r.dAlpha, &r.ssimStackC})
        EXPECT_EQ(b->buffer, VK_NULL_HANDLE);

    Renderer trainable(gpu(), kernels(), true);
    trainable.reserve(10, 100, 1, 1);
    EXPECT_EQ(trainable.dScales.size, GpuBuffer::roundedSize(12 * 1024));
    EXPECT_EQ(trainable.ssimStackC.size, GpuBuffer::roundedSize(36 * 100));
    EXPECT_EQ(trainable.gpuBytes() - trainable.dRgb.size - trainable.dAlpha.size - trainable.ssimStackC.size - trainable.dUv.size - trainable.dConic.size - trainable.dOpacity.size -
                  trainable.dColor.size - trainable.dScales.size,
              [&] {
                  Renderer plain(gpu(), kernels(), false);
                  plain.reserve(10, 100, 1, 1);
                  return plain.gpuBytes();
              }());

    trainable.reserveTiles(0);
    EXPECT_EQ(trainable.pairCapacity, 0u);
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
    for (const Case& c : {Case{"splats", range / 12, 64}, Case{"pixels", 100, range / 60 + 1}}) {
        const std::string what = errorOf([&] { r.reserve(c.splats, c.pixels, 1, 1); });
        EXPECT_NE(what.find("storage-buffer limit"), std::string::npos) << c.name << ": " << what;
        EXPECT_NE(what.find("Use fewer splats or smaller images"), std::string::npos) << what;
    }
    const std::string pairs = errorOf([&] { r.reserveTiles(uint32_t(range / 4)); });
    EXPECT_NE(pairs.find("'tile_keys'"), std::string::npos) << pairs;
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

    ImageRGB stale = image(10, 10);
    stale.pixels.resize(250);
    EXPECT_NE(errorOf([&] { r.setGroundTruth(stale); }).find("holds 250 bytes"), std::string::npos);
    EXPECT_EQ(r.groundTruthBytes, 600u);

    // The loss refuses ground truth of another view's size.
    const std::string what = errorOf([&] { r.loss(rec, camera(10, 10)); });
    EXPECT_NE(what.find("600 bytes"), std::string::npos) << what;
    EXPECT_FALSE(rec.isRecording());
}

TEST(Renderer, ProjectRefusesViewsBeyondTheReservation) {
    Renderer r(gpu(), kernels(), false);
    Recorder rec(gpu(), kernels());
    GaussianModel model;
    model.allocate(gpu(), 2000, false);
    r.reserve(100, 64 * 48, 4, 3);
    EXPECT_EQ(errorOf([&] { r.project(rec, model, 1025, camera(64, 48), 0); }),
              "Renderer::project beyond reserved gaussians");
    EXPECT_EQ(errorOf([&] { r.project(rec, model, 10, camera(64, 49), 0); }), "Renderer: image too large");
    // Same pixel count, but a tile grid of 24 × 1 + 1 offsets where 13 are reserved.
    EXPECT_EQ(errorOf([&] { r.project(rec, model, 10, camera(384, 8), 0); }),
              "Renderer: tile grid larger than the reserved tile offsets");
    EXPECT_EQ(errorOf([&] { r.project(rec, model, 10, camera(1000, 1), 0); }),
              "Renderer: tile grid larger than the reserved tile offsets");
    EXPECT_FALSE(rec.isRecording());
}

// Forward rendering (projection, binning, rasterisation, readback) against a
// double-precision CPU reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "gpu_fixture.h"
#include "gs/gaussian_model.h"
#include "gs/kernels/raster_constants.h"
#include "gs/projection.h"
#include "gs/recorder.h"
#include "gs/renderer.h"
#include "gs/transfer.h"
#include "selftest/test_data.h"
#include "selftest/splat_reference.h"

using namespace vexa::gs;
using vexa::gs::testing::gpu;
using vexa::gs::testing::kernels;
using vexa::gs::testing::rasterLayouts;
using vexa::gs::testing::RefImage;
using vexa::gs::testing::refProject;
using vexa::gs::testing::refRender;

namespace {

constexpr float kBlack[3] = {0, 0, 0};

// Host copies of one frame's results: three floats per pixel in rgb, one value per pixel in alpha,
// transmittance and stopIndex, one per splat in valid, and one per tile plus a final total in
// tileOffsets.
struct GpuImage {
    uint32_t pairs = 0;
    std::vector<float> rgb, alpha, transmittance;
    std::vector<int32_t> stopIndex, valid, tileOffsets;
};

// One renderer, model and recorder shared by the cases of a test.
struct RenderRig {
    Renderer renderer{gpu(), kernels(), true};
    Recorder rec{gpu(), kernels()};
    Transfer xfer{gpu()};
    GaussianModel model;

    // The sizes are upper bounds for what a test renders later. Tiles are 16 pixels wide and
    // counted rounding up: 70 pixels need (70 + 15) / 16 = 5.
    RenderRig(size_t splats, int32_t maxW, int32_t maxH) {
        model.allocate(gpu(), splats, false);
        renderer.reserve(splats, size_t(maxW) * maxH, (maxW + 15) / 16, (maxH + 15) / 16);
    }

    // Runs a whole frame and waits for it. The renderer keeps its last depth order and projection
    // buffers afterwards, which the kept-order and pair-list tests depend on.
    GpuImage render(const HostSplats& splats, const Camera& cam, int32_t degree, const float bg[3],
                    float centreCull = 0.0f) {
        model.upload(xfer, splats, nullptr);
        const uint32_t n = static_cast<uint32_t>(splats.count);
        GpuImage out;
        // rasterize needs the pair count that project returns, so project comes first; the
        // readbacks follow submitAndWait, when the frame has finished.
        out.pairs = renderer.project(rec, model, n, cam, degree, centreCull);
        renderer.rasterize(rec, model, n, cam, out.pairs, bg);
        rec.submitAndWait();
        const size_t p = size_t(cam.width) * cam.height;
        const size_t tiles = size_t((cam.width + 15) / 16) * ((cam.height + 15) / 16);
        out.rgb = renderer.readbackRGB(xfer, cam);
        out.alpha = download<float>(renderer.alpha, p);
        out.transmittance = download<float>(renderer.transmittance, p);
        out.stopIndex = download<int32_t>(renderer.stopIndex, p);
        out.valid = download<int32_t>(renderer.valid, n);
        out.tileOffsets = download<int32_t>(renderer.tileOffsets, tiles + 1);
        return out;
    }

    // Reads the first n elements as T; an n of 0 gives an empty vector without a transfer. T need
    // not be the buffer's own type: the pair-list test fetches floats as raw 32-bit words.
    template <class T>
    std::vector<T> download(const GpuBuffer& b, size_t n) {
        std::vector<T> v(n);
        if (n) xfer.download(b, v.data(), n * sizeof(T));
        return v;
    }
};

// Every pixel whose outcome does not hang on a threshold within rounding
// distance must match the reference.
void expectMatches(const GpuImage& gpu, const RefImage& ref, const std::string& label, double minCompared = 0.5) {
    // The loop gives up after five mismatches; compared then covers just the pixels reached, so
    // the share check at the end may fail too.
    size_t mismatches = 0, compared = 0;
    for (size_t q = 0; q < ref.alpha.size() && mismatches < 5; ++q) {
        if (ref.borderline[q]) continue;
        ++compared;
        // Each bound is an absolute part plus a relative one: at a reference alpha of 1 the
        // allowance is 4e-5, at 0 it is 2e-5. A NaN on either side makes the comparison false and
        // so counts as a mismatch.
        bool ok = std::fabs(gpu.alpha[q] - ref.alpha[q]) <= 2e-5 + 2e-5 * ref.alpha[q] &&
                  std::fabs(gpu.transmittance[q] - ref.transmittance[q]) <= 2e-6 + 1e-4 * ref.transmittance[q];
        for (int c = 0; c < 3; ++c)
            ok =
                ok && std::fabs(gpu.rgb[3 * q + c] - ref.rgb[3 * q + c]) <= 5e-5 + 5e-5 * std::fabs(ref.rgb[3 * q + c]);
        ok = ok && gpu.stopIndex[q] == ref.stopIndex[q];
        if (!ok) {
            ++mismatches;
            ADD_FAILURE() << label << ": pixel (" << q % ref.w << ", " << q / ref.w << ") gpu rgb " << gpu.rgb[3 * q]
                          << " " << gpu.rgb[3 * q + 1] << " " << gpu.rgb[3 * q + 2] << " alpha " << gpu.alpha[q]
                          << " T " << gpu.transmittance[q] << " stop " << gpu.stopIndex[q] << "; reference "
                          << ref.rgb[3 * q] << " " << ref.rgb[3 * q + 1] << " " << ref.rgb[3 * q + 2] << " alpha "
                          << ref.alpha[q] << " T " << ref.transmittance[q] << " stop " << ref.stopIndex[q];
        }
    }
    // Keeps the test from passing because nearly every pixel was skipped as borderline; a
    // minCompared of 0 switches this off.
    EXPECT_GE(compared, minCompared * ref.alpha.size()) << label << ": too few pixels away from thresholds";
}

// Takes a plain scale but an already transformed opacity: scales are stored as logarithms and
// opacity as a logit, so a caller passes logit(p) for opacity p, or a raw logit such as 1.0.
HostSplats oneSplat(const float pos[3], float scale, float logit) {
    HostSplats s;
    s.count = 1;
    s.means.assign(pos, pos + 3);
    s.scales.assign(3, std::log(scale));
    s.quats = {1, 0, 0, 0};
    s.opacity = {logit};
    s.shDc = {0.6f, -0.3f, 1.1f};
    s.shRest.assign(45, 0.0f);
    for (int k = 0; k < 45; ++k) s.shRest[k] = 0.25f * std::sin(1.7f * k + 0.3f);
    return s;
}

// The principal point is the image centre and the focal length 50 pixels, so a point lands at u =
// 50 * x / z + w / 2: x = 0.1 at z = 3 in a 64-wide view gives 33.7. The pose is left at Camera's
// defaults.
Camera testCamera(int32_t w, int32_t h) {
    Camera cam;
    cam.width = w;
    cam.height = h;
    cam.fx = cam.fy = 50;
    cam.cx = 0.5f * w;
    cam.cy = 0.5f * h;
    return cam;
}

// Inverse of the sigmoid, computed in double before narrowing; p must lie strictly between 0 and
// 1. logit(0.9) is about 2.2.
float logit(double p) { return static_cast<float>(std::log(p / (1 - p))); }

// Moves the splat along x until its left extent sits at `edge` × rx from the
// image's left border (negative: the centre is off-screen).
void placeAtLeftEdge(HostSplats& s, const Camera& cam, double ratio) {
    // The radius rx depends on where the splat is, so each round projects again and corrects x
    // with the newest rx.
    for (int it = 0; it < 6; ++it) {
        const auto r = refProject(s, 0, cam, 0);
        // The centre goes ratio radii left of the border: at 0.8 the right extent still reaches
        // 0.2 rx into the image, at 1.2 it ends 0.2 rx outside.
        const double u = -ratio * r.rx;
        s.means[0] = static_cast<float>((u - cam.cx) * s.means[2] / cam.fx);
    }
}

}  // namespace

TEST(RenderForward, SingleSplatsMatchTheReference) {
    RenderRig rig(16, 64, 48);
    const Camera cam = testCamera(64, 48);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::string name;
        HostSplats splats;
        int32_t degree;
        int expectValid;  // -1: not asserted (threshold case)
    };
    std::vector<Case> cases;
    auto add = [&](std::string name, HostSplats s, int32_t degree, int valid) {
        cases.push_back({std::move(name), std::move(s), degree, valid});
    };
    const float centre[3] = {0.1f, -0.05f, 3.0f};
    add("centred", oneSplat(centre, 0.2f, 1.0f), 0, 1);
    // The two depths bracket a near plane at 0.01. The tiny scale keeps the footprint small there:
    // 50 * 1e-5 / 0.01 is 0.05 pixels.
    const float behindNear[3] = {0, 0, 0.0099f}, pastNear[3] = {0, 0, 0.0101f};
    add("just behind the near plane", oneSplat(behindNear, 1e-5f, 2.0f), 0, 0);
    add("just past the near plane", oneSplat(pastNear, 1e-5f, 2.0f), 0, 1);
    // A splat counts when 255 times its opacity exceeds 1. 0.98 and 1.05 lie clearly on either
    // side; at exactly 1 rounding decides, so that case carries -1 and its validity is not
    // asserted.
    add("opacity below 1/255", oneSplat(centre, 0.2f, logit(0.98 / 255)), 0, 0);
    add("opacity at 1/255", oneSplat(centre, 0.2f, logit(1.0 / 255)), 0, -1);
    add("opacity just above 1/255", oneSplat(centre, 0.2f, logit(1.05 / 255)), 0, 1);
    const float big[3] = {0, 0, 2.0f};
    // Other renderers draw a splat whatever its size; one that covers the view reaches every tile.
    add("radius about the image's size", oneSplat(big, 1.72f, 0.5f), 0, 1);
    add("radius a million times the image's", oneSplat(big, 2e5f, 0.5f), 0, 1);
    HostSplats reaching = oneSplat(centre, 0.1f, 2.2f), outside = reaching;
    placeAtLeftEdge(reaching, cam, 0.8);
    placeAtLeftEdge(outside, cam, 1.2);
    add("off the left edge, reaching in", reaching, 0, 1);
    add("off the left edge, out of reach", outside, 0, 0);
    const float wide[3] = {3.2f, 0.2f, 2.0f};
    add("beyond the Jacobian clamp", oneSplat(wide, 0.5f, 1.5f), 0, 1);
    // Ordered comparisons with a NaN are false, so a culling test that asks whether a value is out
    // of range would let this splat through; it has to come out invalid.
    const float nanPos[3] = {nan, 0, 3};
    add("NaN position", oneSplat(nanPos, 0.2f, 1.0f), 3, 0);
    for (int32_t degree : {-1, 0, 1, 2, 3, 5}) {
        const float pos[3] = {0.3f, -0.2f, 2.5f};
        HostSplats s = oneSplat(pos, 0.2f, 0.8f);
        s.scales = {std::log(0.3f), std::log(0.1f), std::log(0.05f)};
        // The squares sum to 0.95, not 1, so both sides must also agree on a quaternion that is
        // not of unit length.
        s.quats = {0.9f, 0.3f, -0.2f, 0.1f};
        s.shDc = {0.1f, -1.9f, 0.6f};  // green clamps at 0
        add("SH degree " + std::to_string(degree), s, degree, 1);
    }
    // Needles across many tiles: the tiles of each tile row a splat reaches
    // hang on the sign and size of the conic's cross term.
    for (int degrees : {25, 70, 115, 160}) {
        const float pos[3] = {0.05f, 0.02f, 2.5f};
        HostSplats s = oneSplat(pos, 0.4f, 2.0f);
        s.scales = {std::log(0.4f), std::log(0.006f), std::log(0.006f)};
        // A rotation about z, the viewing axis, takes half the angle. 25 and 70 degrees lean one
        // way, 115 and 160 the other, which gives the cross term both signs.
        const double half = 0.5 * degrees * 3.14159265358979 / 180.0;
        s.quats = {static_cast<float>(std::cos(half)), 0, 0, static_cast<float>(std::sin(half))};
        add("needle at " + std::to_string(degrees) + " degrees", s, 0, 1);
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GpuImage gpuImage = rig.render(c.splats, cam, c.degree, kBlack);
        const RefImage ref = refRender(c.splats, cam, c.degree, kBlack);
        if (c.expectValid >= 0) {
            EXPECT_EQ(gpuImage.valid[0], c.expectValid);
            // The reference is checked against the expectation as well, so the two cannot agree on
            // a wrong answer.
            EXPECT_EQ(refProject(c.splats, 0, cam, c.degree).valid, c.expectValid == 1);
        }
        expectMatches(gpuImage, ref, c.name, c.expectValid < 0 ? 0.0 : 0.5);
        EXPECT_EQ(gpuImage.tileOffsets, ref.tileOffsets);
        double sum = 0;
        for (float v : gpuImage.rgb) sum += v;
        if (c.expectValid == 0) {
            EXPECT_EQ(sum, 0.0);
        } else if (c.expectValid == 1) {
            EXPECT_GT(sum, 0.0);
        }
    }
}

// A wide splat centred off the view still reaches into it: centre culling
// drops it once its centre lies beyond the kept share, and only then; the
// host's centredWithin agrees.
TEST(RenderForward, CentreCullingKeepsTheSplatsCentredWithinTheShare) {
    RenderRig rig(4, 64, 48);
    const Camera cam = testCamera(64, 48);
    struct Row {
        double dx, dy;  // centre's offset from the view's middle, in widths and heights
        float share;
        bool kept;
    };
    // The rows match a limit of half the share either side of the middle: a share of 1.4 allows
    // 0.7, so 0.65 stays. The kViewerCullShare rows at 0.58 and 0.62 bracket its limit. A share of
    // 0 turns culling off.
    const Row rows[] = {
        {0.55, 0.0, kViewerCullShare, true},
        {0.65, 0.0, kViewerCullShare, false},
        {-0.65, 0.0, kViewerCullShare, false},
        {0.0, 0.58, kViewerCullShare, true},
        {0.0, -0.62, kViewerCullShare, false},
        {0.65, -0.62, 0.0f, true},
        {0.65, 0.0, 1.4f, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "offset " << row.dx << ", " << row.dy << ", share " << row.share);
        const float z = 3.0f;
        // Undoes the projection: an offset of 0.55 gives x = 0.55 * 64 * 3 / 50 = 2.112, which
        // lands 35.2 pixels from the middle, just past the edge at 32.
        const float pos[3] = {static_cast<float>(row.dx * cam.width * z / cam.fx),
                              static_cast<float>(row.dy * cam.height * z / cam.fy), z};
        const HostSplats s = oneSplat(pos, 0.6f, 2.0f);
        const GpuImage culled = rig.render(s, cam, 0, kBlack, row.share);
        const GpuImage all = rig.render(s, cam, 0, kBlack);
        // Without centre culling the splat must be valid, otherwise a dropped one would say
        // nothing about the share.
        ASSERT_EQ(all.valid[0], 1) << "the splat reaches into the view";
        EXPECT_EQ(culled.valid[0], row.kept ? 1 : 0);
        // The host function is asked just for positive shares, as 0 is the renderer's way to say
        // no culling.
        if (row.share > 0.0f) EXPECT_EQ(centredWithin(cam, pos, row.share), row.kept);
        double drawn = 0;
        for (float v : culled.rgb) drawn += v;
        if (row.kept) {
            EXPECT_EQ(culled.rgb, all.rgb);
        } else {
            EXPECT_EQ(drawn, 0.0);
        }
    }
}

TEST(RenderForward, ManySplatsInOneTileBatchesAndEarlyStop) {
    RenderRig rig(700, 16, 16);
    const Camera cam = testCamera(16, 16);
    // Supplies the rotations and colours; positions, scales and opacities are overwritten below.
    TestScene scene = makeRandomScene(600, 16, 16, 5);
    for (size_t i = 0; i < 600; ++i) {
        // Centred in the tile, spread in depth, each covering the whole tile.
        const float pos[3] = {0.02f * std::sin(float(i)), 0.02f * std::cos(float(i)), 3.0f + 0.001f * i};
        for (int k = 0; k < 3; ++k) scene.splats.means[3 * i + k] = pos[k];
        for (int k = 0; k < 3; ++k) scene.splats.scales[3 * i + k] = std::log(0.53f);
    }
    for (auto [label, opacity] : {std::pair{"faint: every batch", 0.016}, std::pair{"dense: early stop", 0.5}}) {
        SCOPED_TRACE(label);
        // The sine varies opacity by up to a fifth either way: the faint run stays above 0.0128,
        // clear of the 1/255 cutoff, and the dense run below 0.6, short of 1, where logit would
        // divide by zero.
        for (size_t i = 0; i < 600; ++i) scene.splats.opacity[i] = logit(opacity * (1 + 0.2 * std::sin(0.37 * i)));
        const GpuImage gpuImage = rig.render(scene.splats, cam, 2, kBlack);
        const RefImage ref = refRender(scene.splats, cam, 2, kBlack);
        EXPECT_EQ(gpuImage.pairs, 600u);
        expectMatches(gpuImage, ref, label);
        int maxStop = 0;
        // The furthest stop of any pixel decides: faint splats must take some pixel past index
        // 512, dense ones must let none reach 64.
        for (int32_t s : gpuImage.stopIndex) maxStop = std::max(maxStop, s);
        if (opacity < 0.1)
            EXPECT_GT(maxStop, 512);  // past two full batches
        else
            EXPECT_LT(maxStop, 64);  // every pixel stopped early
    }
}

// A moving view's frame may keep the last sort's depth order: a red and a
// green splat that swap depths keep the old front one, until a frame sorts
// again (one asked to, or one of another splat count). Rows run in order.
TEST(RenderForward, KeptDepthOrderHoldsUntilTheNextSort) {
    // One rig for all rows, as the kept order lives in its renderer from frame to frame.
    RenderRig rig(3, 16, 16);
    const Camera cam = testCamera(16, 16);
    const auto scene = [](bool redBehind, bool third) {
        HostSplats s;
        const float red[3] = {0, 0, redBehind ? 3.5f : 3.0f}, green[3] = {0, 0, redBehind ? 3.0f : 3.5f};
        // Projects to about u = 1675, far off the 16-pixel view, so this splat changes the count
        // and not the picture.
        const float aside[3] = {100, 0, 3};
        std::vector<HostSplats> parts = {oneSplat(red, 0.5f, logit(0.9)), oneSplat(green, 0.5f, logit(0.9))};
        parts[0].shDc = {2, -2, -2};
        parts[1].shDc = {-2, 2, -2};
        if (third) parts.push_back(oneSplat(aside, 0.5f, logit(0.9)));
        for (HostSplats& part : parts) {
            for (auto [to, from] : {std::pair{&s.means, &part.means},
                                    {&s.scales, &part.scales},
                                    {&s.quats, &part.quats},
                                    {&s.opacity, &part.opacity},
                                    {&s.shDc, &part.shDc},
                                    {&s.shRest, &part.shRest}})
                to->insert(to->end(), from->begin(), from->end());
            ++s.count;
        }
        return s;
    };
    struct Row {
        const char* name;
        bool redBehind, keepOrder, third;
        bool redShows;  // in front at the centre
    };
    // Red starts in front. Row two swaps the depths but keeps the order, so red still shows; row
    // three sorts and green wins. Row four puts red back in front without sorting, so green stays.
    // Row five asks to keep the order too, but a third splat forces a sort and red returns.
    const Row rows[] = {
        {"sorted", false, false, false, true},
        {"swapped, order kept", true, true, false, true},
        {"swapped, sorted", true, false, false, false},
        {"swapped back, order kept", false, true, false, false},
        {"another splat count sorts", false, true, true, true},
    };
    // First channel of pixel (8, 8): 3 * 136 = 408, with red there and green one further.
    const size_t centre = 3 * (8 * 16 + 8);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rig.renderer.keepDepthOrder = row.keepOrder;
        const GpuImage image = rig.render(scene(row.redBehind, row.third), cam, 0, kBlack);
        EXPECT_EQ(image.rgb[centre] > image.rgb[centre + 1], row.redShows);
    }
}

TEST(RenderForward, NarrowImagesAndBackgrounds) {
    RenderRig rig(400, 40, 40);
    struct Case {
        const char* name;
        int32_t w, h;
        float bg[3];
    };
    const Case cases[] = {
        {"width 17", 17, 40, {0, 0, 0}},
        {"width 1", 1, 30, {0, 0, 0}},
        {"coloured background", 40, 30, {0.2f, 0.5f, 0.8f}},
        {"NaN background counts as coloured", 20, 20, {0, std::numeric_limits<float>::quiet_NaN(), 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestScene scene = makeRandomScene(300, c.w, c.h, 21);
        scene.camera.fx = scene.camera.fy = 40;
        scene.camera.cx = 0.5f * c.w;
        scene.camera.cy = 0.5f * c.h;
        const GpuImage gpuImage = rig.render(scene.splats, scene.camera, 1, c.bg);
        // A difference with NaN fails every tolerance, so this case cannot go through
        // expectMatches and is checked by itself.
        if (std::isnan(c.bg[1])) {
            // The composite runs: every green value becomes NaN.
            for (size_t q = 0; q < gpuImage.alpha.size(); ++q) EXPECT_TRUE(std::isnan(gpuImage.rgb[3 * q + 1]));
            continue;
        }
        const RefImage ref = refRender(scene.splats, scene.camera, 1, c.bg);
        EXPECT_GT(gpuImage.pairs, 0u);
        expectMatches(gpuImage, ref, c.name);
        EXPECT_EQ(gpuImage.tileOffsets, ref.tileOffsets);
    }
}

TEST(RenderForward, EmptyScenesShowTheBackground) {
    RenderRig rig(16, 40, 40);
    // 33 rows need a third tile row of one pixel, so the grid is 3 by 3 and has ten offsets.
    const Camera cam = testCamera(40, 33);
    Recorder& rec = rig.rec;
    // count 0: only the background; what the caller recorded before still runs.
    GpuBuffer marker(gpu(), 16, MemoryKind::DeviceLocal, "marker");
    rec.fill(marker, 0x12345678u);
    EXPECT_EQ(rig.renderer.project(rec, rig.model, 0, cam, 3), 0u);
    // project has submitted the commands recorded so far, the marker fill among them, so the
    // marker can be read at once.
    EXPECT_FALSE(rec.isRecording());
    uint32_t value = 0;
    rig.xfer.download(marker, &value, 4);
    EXPECT_EQ(value, 0x12345678u);
    EXPECT_GE(rig.renderer.pairCapacity, 1u);
    const float blue[3] = {0, 0, 0.5f};
    rig.renderer.rasterize(rec, rig.model, 0, cam, 0, blue);
    rec.submitAndWait();
    const auto rgb = rig.renderer.readbackRGB(rig.xfer, cam);
    const auto offsets = rig.download<int32_t>(rig.renderer.tileOffsets, 3 * 3 + 1);
    const auto T = rig.download<float>(rig.renderer.transmittance, 40 * 33);
    for (size_t q = 0; q < 40 * 33; ++q) {
        ASSERT_EQ(rgb[3 * q], 0.0f);
        ASSERT_EQ(rgb[3 * q + 1], 0.0f);
        ASSERT_EQ(rgb[3 * q + 2], 0.5f);
        ASSERT_EQ(T[q], 1.0f);
    }
    for (int32_t o : offsets) EXPECT_EQ(o, 0);

    // Splats that are all culled: the pipeline runs and finds no pairs.
    const float behind[3] = {0, 0, -2};
    HostSplats culled = oneSplat(behind, 0.2f, 1.0f);
    const GpuImage img = rig.render(culled, cam, 0, blue);
    EXPECT_EQ(img.pairs, 0u);
    EXPECT_EQ(img.rgb[2], 0.5f);
}

TEST(RenderForward, Rgba8Rounding) {
    Renderer renderer(gpu(), kernels(), false);
    Recorder rec(gpu(), kernels());
    Transfer xfer(gpu());
    const Camera cam = testCamera(3, 2);
    renderer.reserve(1, 6, 1, 1);
    // Values around the rounding edges: 0.0019 * 255 = 0.48 gives 0, 0.002 * 255 = 0.51 gives 1,
    // and 0.5 gives 127.5, rounded up to 128. Negative values clamp to 0, those above 1 and
    // infinity to 255. The fourth byte of each pixel is 255.
    const float rgb[18] = {
        0.0019f, 0.002f, -0.3f, 1.7f, 0.5f, 1.0f, 0.0f, 0.99f, 0.998f, std::numeric_limits<float>::infinity(),
        0.2f,    0.3f,   0.4f,  0.6f, 0.7f, 0.8f, 0.9f, 0.1f};
    xfer.upload(renderer.rgb, rgb, sizeof rgb);
    renderer.toRGBA8(rec, cam);
    rec.submitAndWait();
    const uint8_t* px = renderer.rgbaPixels();
    const uint8_t want[24] = {0,   1,  0,  255, 255, 128, 255, 255, 0,   252, 254, 255,
                              255, 51, 77, 255, 102, 153, 179, 255, 204, 230, 26,  255};
    for (int i = 0; i < 24; ++i) EXPECT_EQ(px[i], want[i]) << "byte " << i;
}

// Drawing for display writes the 8-bit image in the rasteriser: every layout
// gives the bytes of the float render over the background converted, to
// within one level (the two round separately). Dense scenes run pixels out of
// transmittance; odd sizes cut tiles at the edges; a tall view has the draw
// take its tiles down strips of several tile rows. Needles at the low-pass
// width crossing many tiles at every angle, and dots at it, have the draw's
// alphas taken down a column by products swing over the widest range.
TEST(RenderForward, DrawnRgba8MatchesConvertedRender) {
    struct Case {
        const char* name;
        int32_t w, h;
        size_t splats;
        float bg[3];
        bool needles = false;
    };
    // 150 rows make ten tile rows for the strip case; 70 by 37 and 17 by 40 leave partial tiles at
    // the right and bottom.
    const Case cases[] = {{"sparse, black", 64, 48, 60, {0, 0, 0}},
                          {"dense, coloured background", 70, 37, 1500, {0.2f, 0.5f, 0.8f}},
                          {"width 17, white", 17, 40, 300, {1, 1, 1}},
                          {"tiles taken down more than one strip", 40, 150, 400, {0.3f, 0.3f, 0.3f}},
                          {"needles and dots", 96, 80, 300, {0, 0, 0}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderRig rig(c.splats, c.w, c.h);
        TestScene scene = makeRandomScene(c.splats, c.w, c.h, 7);
        // Every other splat a needle of two vanishing axes and a long one, the
        // rest vanishing on all three.
        for (size_t i = 0; c.needles && i < c.splats; ++i)
            for (int k = 0; k < 3; ++k)
                scene.splats.scales[3 * i + k] = k == 1 && i % 2 == 0 ? std::log(4.0f) : std::log(1e-4f);
        scene.camera.fx = scene.camera.fy = 40;
        scene.camera.cx = 0.5f * c.w;
        scene.camera.cy = 0.5f * c.h;
        const Camera& cam = scene.camera;
        const size_t p = size_t(c.w) * c.h;
        const uint32_t n = uint32_t(c.splats);
        rig.model.upload(rig.xfer, scene.splats, nullptr);
        const uint32_t pairs = rig.renderer.project(rig.rec, rig.model, n, cam, 3);
        EXPECT_GT(pairs, 0u);
        rig.renderer.rasterize(rig.rec, rig.model, n, cam, pairs, c.bg);
        rig.renderer.toRGBA8(rig.rec, cam);
        rig.rec.submitAndWait();
        // Copied out now, because the draw at the end writes its own pixels to the host copy.
        const std::vector<uint8_t> want(rig.renderer.rgbaPixels(), rig.renderer.rgbaPixels() + 4 * p);
        const auto expectClose = [&](const uint8_t* got, const std::string& label) {
            size_t off = 0, first = p;
            for (size_t k = 0; k < 4 * p; ++k)
                if (std::abs(int(got[k]) - int(want[k])) > 1 && off++ == 0) first = k / 4;
            EXPECT_EQ(off, 0u) << label << ": first at pixel " << first;
        };
        // Each draw starts from a cleared image, so a pixel it misses shows.
        for (const std::string& layout : rasterLayouts()) {
            rig.rec.fill(rig.renderer.rgba, 0);
            // Draws from the projection and pair lists that the project call above left in the
            // renderer, so just the rasteriser kernel changes from layout to layout.
            rig.renderer.recordRasterDraw(rig.rec, cam, c.bg, kernelId("rasterize_forward:" + layout + ",RGBA8=1"));
            rig.rec.submitAndWait();
            expectClose(rig.download<uint8_t>(rig.renderer.rgba, 4 * p).data(), layout);
        }
        // The whole display path, its copy for the host included.
        std::memset(rig.renderer.rgbaReadback.mapped, 0, 4 * p);
        // The GPU image and the host copy are both cleared, so old pixels from the draws above
        // cannot pass for this one's.
        rig.rec.fill(rig.renderer.rgba, 0);
        rig.renderer.draw(rig.rec, rig.model, n, cam, rig.renderer.project(rig.rec, rig.model, n, cam, 3), c.bg);
        rig.rec.submitAndWait();
        expectClose(rig.renderer.rgbaPixels(), "draw");
    }
}

namespace {

// Pair lists a CPU count finds from the GPU's own projection, with the kernels'
// float arithmetic: per tile, the splats reaching it in depth order.
std::vector<std::vector<uint32_t>> cpuPairLists(RenderRig& rig, const TestScene& scene, uint32_t n,
                                                const std::vector<int32_t>& valid) {
    const Camera& cam = scene.camera;
    Renderer& r = rig.renderer;
    const int tilesX = (cam.width + 15) / 16, tilesY = (cam.height + 15) / 16;
    const auto uv = rig.download<float>(r.uv, 2 * n), rxy = rig.download<float>(r.rxy, 2 * n);
    const auto conic = rig.download<float>(r.conic, 3 * n), opacity = rig.download<float>(r.opacity, n);
    const auto ids = rig.download<uint32_t>(*r.sortedDepthIds, n);
    const auto keys = rig.download<uint32_t>(*r.sortedDepthKeys, n);
    std::vector<std::vector<uint32_t>> lists(size_t(tilesX) * tilesY);
    // Visible splats in depth order, to the keys' resolution (two parts in a
    // million); culled ones, and only they, take the top key.
    const auto depth = [&](uint32_t g) {
        // Third row of the camera's rotation and translation: the depth along the viewing axis.
        const float* m = &scene.splats.means[3 * g];
        return cam.R[6] * m[0] + cam.R[7] * m[1] + cam.R[8] * m[2] + cam.t[2];
    };
    float lastDepth = 0;
    for (uint32_t t = 0; t < n; ++t) {
        const uint32_t g = ids[t];
        EXPECT_EQ(keys[t] == kCulledDepthKey, !valid[g]) << "key of rank " << t;
        const float sigma = 255.0f * opacity[g];
        // The cutoff is written as a negated test, so a NaN opacity is skipped as well.
        if (!valid[g] || !(sigma > 1.0f)) continue;
        const float z = depth(g);
        // Keys have limited resolution, so neighbours may be slightly out of order; each depth is
        // held to the greatest so far less four parts in a million.
        EXPECT_GE(z, lastDepth * (1.0f - 4e-6f)) << "depth order at rank " << t;
        lastDepth = std::max(lastDepth, z);
        // The cutoff on the quadratic form where opacity * exp(-q / 2) falls to 1/255: opacity 0.5
        // gives 2 * ln(127.5), about 9.7.
        const float Q = 2.0f * std::log(sigma);
        // Tile of a coordinate, pulled into the grid: -5 gives -1 and then 0, so splats reaching
        // in from outside still get their border tiles.
        auto cell = [](float v, int cells) { return std::clamp(int(std::floor(v / 16.0f)), 0, cells - 1); };
        const int x0 = cell(uv[2 * g] - rxy[2 * g], tilesX), x1 = cell(uv[2 * g] + rxy[2 * g], tilesX);
        const int y0 = cell(uv[2 * g + 1] - rxy[2 * g + 1], tilesY), y1 = cell(uv[2 * g + 1] + rxy[2 * g + 1], tilesY);
        vexa::gs::testing::RefSplat sp;
        sp.u = uv[2 * g];
        sp.v = uv[2 * g + 1];
        for (int k = 0; k < 3; ++k) sp.conic[k] = conic[3 * g + k];
        // The box from the radii is a first choice; a slanted splat can miss tiles in its corners,
        // and the quadratic test below leaves those out.
        for (int ty = y0; ty <= y1; ++ty)
            for (int tx = x0; tx <= x1; ++tx) {
                // Least value of the splat's quadratic over the tile, cut at the image's edge: at
                // width 100 the last column runs from 96 to 100. A tile the splat touches just
                // beyond the image gets no pair.
                const double q =
                    vexa::gs::testing::refMinQuadratic(sp, tx * 16.0, std::min((tx + 1) * 16.0, double(cam.width)),
                                                       ty * 16.0, std::min((ty + 1) * 16.0, double(cam.height)));
                // Splats arrive by rank, so each list comes out in depth order without a sort.
                if (q < Q) lists[size_t(ty) * tilesX + tx].push_back(g);
            }
    }
    return lists;
}

}  // namespace

TEST(RenderForward, TileOffsetsAndPairListsMatchACpuCount) {
    struct Case {
        const char* name;
        size_t splats;
        int32_t w, h;
        uint32_t seed;
        float grow;  // scale factor: large splats span many tiles and the grid's borders
    };
    const Case cases[] = {
        {"many small splats", 400, 100, 70, 31, 1.0f},
        {"large splats over a ragged grid", 60, 200, 90, 7, 4.0f},
        {"splats over more tiles than their depth keys count", 20, 320, 240, 5, 40.0f},
    };
    // Both layouts of the bin kernels where the device runs both.
    std::vector<VectorLayout> layouts = {VectorLayout::Floats};
    if (gpu().info.scalarBlockLayout) layouts.push_back(VectorLayout::Vec3);
    RenderRig rig(400, 320, 240);
    for (const Case& c : cases) {
        std::vector<uint32_t> firstProjection;  // the first layout's projection, bit for bit
        for (VectorLayout layout : layouts) {
            const std::string label = std::string(c.name) + (layout == VectorLayout::Vec3 ? ", vec3" : ", floats");
            TestScene scene = makeRandomScene(c.splats, c.w, c.h, c.seed);
            // Scales are logarithms, so adding log(grow) multiplies the size by grow.
            for (float& v : scene.splats.scales) v += std::log(c.grow);
            rig.renderer.vectorLayout = layout;
            const GpuImage img = rig.render(scene.splats, scene.camera, 3, kBlack);
            // Reads the projection buffers this render left, so it must come before the next one.
            const auto lists = cpuPairLists(rig, scene, uint32_t(c.splats), img.valid);
            const size_t tiles = lists.size();
            std::vector<int32_t> offsets(tiles + 1, 0);
            // A running sum: tiles holding 2, 0 and 3 splats give offsets 0, 2, 2, 5, the last
            // being the pair count.
            for (size_t t = 0; t < tiles; ++t) offsets[t + 1] = offsets[t] + int32_t(lists[t].size());
            EXPECT_EQ(img.tileOffsets, offsets) << label;
            EXPECT_EQ(img.pairs, uint32_t(offsets[tiles])) << label;

            Renderer& r = rig.renderer;
            const auto pairIds = rig.download<uint32_t>(r.gaussIds, img.pairs);
            for (size_t t = 0; t < tiles; ++t) {
                std::vector<uint32_t> got(pairIds.begin() + offsets[t], pairIds.begin() + offsets[t + 1]);
                EXPECT_EQ(got, lists[t]) << label << ", tile " << t;
            }

            // Both projection kernels give the same splats.
            std::vector<uint32_t> projection;
            const size_t n = c.splats;
            for (auto [buffer, words] : {std::pair{&r.uv, 2 * n},
                                         {&r.conic, 3 * n},
                                         {&r.rxy, 2 * n},
                                         {&r.color, 3 * n},
                                         {&r.scales, 3 * n},
                                         {&r.opacity, n},
                                         {&r.valid, n},
                                         {r.sortedDepthKeys, n},
                                         {r.sortedDepthIds, n}}) {
                // Read as raw words whatever the type, so floats are compared bit for bit and a
                // NaN can equal itself.
                const auto got = rig.download<uint32_t>(*buffer, words);
                projection.insert(projection.end(), got.begin(), got.end());
            }
            // The first layout sets the standard for the second; a device with just one has
            // nothing to compare.
            if (firstProjection.empty())
                firstProjection = projection;
            else
                EXPECT_TRUE(projection == firstProjection) << label;
        }
    }
}

// GPU splat parameter buffers: allocation, upload and download.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "gpu_fixture.h"
#include "gs/gaussian_model.h"
#include "gs/transfer.h"

using namespace vexa::gs;
using vexa::gs::testing::gpu;

namespace {

// Fills each float with a value that depends on its group and position, so swapped groups or
// shifted elements show up. With base 1, element 3 of group 2 is 1 + 200 + 1.5 = 202.5. Steps of
// 0.5 are exact in a float at these sizes, which lets the tests compare with equality.
HostSplats numbered(size_t count, float base) {
    HostSplats s;
    s.count = count;
    for (size_t g = 0; g < 6; ++g) {
        auto& v = s.group(g);
        v.resize(count * kGroupFloats[g]);
        for (size_t i = 0; i < v.size(); ++i) v[i] = base + 100.0f * g + 0.5f * i;
    }
    return s;
}

// Gives each group one constant, with the second moments 10 above the first. For base 3 the first
// run from 3 to 8 and the second from 13 to 18, so no two of the twelve arrays can be mistaken for
// each other.
AdamMoments momentsFor(size_t count, float base) {
    AdamMoments m;
    for (size_t g = 0; g < 6; ++g) {
        m.m[g].assign(count * kGroupFloats[g], base + g);
        m.v[g].assign(count * kGroupFloats[g], base + 10 + g);
    }
    return m;
}

}  // namespace

TEST(GaussianModel, SizesAndZeroedState) {
    // The parameters take 59 floats, or 236 bytes. Training holds four such sets (parameters,
    // gradients and two Adam moments), 944 bytes, plus three 4-byte statistics, which makes 956.
    EXPECT_EQ(GaussianModel::bytesPerSplat(false), 236u);
    EXPECT_EQ(GaussianModel::bytesPerSplat(true), 956u);

    GaussianModel empty{};
    EXPECT_EQ(empty.capacity, 0u);
    EXPECT_EQ(empty.params[0].buffer, VK_NULL_HANDLE);

    GaussianModel model;
    // A request for zero splats is raised to a capacity of 1. Without training, the gradient and
    // statistics buffers stay null.
    model.allocate(gpu(), 0, false);
    EXPECT_EQ(model.capacity, 1u);
    EXPECT_EQ(model.grad[0].buffer, VK_NULL_HANDLE);
    EXPECT_EQ(model.grad_sum.buffer, VK_NULL_HANDLE);

    // Allocating again on the same model replaces the smaller render-only buffers with trainable
    // ones; no release is needed in between.
    model.allocate(gpu(), 100, true);
    EXPECT_EQ(model.capacity, 100u);
    EXPECT_EQ(model.count, 0u);
    Transfer xfer(gpu());
    // For 100 splats, a group of three floats needs 1200 bytes and gets 1216, which is 38 rows of
    // 32.
    for (size_t g = 0; g < 6; ++g) {
        EXPECT_EQ(model.params[g].name, kGroupNames[g]);
        // Whole 32-byte rows, for the eight-value Adam.
        EXPECT_EQ(model.params[g].size, (100 * kGroupFloats[g] * 4 + 31) / 32 * 32);
        for (GpuBuffer* b : {&model.adam_m[g], &model.adam_v[g]}) {
            // Starts at 1 so that a download which wrote nothing would fail the zero check.
            std::vector<float> v(100 * kGroupFloats[g], 1.0f);
            xfer.download(*b, v.data(), v.size() * 4);
            for (float f : v) ASSERT_EQ(f, 0.0f) << b->name << " of group " << g;
        }
    }
    for (GpuBuffer* b : {&model.grad_sum, &model.grad_hits, &model.max_screen}) {
        std::vector<float> v(100, 1.0f);
        xfer.download(*b, v.data(), 400);
        for (float f : v) ASSERT_EQ(f, 0.0f) << b->name;
    }
    // Releasing resets the capacity but leaves the trainable flag as it was.
    model.release();
    EXPECT_EQ(model.capacity, 0u);
    EXPECT_TRUE(model.trainable);
}

TEST(GaussianModel, UploadDownloadRoundTrip) {
    Transfer xfer(gpu());
    GaussianModel model;
    model.allocate(gpu(), 8, true);
    const HostSplats in = numbered(8, 1.0f);
    const AdamMoments moments = momentsFor(8, 3.0f);
    model.upload(xfer, in, &moments);  // exactly the capacity
    EXPECT_EQ(model.count, 8u);

    // The target starts larger and with other values, so leftovers from it would be seen. Its
    // degree is not part of the transferred data and has to survive the download.
    HostSplats out = numbered(20, -1.0f);
    out.shDegree = 2;
    AdamMoments outMoments;
    model.download(xfer, out, &outMoments, 5);  // shrinks to the first five
    EXPECT_EQ(out.count, 5u);
    EXPECT_EQ(out.shDegree, 2);
    for (size_t g = 0; g < 6; ++g) {
        const size_t n = 5 * kGroupFloats[g];
        ASSERT_EQ(out.group(g).size(), n);
        EXPECT_EQ(out.group(g), std::vector<float>(in.group(g).begin(), in.group(g).begin() + n));
        EXPECT_EQ(outMoments.m[g], std::vector<float>(n, 3.0f + g));
        EXPECT_EQ(outMoments.v[g], std::vector<float>(n, 13.0f + g));
    }

    // A render-only model takes the parameters and ignores the moments.
    GaussianModel plain;
    plain.allocate(gpu(), 8, false);
    plain.upload(xfer, in, &moments);
    // Asking a render-only model for moments gives arrays of the right size filled with zeros, not
    // the moments passed to the upload.
    AdamMoments none;
    HostSplats back;
    plain.download(xfer, back, &none, 8);
    EXPECT_EQ(back.shRest, in.shRest);
    EXPECT_EQ(none.m[5], std::vector<float>(8 * 45, 0.0f));
}

TEST(GaussianModel, RefusesWhatItCannotHold) {
    Transfer xfer(gpu());
    GaussianModel model;
    model.allocate(gpu(), 8, true);
    const HostSplats in = numbered(8, 1.0f);
    model.upload(xfer, in, nullptr);

    try {
        model.upload(xfer, numbered(9, 0.0f), nullptr);
        ADD_FAILURE();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "upload beyond GPU capacity");
    }

    // Host vectors that disagree with the count are refused before any transfer.
    struct Case {
        size_t group;
        long delta;
        bool inMoments;
    };
    // Six splats fit the capacity of eight, so only the mismatched vector can cause the refusal.
    // Too short, too long and a wrong moment array are each tried once.
    for (const Case& c : {Case{0, -1, false}, Case{5, +3, false}, Case{3, -1, true}}) {
        HostSplats bad = numbered(6, 50.0f);
        AdamMoments moments = momentsFor(6, 0.0f);
        auto& v = c.inMoments ? moments.v[c.group] : bad.group(c.group);
        v.resize(v.size() + c.delta);
        try {
            model.upload(xfer, bad, &moments);
            ADD_FAILURE() << "group " << c.group;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(kGroupNames[c.group]), std::string::npos) << e.what();
        }
        // The model must still report the eight splats of the first upload, not the six of the
        // refused one.
        EXPECT_EQ(model.count, 8u);
        HostSplats back;
        model.download(xfer, back, nullptr, 8);
        EXPECT_EQ(back.means, in.means) << "nothing was transferred";
    }

    // A capacity whose widest buffer the kernels could not bind.
    const uint64_t range = gpu().info.maxStorageBufferRange;
    ASSERT_GT(range, 0u);
    try {
        model.allocate(gpu(), range / (45 * 4) + 1, false);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("storage-buffer limit"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("fewer splats"), std::string::npos) << e.what();
    }
    EXPECT_EQ(model.capacity, 8u) << "a refused allocation keeps the model";
}

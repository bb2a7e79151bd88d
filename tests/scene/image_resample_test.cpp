/*
 * Checks image resizing, grayscale conversion and lens undistortion on small in-memory images with
 * no files involved. Resizing is tested with one-row grey images whose expected values can be
 * worked out by hand, then with flat and pseudo-random images. Undistortion is tested for exact
 * identity, for black where the source has no pixel, and for parameters that are not finite.
 * Pixels are interleaved RGB bytes, so a row takes three times the width.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scene/image_resample.h"

using namespace vexa::gs;

namespace {

ImageRGB row(std::vector<uint8_t> values) {  // a one-row grey image
    ImageRGB img{int(values.size()), 1, {}};
    for (uint8_t v : values) img.pixels.insert(img.pixels.end(), {v, v, v});
    return img;
}

// Reads one channel per pixel, which is enough because row() writes the same value to all three.
std::vector<int> reds(const ImageRGB& img) {
    std::vector<int> out;
    for (size_t i = 0; i < img.pixels.size(); i += 3) out.push_back(img.pixels[i]);
    return out;
}

ImageRGB noise(int w, int h, unsigned seed) {
    ImageRGB img{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
    // Unsigned overflow wraps, so a given seed yields the same bytes on each run.
    for (auto& p : img.pixels) p = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    return img;
}

}  // namespace

TEST(SceneResample, WeightsShowInTheResult) {
    struct Case {
        const char* what;
        std::vector<uint8_t> in;
        int outWidth;
        std::vector<int> expected;
    };
    // In the 3 to 2 case each output pixel covers 1.5 source pixels, so a whole one weighs 1/1.5
    // and a half one 0.5/1.5: 90/3 = 30 and 90/3 + 180*2/3 = 150.
    const std::vector<Case> cases = {
        // 4 -> 2: halves of 0.5 each.
        {"shrink 4 to 2", {0, 100, 200, 50}, 2, {50, 125}},
        // 3 -> 2: (2/3, 1/3) and (1/3, 2/3).
        {"shrink 3 to 2", {0, 90, 180}, 2, {30, 150}},
        // 2 -> 4: (1,0), (0.75,0.25), (0.25,0.75), (1).
        {"enlarge 2 to 4", {0, 200}, 4, {0, 50, 150, 200}},
        {"enlarge 1 to 3", {77}, 3, {77, 77, 77}},
        // Rounding: 254.5 becomes 255, 0.49 becomes 0.
        {"254.5 rounds up", {254, 255}, 1, {255}},
        {"same size", {1, 2, 3}, 3, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ImageRGB out = resizeImage(row(c.in), c.outWidth, 1);
        EXPECT_EQ(out.width, c.outWidth);
        EXPECT_EQ(out.height, 1);
        EXPECT_EQ(reds(out), c.expected);
    }
    // A uniform image stays uniform after enlargement, edges included.
    const ImageRGB flat{3, 2, std::vector<uint8_t>(18, 123)};
    EXPECT_EQ(resizeImage(flat, 17, 9).pixels, std::vector<uint8_t>(17 * 9 * 3, 123));
    // Width only: the vertical pass is the identity.
    const ImageRGB src = noise(8, 5, 1);
    const ImageRGB wide = resizeImage(src, 4, 5);
    // Rows take 24 bytes in the source and 12 in the result. The first output pixel averages the
    // first two source pixels, and the +1 rounds halves up.
    for (int y = 0; y < 5; ++y) EXPECT_EQ(wide.pixels[y * 12], (src.pixels[y * 24] + src.pixels[y * 24 + 3] + 1) / 2);
    EXPECT_TRUE(resizeImage(src, 0, 3).pixels.empty());
}

TEST(SceneResample, Grayscale) {
    int w = 0, h = 0;
    const std::vector<float> g = grayscaleAtWidth(ImageRGB{1, 1, {10, 20, 30}}, 512, w, h);
    // A source narrower than the requested width is not enlarged.
    EXPECT_EQ(w, 1);
    EXPECT_FLOAT_EQ(g[0], 0.299f * 10 + 0.587f * 20 + 0.114f * 30);
    grayscaleAtWidth(noise(1024, 3, 2), 512, w, h);
    EXPECT_EQ(w, 512);
    // Half of 3 rows is 1.5, which rounds up to 2.
    EXPECT_EQ(h, 2);
    grayscaleAtWidth(noise(2000, 1, 3), 512, w, h);
    // 512/2000 of one row is about 0.26, yet the height stays at least 1.
    EXPECT_EQ(h, 1);
}

TEST(SceneUndistort, ZeroDistortionIsIdentityAndBadInputIsBlack) {
    const ImageRGB src = noise(64, 48, 4);
    EXPECT_EQ(undistortImage(src, 50, 55, 32, 24, 0, 0, 0, 0).pixels, src.pixels);

    // Large positive k1: corners fall outside and stay black; centre is kept.
    const ImageRGB barrel = undistortImage(src, 50, 50, 32, 24, 2.0f, 0, 0, 0);
    // The top-left pixel has r² of about 0.64, so its offset grows by 1 + 2*0.64 = 2.28 and lands
    // near x = -41.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(barrel.pixels[c], 0);
    // Negative k1: every pixel maps inside.
    const ImageRGB pin =
        undistortImage(ImageRGB{64, 48, std::vector<uint8_t>(64 * 48 * 3, 9)}, 50, 50, 32, 24, -0.2f, 0, 0, 0);
    EXPECT_EQ(pin.pixels, std::vector<uint8_t>(64 * 48 * 3, 9));

    // NaN intrinsics or coefficients never index outside the source.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Zero focal lengths make the normalised coordinates non-finite, and inf with -inf sums to
    // NaN.
    for (auto params : {std::array<float, 8>{nan, 50, 32, 24, 0, 0, 0, 0},
                        {50, 50, nan, 24, 0, 0, 0, 0},
                        {50, 50, 32, 24, nan, 0, 0, 0},
                        {0, 0, 32, 24, 0.1f, 0, 0, 0},
                        {50, 50, 32, 24, inf, -inf, 0, 0}}) {
        const ImageRGB out =
            undistortImage(src, params[0], params[1], params[2], params[3], params[4], params[5], params[6], params[7]);
        EXPECT_EQ(out.pixels.size(), src.pixels.size());
    }
    // NaN times zero is still NaN, so even the centre pixel has no valid source position.
    const ImageRGB allNan = undistortImage(src, 50, 50, 32, 24, nan, 0, 0, 0);
    EXPECT_EQ(allNan.pixels, std::vector<uint8_t>(src.pixels.size(), 0));
}

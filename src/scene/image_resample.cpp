/*
 * Resamples interleaved 8-bit RGB pictures on the CPU, in one axis at a time for resizing and
 * through a lens model for undistortion. A resize builds one table of weighted source pixels per
 * axis, runs the columns into a float buffer and then blends the rows of that buffer into bytes.
 * The luma function resizes first when the picture is too wide, and converts the result.
 * Undistortion stands apart and samples the source directly. No state is kept between calls.
 */
#include "scene/image_resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vexa::gs {

namespace {

// One source pixel's part in an output pixel along one axis; the weights of an output pixel add up
// to 1, so flat areas keep their value.
struct ResampleTap {
    int32_t index;
    float weight;
};

// Gives each output position its taps. When shrinking, an output pixel covers `scale` input pixels
// and weighs each by the length covered: 5 to 2 has scale 2.5, so output 0 takes pixels 0, 1 and 2
// with weights 0.4, 0.4 and 0.2.
std::vector<std::vector<ResampleTap>> resampleWeights(int inSize, int outSize) {
    std::vector<std::vector<ResampleTap>> table(static_cast<size_t>(outSize));
    if (outSize == 0) return table;
    const double scale = double(inSize) / double(outSize);
    if (scale >= 1.0) {
        for (int o = 0; o < outSize; ++o) {
            const double x0 = o * scale, x1 = (o + 1) * scale;
            // The cap at inSize keeps a rounding error in x1 from adding a tap beyond the last
            // pixel.
            const int last = std::min(static_cast<int>(std::ceil(x1)), inSize) - 1;
            double sum = 0;
            std::vector<double> overlaps;
            auto& taps = table[o];
            for (int k = static_cast<int>(std::floor(x0)); k <= last; ++k) {
                const double overlap = std::min(double(k + 1), x1) - std::max(double(k), x0);
                if (overlap > 0) {
                    taps.push_back({k, 0.f});
                    overlaps.push_back(overlap);
                    sum += overlap;
                }
            }
            // The weights wait for the full sum, which normalises away rounding in the overlaps.
            for (size_t i = 0; i < taps.size(); ++i) taps[i].weight = float(overlaps[i] / sum);
        }
    } else {
        for (int o = 0; o < outSize; ++o) {
            // Pixel centres are lined up, not corners. From 2 to 4 pixels, output 1 falls at 1.5 *
            // 0.5 - 0.5 = 0.25 and mixes pixels 0 and 1 as 0.75 and 0.25.
            const double m = (o + 0.5) * scale - 0.5;
            int x0 = static_cast<int>(std::floor(m));
            if (x0 < 0) x0 = 0;
            int x1 = std::min(x0 + 1, inSize - 1);
            if (x0 > inSize - 1) x0 = x1 = inSize - 1;
            const double t = m - x0;
            float w0 = float(1 - t), w1 = float(t);
            // Left of the first centre t is negative (output 0 of the same example has m = -0.25),
            // and the edge pixel is repeated instead of extrapolated.
            if (t < 0) w0 = 1, w1 = 0;
            if (t > 1) w0 = 0, w1 = 1;
            if (x1 != x0)
                table[o] = {{x0, w0}, {x1, w1}};
            else
                table[o] = {{x0, 1.f}};
        }
    }
    return table;
}

// Rounds to nearest by adding a half and truncating. The range is checked before the cast, because
// converting an out-of-range float to an integer is undefined.
uint8_t toByte(float s) {
    const float v = s + 0.5f;
    if (v < 0) return 0;
    if (v > 255) return 255;
    return static_cast<uint8_t>(v);
}

}  // namespace

// Expects W * H * 3 bytes in source.pixels, rows packed without padding. An unchanged size returns
// a copy, and a zero target side returns the size with no pixels.
ImageRGB resizeImage(const ImageRGB& source, int width, int height) {
    const int W = source.width, H = source.height;
    if (W == width && H == height) return source;
    const auto horiz = resampleWeights(W, width);
    const auto vert = resampleWeights(H, height);

    ImageRGB out;
    out.width = width;
    out.height = height;
    if (width == 0 || height == 0) return out;

    // Holds H rows of the new width. Keeping floats here means the values are rounded once, after
    // both passes.
    std::vector<float> mid(size_t(H) * width * 3);
    for (int y = 0; y < H; ++y) {
        const uint8_t* row = &source.pixels[size_t(y) * W * 3];
        float* dst = &mid[size_t(y) * width * 3];
        for (int x = 0; x < width; ++x) {
            float r = 0, g = 0, b = 0;
            for (const ResampleTap& tap : horiz[x]) {
                const uint8_t* s = row + size_t(tap.index) * 3;
                r += s[0] * tap.weight;
                g += s[1] * tap.weight;
                b += s[2] * tap.weight;
            }
            dst[x * 3 + 0] = r;
            dst[x * 3 + 1] = g;
            dst[x * 3 + 2] = b;
        }
    }

    out.pixels.assign(size_t(width) * height * 3, 0);
    std::vector<float> acc(size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        if (vert[y].empty()) continue;
        std::fill(acc.begin(), acc.end(), 0.f);
        for (const ResampleTap& tap : vert[y]) {
            const float* src = &mid[size_t(tap.index) * width * 3];
            // Adds whole rows at a time, so memory is read in order instead of down each column.
            for (size_t i = 0; i < acc.size(); ++i) acc[i] += src[i] * tap.weight;
        }
        uint8_t* dst = &out.pixels[size_t(y) * width * 3];
        for (size_t i = 0; i < acc.size(); ++i) dst[i] = toByte(acc[i]);
    }
    return out;
}

// Sets width and height to the size of the returned luma. A 4000 x 3000 image at maxWidth 1600
// becomes 1600 x 1200; a very flat one keeps at least one row.
std::vector<float> grayscaleAtWidth(const ImageRGB& image, int maxWidth, int& width, int& height) {
    const ImageRGB* src = &image;
    ImageRGB shrunk;
    if (maxWidth < image.width) {
        const int h = std::max(1L, std::lround(double(image.height) * maxWidth / image.width));
        shrunk = resizeImage(image, maxWidth, static_cast<int>(h));
        src = &shrunk;
    }
    width = src->width;
    height = src->height;
    std::vector<float> luma(size_t(width) * height);
    for (size_t i = 0; i < luma.size(); ++i) {
        const uint8_t* p = &src->pixels[i * 3];
        luma[i] = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
    }
    return luma;
}

// Walks the output pixels and asks where each lies in the distorted source, so the model needs no
// inversion and no output pixel is left as a hole between samples. The output keeps the source's
// size, focal lengths and principal point.
ImageRGB undistortImage(const ImageRGB& source, float fx, float fy, float cx, float cy, float k1, float k2, float p1,
                        float p2) {
    const int W = source.width, H = source.height;
    ImageRGB out;
    out.width = W;
    out.height = H;
    out.pixels.assign(size_t(W) * H * 3, 0);
    const float maxU = float(W - 1), maxV = float(H - 1);
    for (int i = 0; i < H; ++i) {
        for (int j = 0; j < W; ++j) {
            // The centre of pixel j lies at j + 0.5; this takes it to normalised camera
            // coordinates, in which the distortion coefficients apply.
            const float x = (j + 0.5f - cx) / fx;
            const float y = (i + 0.5f - cy) / fy;
            const float r2 = x * x + y * y;
            // With k1 = -0.1 alone, x = 0.5 and y = 0 give r2 = 0.25 and radial = 0.975, so the
            // sample is taken at xd = 0.4875, nearer the centre.
            const float radial = 1 + k1 * r2 + k2 * r2 * r2;
            const float xd = x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x);
            const float yd = y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y;
            const float u = xd * fx + cx - 0.5f;
            const float v = yd * fy + cy - 0.5f;
            // Written so that NaN lands outside as well.
            if (!(u >= 0 && v >= 0 && u <= maxU && v <= maxV)) continue;
            // Truncation equals floor here, since u and v passed the check as non-negative. At the
            // last column or row the neighbour is clamped to the same pixel, which keeps the reads
            // inside the source.
            const int x0 = static_cast<int>(u), y0 = static_cast<int>(v);
            const int x1 = std::min(x0 + 1, W - 1), y1 = std::min(y0 + 1, H - 1);
            const float ax = u - x0, ay = v - y0;
            const uint8_t* s00 = &source.pixels[(size_t(y0) * W + x0) * 3];
            const uint8_t* s01 = &source.pixels[(size_t(y0) * W + x1) * 3];
            const uint8_t* s10 = &source.pixels[(size_t(y1) * W + x0) * 3];
            const uint8_t* s11 = &source.pixels[(size_t(y1) * W + x1) * 3];
            uint8_t* d = &out.pixels[(size_t(i) * W + j) * 3];
            for (int c = 0; c < 3; ++c) {
                const float value =
                    (s00[c] * (1 - ax) + s01[c] * ax) * (1 - ay) + (s10[c] * (1 - ax) + s11[c] * ax) * ay + 0.5f;
                d[c] = static_cast<uint8_t>(std::clamp(value, 0.f, 255.f));
            }
        }
    }
    return out;
}

}  // namespace vexa::gs

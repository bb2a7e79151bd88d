// Build tool: draws the program's two built-in images (the application mark
// and the home-screen background, a view of the synthetic room) and writes
// them with a C++ source that embeds their bytes.
// Usage: appimages OUT_DIR
#include <stb_image_resize.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "scene.h"

namespace {

using scenegen::Vec3;

// Matches the callback type of the stb writers, which pass the vector back as `context`. An
// encoder may deliver its output in several chunks, so each call appends and the caller must start
// with an empty vector.
void appendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<unsigned char>*>(context);
    out->insert(out->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
}

struct Ellipse {
    float cx, cy, rx, ry, angle;
    uint8_t r, g, b;
};

// The mark: overlapping soft ellipses, like splats, on a transparent square.
std::vector<unsigned char> drawMark(int size) {
    // Centres and radii are fractions of the image side and angles are in radians, so the mark
    // keeps its shape at any `size`. Array order is drawing order.
    const Ellipse shapes[] = {
        {0.38f, 0.42f, 0.30f, 0.17f, 0.6f, 64, 200, 140},
        {0.62f, 0.40f, 0.26f, 0.15f, -0.7f, 90, 150, 255},
        {0.50f, 0.64f, 0.32f, 0.16f, 0.1f, 255, 170, 60},
        {0.50f, 0.50f, 0.12f, 0.10f, 0.0f, 250, 250, 245},
    };
    // Holds colour already multiplied by alpha, starting fully transparent. Working in floats
    // avoids rounding after each of the blends.
    std::vector<float> rgba(static_cast<size_t>(size) * size * 4, 0.0f);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            float* px = &rgba[(static_cast<size_t>(y) * size + x) * 4];
            for (const Ellipse& e : shapes) {
                // The half pixel samples at the pixel's centre, which keeps the picture symmetric
                // about its middle.
                const float u = (x + 0.5f) / size - e.cx, v = (y + 0.5f) / size - e.cy;
                const float c = std::cos(e.angle), s = std::sin(e.angle);
                // Turns the offset into the ellipse's own axes and scales by its radii, so a * a +
                // b * b is 0 at the centre and 1 on the rim.
                const float a = (c * u + s * v) / e.rx, b = (-s * u + c * v) / e.ry;
                // Opacity falls from 1 at the centre to exp(-2.5), about 0.08, at the rim, then is
                // cut to 0 so a shape touches nothing outside its ellipse.
                const float alpha = std::exp(-2.5f * (a * a + b * b)) * (a * a + b * b < 1 ? 1.0f : 0.0f);
                // Front-to-back "over": later shapes lie on top.
                px[0] = e.r / 255.0f * alpha + px[0] * (1 - alpha);
                px[1] = e.g / 255.0f * alpha + px[1] * (1 - alpha);
                px[2] = e.b / 255.0f * alpha + px[2] * (1 - alpha);
                px[3] = alpha + px[3] * (1 - alpha);
            }
        }
    std::vector<unsigned char> pixels(rgba.size());
    for (size_t i = 0; i < rgba.size(); i += 4) {
        // PNG stores colour not multiplied by alpha, so the blend is divided out here: a stored
        // red of 0.5 at alpha 0.5 becomes 255 with alpha 128. Untouched pixels have alpha 0 and
        // take black rather than dividing by zero.
        const float a = rgba[i + 3];
        for (int k = 0; k < 3; ++k)
            pixels[i + k] =
                static_cast<unsigned char>(std::lround(std::clamp(a > 0 ? rgba[i + k] / a : 0.0f, 0.0f, 1.0f) * 255));
        pixels[i + 3] = static_cast<unsigned char>(std::lround(std::clamp(a, 0.0f, 1.0f) * 255));
    }
    return pixels;
}

// The background: the room seen from one corner, dimmed so text stays legible.
std::vector<unsigned char> drawBackground(int width, int height) {
    const scenegen::Scene scene(7, 1.0);
    const Vec3 eye{2.2, 1.3, -2.4};
    // Builds the camera axes. The view must not be vertical, or the cross product with the up
    // vector would have no direction to normalize.
    const Vec3 forward = scenegen::normalize(scene.focus() - eye);
    const Vec3 right = scenegen::normalize(scenegen::cross(forward, {0, 1, 0}));
    // The operand order makes this point downwards, matching rows that count from the top. It
    // needs no normalizing, since both inputs are unit length and perpendicular.
    const Vec3 down = scenegen::cross(forward, right);
    // Focal length in pixels. Half the width over `f` is about 0.71, a horizontal view of roughly
    // 71 degrees; using `f` for both axes keeps pixels square.
    const double f = width * 0.7;
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double u = (x + 0.5 - width / 2.0) / f, v = (y + 0.5 - height / 2.0) / f;
            scenegen::Hit hit;
            // Stays in place when the ray hits nothing.
            Vec3 colour{0.05, 0.05, 0.06};
            if (scene.trace(eye, scenegen::normalize(forward + right * u + down * v), hit)) colour = hit.color;
            unsigned char* px = &pixels[(static_cast<size_t>(y) * width + x) * 3];
            // Blue is dimmed a little less than red and green, giving a cool tint: white comes out
            // as 115, 115, 128.
            px[0] = static_cast<unsigned char>(std::lround(std::clamp(colour.x * 0.45, 0.0, 1.0) * 255));
            px[1] = static_cast<unsigned char>(std::lround(std::clamp(colour.y * 0.45, 0.0, 1.0) * 255));
            px[2] = static_cast<unsigned char>(std::lround(std::clamp(colour.z * 0.5, 0.0, 1.0) * 255));
        }
    return pixels;
}

// Replaces any existing file. A failed open leaves the stream in a failed state, so the one test
// at the end covers opening and writing.
bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Emits the array and a matching constant called `name` plus "Size"; the asset table built in main
// relies on that suffix.
std::string byteArray(const std::string& name, const std::vector<unsigned char>& bytes) {
    std::string text = "const unsigned char " + name + "[] = {";
    // The longest entry, " 255,", takes six bytes with its terminator.
    char buf[8];
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 20 == 0) text += "\n   ";
        std::snprintf(buf, sizeof buf, " %u,", bytes[i]);
        text += buf;
    }
    return text + "\n};\nconst std::size_t " + name + "Size = " + std::to_string(bytes.size()) + ";\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: appimages OUT_DIR\n");
        return 2;
    }
    const std::string dir = argv[1];

    std::vector<unsigned char> png;
    const int markSize = 256;
    const std::vector<unsigned char> mark = drawMark(markSize);
    // The last argument is the row stride in bytes: four channels per pixel with no padding.
    stbi_write_png_to_func(appendBytes, &png, markSize, markSize, 4, mark.data(), markSize * 4);

    // Rendered at a quarter of the size and scaled up: the picture is shown
    // dimmed behind the home screen, where fine detail does not matter.
    const int bgWidth = 2944, bgHeight = 2300, scale = 4;
    // Both sides divide exactly by `scale`, giving 736 by 575 and keeping the proportions.
    const std::vector<unsigned char> small = drawBackground(bgWidth / scale, bgHeight / scale);
    std::vector<unsigned char> background(static_cast<size_t>(bgWidth) * bgHeight * 3);
    // The output buffer must already have its full size. The zero strides mean tightly packed
    // rows.
    stbir_resize_uint8(small.data(), bgWidth / scale, bgHeight / scale, 0, background.data(), bgWidth, bgHeight, 0, 3);
    std::vector<unsigned char> jpg;
    stbi_write_jpg_to_func(appendBytes, &jpg, bgWidth, bgHeight, 3, background.data(), 85);

    // The arrays stay private to the generated source and only the table is visible outside it.
    // The null row marks the table's end, so new entries belong above it.
    std::string source =
        "// Generated at build time: the images built into the program.\n"
        "#include \"app/window/texture.h\"\n\nnamespace vexa {\nnamespace {\n" +
        byteArray("kAppMark", png) + byteArray("kHomeBackground", jpg) +
        "}  // namespace\n\nEmbeddedAsset embeddedAssets[] = {\n"
        "    {\"AppMark.png\", kAppMark, kAppMarkSize},\n"
        "    {\"HomeBackground.jpg\", kHomeBackground, kHomeBackgroundSize},\n"
        "    {nullptr, nullptr, 0},\n};\n\n}  // namespace vexa\n";
    const std::vector<unsigned char> sourceBytes(source.begin(), source.end());
    // The checks run left to right and stop at the first failure: nothing is written if either
    // encoding came out empty, and the source is written only after both images. The directory
    // must already exist, as opening a file does not create it.
    if (png.empty() || jpg.empty() || !writeFile(dir + "/AppMark.png", png) ||
        !writeFile(dir + "/HomeBackground.jpg", jpg) || !writeFile(dir + "/embedded_images.cpp", sourceBytes)) {
        std::fprintf(stderr, "appimages: cannot write the images into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}

// Window sizing and the built-in image table.
#include <gtest/gtest.h>

#include <stb_image.h>

#include <cmath>
#include <cstring>

#include "app/window/texture.h"
#include "app/window/window_rules.h"

namespace vexa {
namespace {

TEST(WindowRules, FirstWindowSizeFitsTheWorkArea) {
    struct Row {
        bool workArea;
        int w, h;
        float sx, sy;
        int wantW, wantH;
    } rows[] = {
        {true, 1920, 1080, 1, 1, 1440, 900},  // 1728 x 972 capped
        {true, 1280, 720, 1, 1, 1152, 648},       {true, 3840, 2160, 2, 2, 1440, 900},
        {true, 1280, 800, 0.5f, 0.5f, 1152, 720},  // scales below 1 are not divided by
        {false, 0, 0, 1, 1, 1440, 900},           {true, 0, 900, 1, 1, 1440, 900},
    };
    for (const Row& row : rows) {
        const WindowSize size = initialWindowSize(row.workArea, row.w, row.h, row.sx, row.sy);
        EXPECT_EQ(size.width, row.wantW) << row.w << "x" << row.h;
        EXPECT_EQ(size.height, row.wantH) << row.w << "x" << row.h;
    }
}

TEST(BuiltInImages, LookupIsExactAndTheImagesDecode) {
    EXPECT_EQ(findEmbeddedAsset("appmark.png"), nullptr);
    EXPECT_EQ(findEmbeddedAsset("AppMark"), nullptr);
    EXPECT_EQ(findEmbeddedAsset(""), nullptr);

    struct Row {
        const char* name;
        int width, height, channels;
    } rows[] = {{"AppMark.png", 256, 256, 4}, {"HomeBackground.jpg", 2944, 2300, 3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const EmbeddedAsset* asset = findEmbeddedAsset(row.name);
        ASSERT_NE(asset, nullptr);
        int w = 0, h = 0, channels = 0;
        ASSERT_TRUE(stbi_info_from_memory(asset->bytes, static_cast<int>(asset->size), &w, &h, &channels));
        EXPECT_EQ(w, row.width);
        EXPECT_EQ(h, row.height);
        EXPECT_EQ(channels, row.channels);
    }
    // The mark is a PNG with transparent corners; the background a JPEG.
    const EmbeddedAsset* mark = findEmbeddedAsset("AppMark.png");
    EXPECT_EQ(std::memcmp(mark->bytes, "\x89PNG", 4), 0);
    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(mark->bytes, static_cast<int>(mark->size), &w, &h, &channels, 4);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels[3], 0);
    EXPECT_GT(pixels[(128 * 256 + 128) * 4 + 3], 200);
    stbi_image_free(pixels);
    const EmbeddedAsset* background = findEmbeddedAsset("HomeBackground.jpg");
    EXPECT_EQ(background->bytes[0], 0xFF);
    EXPECT_EQ(background->bytes[1], 0xD8);
}

}  // namespace
}  // namespace vexa

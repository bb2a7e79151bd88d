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

// The main loop's wait before its next frame. While a run works on a CPU
// device a frame waits 19 times its cost (the interface's 5 % share), at least
// 0.1 s, and frames start no further apart than 0.5 s with their cost, so a
// slow frame (a screen grab, a slow remote display, the run's work it waits
// behind) never hides the run's progress for long.
TEST(WindowRules, TheLoopWaitsItsShareAndNeverLongWhileARunWorks) {
    struct Row {
        const char* name;
        LoopFacts facts;
        double wait;
    } rows[] = {
        {"paced: 10 ms frame", {true, true, 0.0, 0.010}, 0.19},
        {"paced: part of the wait has passed", {true, true, 0.05, 0.010}, 0.14},
        {"paced: a cheap frame waits the shortest interval", {true, true, 0.0, 0.001}, 0.1},
        {"paced: frames start no further apart than 0.5 s with their cost", {true, true, 0.0, 0.3}, 0.2},
        {"paced: a frame slower than that comes at once", {true, true, 0.0, 3.0}, 0.0},
        {"paced: a slow frame long ago", {true, true, 5.0, 3.0}, 0.0},
        {"paced: a frame that settles comes at once", {true, true, 0.0, 0.5, true}, 0.0},
        {"another device follows the display", {true, false, 0.0, 0.5}, 0.0},
        {"idle and still", {}, 2.0},
        {"idle, a notice goes in 0.5 s", {false, false, 0, 0, false, false, 0.5}, 0.51},
        {"idle and lively", {false, false, 0, 0, false, true, 0.5}, 0.05},
        {"idle, settling", {false, false, 0, 0, true, false, 0}, 0.0},
    };
    for (const Row& row : rows) EXPECT_NEAR(loopWaitSeconds(row.facts), row.wait, 1e-6) << row.name;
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

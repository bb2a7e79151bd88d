/*
 * Tests which pixels of a fisheye picture stay visible, first through the per-pixel decision and
 * then through the mask image written to disk. The pixel table takes its focal length from
 * fisheyeIntrinsics. The file test writes masks to one path, loads them back and compares the
 * black share or single pixels, so each write has to replace the one before.
 */
#include "capture/fisheye_mask.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "capture/frame_intrinsics.h"
#include "scene/image_files.h"
#include "support/temp_folder.h"

namespace vexa {
namespace {

using test::TempFolder;

TEST(FisheyeMask, PixelCases) {
    const double focal = fisheyeIntrinsics(100, 190).fx;
    struct Case {
        const char* what;
        int x, y, size;
        double maxRadius, hideBelow;
        bool keeps;
    };
    // Distances run from pixel centres: x = 99 of 100 lies 99.5 - 50 = 49.5 from the middle. At
    // about 30.2 px per radian, y = 90 is 40.5 px down, or 1.34 rad. The limit is an elevation,
    // not an angle from the lens axis, so (90, 60) stays although it is about 80° off axis.
    const Case cases[] = {
        {"centre", 50, 50, 100, 50, 0, true},
        {"corner", 0, 0, 100, 50, 0, false},
        {"just inside the rim", 99, 50, 100, 50, 0, true},  // r = 49.5
        {"outside a smaller circle", 99, 50, 100, 45, 0, false},
        {"odd size: centre pixel with any limit", 50, 50, 101, 50, 1, true},
        {"straight up, limit 30", 50, 5, 100, 50, 30, true},
        {"just below the centre", 50, 55, 100, 50, 30, true},  // about 10° down
        {"far below the centre", 50, 90, 100, 50, 30, false},  // about 77° down
        {"far below, no limit", 50, 90, 100, 50, 0, true},
        {"far below, negative limit", 50, 90, 100, 50, -5, true},
        {"low at the side stays within 30", 90, 60, 100, 50, 30, true},  // about 14° down
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fisheyeMaskKeeps(c.x, c.y, c.size, focal, c.maxRadius, c.hideBelow), c.keeps) << c.what;
    }
}

// Insists on pure black or white in three equal channels, so the first channel is enough to count
// by.
size_t blackPixels(const gs::ImageRGB& image) {
    size_t count = 0;
    for (size_t i = 0; i < image.pixels.size(); i += 3) {
        const uint8_t v = image.pixels[i];
        EXPECT_TRUE(v == 0 || v == 255);
        EXPECT_EQ(image.pixels[i + 1], v);
        EXPECT_EQ(image.pixels[i + 2], v);
        count += v == 0;
    }
    return count;
}

TEST(FisheyeMask, WritesAndRemovesTheFile) {
    TempFolder folder;
    const std::string path = (folder / "masks" / "camera_mask.png").string();
    EXPECT_FALSE(writeFisheyeMask(path, 0, 190, 0, 0));
    EXPECT_FALSE(std::filesystem::exists(path));

    struct Case {
        double hideBelow, margin;
        double blackShare;  // expected share of masked pixels
    };
    // Disc of radius size/2: 1 - π/4; margin 0.95 (or more): radius 5 % of half.
    const Case cases[] = {{0, 0, 1 - 3.14159265 / 4},
                          {0, -0.2, 1 - 3.14159265 / 4},
                          {0, 1.0, 1 - 3.14159265 / 4 * 0.05 * 0.05},
                          {0, 0.95, 1 - 3.14159265 / 4 * 0.05 * 0.05}};
    // Without a margin the corners outside the disc make up 1 - 0.785 = 0.215 of the picture. A
    // margin below 0 counts as 0, and one above 0.95 as 0.95, which leaves a disc of radius 5 px.
    for (const Case& c : cases) {
        ASSERT_TRUE(writeFisheyeMask(path, 200, 190, c.hideBelow, c.margin));
        const std::optional<gs::ImageRGB> mask = gs::loadImageRGB(path, false);
        ASSERT_TRUE(mask);
        EXPECT_EQ(mask->width, 200);
        EXPECT_EQ(mask->height, 200);
        EXPECT_NEAR(blackPixels(*mask) / 40000.0, c.blackShare, 0.01) << c.margin;
    }

    // An angle limit masks a curved band at the bottom of the disc.
    ASSERT_TRUE(writeFisheyeMask(path, 200, 190, 30, 0));
    const gs::ImageRGB mask = *gs::loadImageRGB(path, false);
    auto at = [&](int x, int y) { return mask.pixels[(static_cast<size_t>(y) * 200 + x) * 3]; };
    EXPECT_EQ(at(100, 10), 255);   // above
    EXPECT_EQ(at(100, 190), 0);    // straight down
    EXPECT_EQ(at(100, 100), 255);  // centre
    int firstMaskedCentre = 0, firstMaskedSide = 0;
    // Zero means "not found yet" and keeps the scan going; rows start at 100, so a hit cannot be
    // 0. In the middle column 30° is 0.524 rad, about 32 px below the centre.
    for (int y = 100; y < 200 && !firstMaskedCentre; ++y) firstMaskedCentre = at(100, y) == 0 ? y : 0;
    for (int y = 100; y < 200 && !firstMaskedSide; ++y) firstMaskedSide = at(40, y) == 0 ? y : 0;
    EXPECT_GT(firstMaskedCentre, 100);
    EXPECT_NE(firstMaskedSide, firstMaskedCentre);  // a curve, not a straight cut

    removeFisheyeMask(path);
    EXPECT_FALSE(std::filesystem::exists(path));
    removeFisheyeMask(path);  // absent: ignored
}

}  // namespace
}  // namespace vexa

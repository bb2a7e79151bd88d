/*
 * Checks the blur filter from the bottom up. A variance worked out by hand fixes the sharpness
 * measure, a table of scores fixes the rule that rejects frames, and generated pictures then go
 * through the whole path from file to score to judgement. The last test also covers an unreadable
 * file, progress reports and a run cancelled before it starts.
 */
#include "capture/sharpness_filter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>

#include "scene/image_files.h"
#include "support/temp_folder.h"

namespace vexa {
namespace {

using test::TempFolder;

TEST(SharpnessFilter, LaplacianVarianceByHand) {
    // 4x3 grey image; interior pixels (1,1) and (2,1):
    //   L(1,1) = 4*5 - 1 - 9 - 2 - 3 = 5,  L(2,1) = 4*9 - 5 - 0 - 6 - 7 = 18
    //   mean 11.5, variance ((5-11.5)^2 + (18-11.5)^2) / 2 = 42.25
    const std::vector<float> grey = {0, 2, 6, 0, 1, 5, 9, 0, 0, 3, 7, 0};
    EXPECT_DOUBLE_EQ(SharpnessFilter::laplacianVariance(grey, 4, 3), 42.25);
    // A picture of 3x2 has no interior pixel, so the result is 0 and not a division by zero.
    EXPECT_DOUBLE_EQ(SharpnessFilter::laplacianVariance(std::vector<float>(6, 9.0f), 3, 2), 0.0);
    EXPECT_DOUBLE_EQ(SharpnessFilter::laplacianVariance(std::vector<float>(9, 9.0f), 3, 3), 0.0);
}

std::vector<std::string> names(size_t count) {
    std::vector<std::string> files;
    for (size_t i = 0; i < count; ++i) files.push_back("f" + std::to_string(i));
    return files;
}

TEST(SharpnessFilter, Judgement) {
    struct Case {
        const char* what;
        std::vector<double> scores;
        double threshold, fraction, median;
        std::vector<size_t> rejected;
    };
    // The median is the upper middle of the valid scores: 13 in the first row, so the cut-off is
    // 6.5. In the second, 2.0 * 6 = 12 catches six frames, but 0.4 * 10 allows only the four
    // lowest. In the fifth, 0.3 of all seven files allows two rejections; 0.3 of the three scored
    // ones would allow none.
    const Case cases[] = {
        {"two outliers", {12, 1, 10, 11, 2, 13, 14, 15, 16, 17}, 0.5, 0.4, 13, {1, 4}},
        {"capped to the blurriest", {1, 6, 2, 5, 3, 4, 100, 100, 100, 100}, 2.0, 0.4, 6, {0, 2, 4, 5}},
        {"median zero", {0, 0, 0, 5}, 0.5, 0.4, 0, {}},
        {"score on the cut-off is kept", {5, 10, 10, 10}, 0.5, 0.4, 10, {}},
        {"unscored count for the limit only", {-1, -1, -1, -1, 1, 100, 100}, 0.5, 0.3, 100, {4}},
        {"nothing scored", {-1, -1}, 0.5, 0.4, 0, {}},
        {"empty", {}, 0.5, 0.4, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> files = names(c.scores.size());
        const SharpnessResult result = SharpnessFilter::judge(files, c.scores, c.threshold, c.fraction);
        EXPECT_DOUBLE_EQ(result.medianScore, c.median);
        std::vector<std::string> rejected, kept;
        for (size_t i = 0; i < files.size(); ++i) {
            const bool out = std::find(c.rejected.begin(), c.rejected.end(), i) != c.rejected.end();
            (out ? rejected : kept).push_back(files[i]);
        }
        EXPECT_EQ(result.rejected, rejected);
        EXPECT_EQ(result.kept, kept);
    }
}

// Grey noise with values from 128 - contrast to 127 + contrast: 2 gives 126..129 and 60 gives
// 68..187. Contrast must stay within 128 for the values to fit a byte. The seed makes each picture
// repeatable.
gs::ImageRGB noiseImage(int width, int height, int contrast, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(128 - contrast, 127 + contrast);
    gs::ImageRGB image{width, height, {}};
    for (int i = 0; i < width * height; ++i) {
        const uint8_t v = static_cast<uint8_t>(value(random));
        image.pixels.insert(image.pixels.end(), {v, v, v});
    }
    return image;
}

TEST(SharpnessFilter, ScoresFilesOnWorkers) {
    TempFolder folder;
    std::vector<std::string> files;
    for (int i = 0; i < 10; ++i) {
        // Images 3 and 7 are nearly flat; image 5 cannot be decoded.
        const std::string path = (folder / ("f" + std::to_string(i) + ".png")).string();
        if (i == 5) {
            test::writeFile(path, "not a picture");
        } else {
            ASSERT_TRUE(gs::savePng(path, noiseImage(96, 64, i == 3 || i == 7 ? 2 : 60, i)));
        }
        files.push_back(path);
    }
    // Wider than 512: scored on a shrunk copy, still a valid score.
    const std::string wide = (folder / "wide.png").string();
    ASSERT_TRUE(gs::savePng(wide, noiseImage(1030, 8, 60, 99)));
    EXPECT_GT(SharpnessFilter::score(wide).value_or(-1), 0);
    EXPECT_FALSE(SharpnessFilter::score(files[5]).has_value());

    std::mutex mutex;
    std::vector<int> reports;
    const SharpnessResult result = SharpnessFilter::filter(
        files, 0.55, 0.4,
        [&](int done, int total) {
            // Reports may come from several workers at once and in any order, hence the lock here
            // and the sorting below.
            std::lock_guard<std::mutex> lock(mutex);
            EXPECT_EQ(total, 10);
            reports.push_back(done);
        },
        nullptr);
    EXPECT_EQ(result.rejected, (std::vector<std::string>{files[3], files[7]}));
    // The unreadable picture has no score and is kept: ten files less two flat ones.
    EXPECT_EQ(result.kept.size(), 8u);
    EXPECT_GT(result.medianScore, 0);
    std::sort(reports.begin(), reports.end());
    EXPECT_EQ(reports, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    // A run cancelled from the start must not reject anything, so it returns the files in their
    // given order.
    const std::atomic<bool> cancel{true};
    const SharpnessResult cancelled = SharpnessFilter::filter(files, 0.55, 0.4, nullptr, &cancel);
    EXPECT_TRUE(cancelled.rejected.empty());
    EXPECT_EQ(cancelled.kept, files);
    EXPECT_EQ(cancelled.medianScore, 0);
}

}  // namespace
}  // namespace vexa

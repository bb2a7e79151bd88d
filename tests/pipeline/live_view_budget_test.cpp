// What the live view may cost a training run: the size of its previews and
// the wait that keeps a piece of work to its share of the time.
#include "pipeline/live_view_budget.h"

#include <gtest/gtest.h>

namespace vexa {
namespace {

using namespace std::chrono_literals;

TEST(LiveViewBudget, LargeViewsAreScaledDownWithTheirAspect) {
    const struct {
        const char* name;
        int32_t width, height;
        int64_t maxPixels;
        int32_t outWidth, outHeight;
    } cases[] = {
        {"small enough", 640, 400, 256000, 640, 400},
        {"one pixel over", 641, 400, 256000, 640, 399},
        {"2560 x 1440 window", 1500, 825, 256000, 682, 375},
        {"3840 x 2160 window", 2600, 1500, 256000, 666, 384},
        {"a thin strip", 4000, 10, 256000, 4000, 10},
        {"never below 16", 10000, 100, 1000, 316, 16},
        {"empty", 0, 0, 256000, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gs::Camera view;
        view.width = c.width;
        view.height = c.height;
        view.fx = 1.2f * float(c.width);
        view.fy = 1.3f * float(c.height);
        view.cx = 0.5f * float(c.width);
        view.cy = 0.5f * float(c.height);
        view.t[2] = 3;
        const gs::Camera out = boundedPreview(view, c.maxPixels);
        EXPECT_EQ(out.width, c.outWidth);
        EXPECT_EQ(out.height, c.outHeight);
        if (c.width < 1) continue;
        // The same view: the focal lengths and the centre scale with the image.
        EXPECT_FLOAT_EQ(out.fx / float(out.width), 1.2f);
        EXPECT_FLOAT_EQ(out.fy / float(out.height), 1.3f);
        EXPECT_FLOAT_EQ(out.cx / float(out.width), 0.5f);
        EXPECT_FLOAT_EQ(out.cy / float(out.height), 0.5f);
        EXPECT_EQ(out.t[2], 3.0f);
    }
}

TEST(LiveViewBudget, TheWaitKeepsWorkToItsShare) {
    const auto seconds = [](LiveViewClock::duration d) { return std::chrono::duration<double>(d).count(); };
    EXPECT_EQ(shareWait(0ms, 0.1, 50ms), 50ms);
    EXPECT_EQ(shareWait(5ms, 0.1, 50ms), 50ms);
    // 20 ms of work, then 180 ms of rest: a tenth of the time.
    EXPECT_NEAR(seconds(shareWait(20ms, 0.1, 50ms)), 0.18, 1e-9);
    EXPECT_NEAR(seconds(shareWait(400ms, 0.1, 100ms)), 3.6, 1e-9);
    EXPECT_NEAR(seconds(shareWait(30ms, 0.25, 0ms)), 0.09, 1e-9);
}

}  // namespace
}  // namespace vexa

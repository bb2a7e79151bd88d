// How large the viewport renders while its view moves and once it stops.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "app/workspace/view_motion.h"

namespace vexa {
namespace {

gs::Camera view(int width, int height, float turned) {
    gs::Camera camera;
    camera.width = width;
    camera.height = height;
    camera.fx = camera.fy = 0.8f * float(height);
    camera.cx = width / 2.0f;
    camera.cy = height / 2.0f;
    camera.t[0] = turned;
    return camera;
}

int64_t pixels(const gs::Camera& camera) { return int64_t{camera.width} * camera.height; }

// A 3840 x 2160 view held still, then turned every frame, then still again.
TEST(ViewMotion, SmallFramesWhileTheViewMovesAndTheFullSizeOnceItStops) {
    ViewMotion motion;
    struct Step {
        double time;
        float turned;   // the view's pose
        bool scaled;    // a smaller frame than the view is asked for
        bool sharpDue;  // the full-size frame is still to come
    };
    const std::vector<Step> steps = {
        {0.0, 0, false, false}, {0.5, 0, false, false}, {0.55, 1, true, true},   {0.6, 2, true, true},
        {0.7, 3, true, true},   {0.9, 3, true, true},   {0.96, 3, false, false}, {2.0, 3, false, false},
        {2.05, 4, true, true},  {3.0, 4, false, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.time);
        const gs::Camera full = view(3840, 2160, step.turned);
        const gs::Camera frame = motion.frameFor(full, step.time);
        EXPECT_EQ(pixels(frame) < pixels(full), step.scaled);
        EXPECT_EQ(motion.sharpFrameDue(step.time), step.sharpDue);
        EXPECT_EQ(motion.moving(), step.scaled);
        if (!step.scaled) continue;
        EXPECT_LE(pixels(frame), motion.movingPixels());
        EXPECT_NEAR(float(frame.width) / float(frame.height), 3840.0f / 2160.0f, 0.02f);
        EXPECT_NEAR(frame.fx / float(frame.width), full.fx / float(full.width), 1e-3f);
        EXPECT_FLOAT_EQ(frame.t[0], full.t[0]);
    }
    // A view that shrinks below the moving size is rendered as it is, still
    // as a moving frame (drawn in the last depth order), sorted once it stops.
    EXPECT_EQ(pixels(motion.frameFor(view(320, 200, 9), 4.0)), 320 * 200);
    EXPECT_TRUE(motion.moving());
    EXPECT_TRUE(motion.sharpFrameDue(4.0));
    EXPECT_EQ(pixels(motion.frameFor(view(320, 200, 9), 4.3)), 320 * 200);
    EXPECT_FALSE(motion.moving());
    EXPECT_FALSE(motion.sharpFrameDue(4.3));
}

// Moving frames take as many pixels as the device renders in the frame
// time, changing at most twofold a frame, within their bounds.
TEST(ViewMotion, MovingFramesFollowTheRenderTime) {
    struct Row {
        const char* name;
        std::vector<double> seconds;  // of successive frames of the current moving size
        int64_t expected;
    };
    const std::vector<Row> rows = {
        {"on time", {ViewMotion::kFrameSeconds}, 640 * 400},
        {"twice too slow", {2 * ViewMotion::kFrameSeconds}, 320 * 400},
        {"ten times too slow: halved", {10 * ViewMotion::kFrameSeconds}, 320 * 400},
        {"always too slow: the fewest pixels", std::vector<double>(10, 1.0), ViewMotion::kFewestPixels},
        {"four times too quick: doubled", {ViewMotion::kFrameSeconds / 4}, 1280 * 400},
        {"always quick: the most pixels", std::vector<double>(20, 0.001), ViewMotion::kMostPixels},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ViewMotion motion;
        for (double seconds : row.seconds) motion.rendered(motion.movingPixels(), seconds);
        EXPECT_EQ(motion.movingPixels(), row.expected);
    }
    ViewMotion motion;
    motion.rendered(0, 1.0);
    motion.rendered(1000, 0.0);
    EXPECT_EQ(motion.movingPixels(), 640 * 400) << "frames without a size or a time change nothing";
}

}  // namespace
}  // namespace vexa

// How sharp the viewport renders while its view moves: frames small enough
// for the device to follow the mouse, and the full size once the view has
// held still for a moment.
#pragma once

#include <cstdint>
#include <limits>

#include "gs/host_types.h"

namespace vexa {

class ViewMotion {
public:
    // The view holds still this long before the full size is rendered.
    static constexpr double kSettleSeconds = 0.25;
    // Frames of a moving view aim at this render time: 20 a second.
    static constexpr double kFrameSeconds = 0.05;
    // Frames of a moving view keep at least this many pixels.
    static constexpr int64_t kFewestPixels = 320 * 200;
    static constexpr int64_t kMostPixels = 7680 * 4320;

    // The camera to render for this frame's `view` (at the full size) at
    // `now` seconds: scaled down while the view moves.
    gs::Camera frameFor(const gs::Camera& view, double now);
    // A frame of `pixels` took `seconds` to render: moving frames follow.
    void rendered(int64_t pixels, double seconds);
    // A moving frame was asked for last; the full size is still to come.
    bool sharpFrameDue(double now) const;
    // The frame asked for last is of a moving view: it may be drawn in the
    // depth order of the frame before.
    bool moving() const { return movingFrame; }
    int64_t movingPixels() const { return budget; }

private:
    gs::Camera last;
    bool seen = false;
    double movedAt = -std::numeric_limits<double>::infinity();
    bool movingFrame = false;
    int64_t budget = 640 * 400;
};

}  // namespace vexa

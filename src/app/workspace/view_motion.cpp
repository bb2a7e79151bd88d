#include "app/workspace/view_motion.h"

#include <algorithm>
#include <cstring>

#include "pipeline/live_view_budget.h"

namespace vexa {

gs::Camera ViewMotion::frameFor(const gs::Camera& view, double now) {
    if (seen && std::memcmp(&view, &last, sizeof view) != 0) movedAt = now;
    last = view;
    seen = true;
    movingFrame = now - movedAt < kSettleSeconds;
    return movingFrame && int64_t{view.width} * view.height > budget ? boundedPreview(view, budget) : view;
}

void ViewMotion::rendered(int64_t pixels, double seconds) {
    if (pixels <= 0 || !(seconds > 0)) return;
    // Render time grows with the pixels: as many as fit the frame time,
    // moving at most a factor of two a frame.
    const double fitting = double(pixels) * kFrameSeconds / seconds;
    const double next = std::clamp(fitting, double(budget) / 2, double(budget) * 2);
    budget = std::clamp(static_cast<int64_t>(next), kFewestPixels, kMostPixels);
}

bool ViewMotion::sharpFrameDue(double now) const { return movingFrame && now - movedAt < kSettleSeconds + 1.0; }

}  // namespace vexa

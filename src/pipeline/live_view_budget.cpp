/*
 * Bounds preview cost with stateless arithmetic: a camera shrunk to a pixel budget, and a rest
 * sized from what the work cost.
 */
#include "pipeline/live_view_budget.h"

#include <algorithm>
#include <cmath>

namespace vexa {

gs::Camera boundedPreview(const gs::Camera& view, int64_t maxPixels) {
    const int64_t pixels = int64_t{view.width} * int64_t{view.height};
    if (pixels <= maxPixels || view.width < 1 || view.height < 1) return view;
    const double scale = std::sqrt(double(maxPixels) / double(pixels));
    gs::Camera out = view;
    // Rounding down keeps the product within the budget: 1280x800 against 256000 pixels gives
    // scale 0.5, so 640x400.
    out.width = std::max(16, static_cast<int32_t>(std::floor(view.width * scale)));
    out.height = std::max(16, static_cast<int32_t>(std::floor(view.height * scale)));
    const float sx = float(out.width) / float(view.width);
    const float sy = float(out.height) / float(view.height);
    out.fx *= sx;
    out.cx *= sx;
    out.fy *= sy;
    out.cy *= sy;
    return out;
}

LiveViewClock::duration shareWait(LiveViewClock::duration cost, double share, LiveViewClock::duration shortest) {
    // A cost of 10 ms at share 0.05 rests about 190 ms; `share` must be above zero.
    const auto rest = std::chrono::duration_cast<LiveViewClock::duration>(cost * ((1.0 - share) / share));
    return std::max(rest, shortest);
}

}  // namespace vexa

// What the live view may cost a training run. Its frames are rendered
// between the run's steps on the Engine's thread, and on a CPU device the
// interface that shows them draws on the run's cores too: both are bounded
// in size or rate, whatever the size of the window.
#pragma once

#include <chrono>
#include <cstdint>

#include "gs/host_types.h"

namespace vexa {

using LiveViewClock = std::chrono::steady_clock;

// Largest preview rendered between steps, in pixels; the viewport scales it up.
inline constexpr int64_t kTrainingPreviewPixels = 640 * 400;
// Share of a run's time its previews may take, and the shortest wait between two.
inline constexpr double kPreviewShare = 0.05;
inline constexpr std::chrono::milliseconds kPreviewInterval{50};
// The same for the interface's frames while a run works on a CPU device,
// and the longest wait between the starts of two of them, their cost
// included: the run's progress shows at least every 0.75 s, with room for a
// frame that costs more than the ones before it (it waits behind the run's
// work, or the machine is busy) and for the loop's own work around it.
inline constexpr double kInterfaceShare = 0.05;
inline constexpr std::chrono::milliseconds kInterfaceInterval{100};
inline constexpr std::chrono::milliseconds kLongestInterfaceWait{500};

// `view` scaled down, its aspect kept, to at most `maxPixels` pixels (never
// below 16 each way); unchanged when it is that small already.
gs::Camera boundedPreview(const gs::Camera& view, int64_t maxPixels);

// The wait after work that took `cost` before it comes again, so that it
// takes at most `share` of the time; never shorter than `shortest`.
LiveViewClock::duration shareWait(LiveViewClock::duration cost, double share, LiveViewClock::duration shortest);

}  // namespace vexa

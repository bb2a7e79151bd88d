/*
 * Works out the first window's size and the main loop's wait from the arguments alone; nothing is
 * kept between calls.
 */
#include "app/window/window_rules.h"

#include <algorithm>
#include <chrono>

#include "pipeline/live_view_budget.h"

namespace vexa {

WindowSize initialWindowSize(bool hasWorkArea, int w, int h, float sx, float sy) {
    if (!hasWorkArea || w < 1 || h < 1) return {1440, 900};
    float width = static_cast<float>(w) * 0.9f;
    float height = static_cast<float>(h) * 0.9f;
    // A scale below 1 does not enlarge the window. A 2560 x 1440 area at scale 2 gives 2304 / 2 =
    // 1152 by 1296 / 2 = 648.
    if (!(sx < 1.0f)) width /= sx;
    if (!(sy < 1.0f)) height /= sy;
    return {std::min(static_cast<int>(width), 1440), std::min(static_cast<int>(height), 900)};
}

double loopWaitSeconds(const LoopFacts& facts) {
    if (facts.settling) return 0.0;
    if (facts.working && facts.cpuDevice) {
        const auto cost = std::chrono::duration_cast<LiveViewClock::duration>(
            std::chrono::duration<double>(std::max(facts.frameCost, 0.0)));
        // The next frame is taken to cost what the last did: with it, frames
        // come no further apart than kLongestInterfaceWait.
        const auto wait = std::min<LiveViewClock::duration>(shareWait(cost, kInterfaceShare, kInterfaceInterval),
                                                            kLongestInterfaceWait - cost);
        // Time already passed since the last frame counts towards the wait, and an overdue frame
        // gives 0.
        return std::max(std::chrono::duration<double>(wait).count() - facts.sinceFrame, 0.0);
    }
    if (facts.working) return 0.0;
    if (facts.lively) return 0.05;
    // With 0.5 s of notice left the wait is 0.51 s, so the loop wakes just after it goes.
    return facts.noticeLeft > 0 ? std::min(2.0, facts.noticeLeft + 0.01) : 2.0;
}

}  // namespace vexa

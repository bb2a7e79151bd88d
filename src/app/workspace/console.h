// The console under the viewport: its state between frames and its drawing.
#pragma once

#include <cstdint>
#include <unordered_map>

namespace vexa {

class LogStore;

struct ConsoleState {
    bool visible = true;
    bool follow = true;  // "Follow": keep the newest line in view
    // Wrapped row heights by log sequence, for the wrap width they were measured at.
    std::unordered_map<uint64_t, float> rowHeights;
    float wrapWidth = -1;
    uint64_t lastSequence = 0;
    // The view sat at its bottom at the end of the last frame, its scroll
    // position then, and the height and interface scale it was laid out at.
    bool pinned = true;
    float lastScroll = 0;
    float lastHeight = 0;
    float lastScale = 0;
};

// The header with hide, "Follow" and "Clear", and the program log as timed
// rows, filling the current child window.
void drawConsole(ConsoleState& console, LogStore& log);

}  // namespace vexa

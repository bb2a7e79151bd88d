/*
 * Replays button events one visible change per frame: button() stamps each with the position
 * moved() last stored, next() skips those that match what was shown, and applyMouse() hands the
 * result to Dear ImGui.
 */
#include "app/window/mouse_queue.h"

#include <algorithm>

namespace vexa {

void MouseQueue::moved(float x, float y) {
    last = ImVec2(x, y);
    known = true;
}

void MouseQueue::button(int index, bool down) {
    if (index < 0 || index >= kButtons) return;
    events.push_back(Event{index, down, known, last});
}

MouseQueue::Frame MouseQueue::next(const bool live[kButtons]) {
    Frame frame;
    while (!events.empty()) {
        const Event event = events.front();
        events.pop_front();
        if (shown[event.button] == event.down) continue;  // changes nothing shown
        shown[event.button] = event.down;
        std::copy(shown, shown + kButtons, frame.down);
        frame.placed = event.placed;
        frame.pos = event.pos;
        return frame;
    }
    // With the queue empty, shown is brought level with the real buttons; placed stays false, so
    // applyMouse() leaves the back end's pointer position alone.
    std::copy(live, live + kButtons, shown);
    std::copy(shown, shown + kButtons, frame.down);
    return frame;
}

void applyMouse(const MouseQueue::Frame& frame, ImGuiIO& io) {
    for (int i = 0; i < MouseQueue::kButtons; ++i) io.MouseDown[i] = frame.down[i];
    if (frame.placed) io.MousePos = frame.pos;
}

}  // namespace vexa

// The mouse buttons as the window reported them, handed to the interface one
// change a frame at the place the pointer was when the change happened. The
// platform back end reads the pointer once a frame: at a few frames a second
// a click made and left within one frame was seen where the pointer had gone
// by then, and the button under it never saw its release.
#pragma once

#include <imgui.h>

#include <deque>

namespace vexa {

class MouseQueue {
public:
    static constexpr int kButtons = 5;

    // What one frame sees: every button's state, and where the pointer is
    // taken to be when a queued change was applied.
    struct Frame {
        bool down[kButtons] = {};
        bool placed = false;
        ImVec2 pos;
    };

    // The window's events, in the order they came.
    void moved(float x, float y);
    void button(int button, bool down);

    // The next frame's mouse: the oldest queued change that changes what the
    // interface was shown, at its place; once none is left, `live` (the
    // buttons as they are now).
    Frame next(const bool live[kButtons]);
    // Changes wait: the loop draws the next frame without sleeping.
    bool pending() const { return !events.empty(); }

private:
    struct Event {
        int button;
        bool down;
        bool placed;
        ImVec2 pos;
    };
    std::deque<Event> events;
    bool shown[kButtons] = {};
    bool known = false;  // a position was reported
    ImVec2 last;
};

// Puts a frame's mouse into Dear ImGui's input, after the platform back end's
// own update.
void applyMouse(const MouseQueue::Frame& frame, ImGuiIO& io);

}  // namespace vexa

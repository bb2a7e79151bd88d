// The keys as the window reported them, handed to the interface so that a
// press and its release never fall in the same frame. The platform back end
// sets a key's state as its events come: a tap shorter than a frame was
// released before the interface looked, and a busy program lost it.
#pragma once

#include <imgui.h>

#include <bitset>
#include <deque>

namespace vexa {

class KeyQueue {
public:
    // Key codes of the window system below this are tracked.
    static constexpr int kKeys = 512;

    // What one frame sees: every tracked key's state, the modifiers among them.
    struct Frame {
        std::bitset<kKeys> down;
        bool ctrl = false, shift = false, alt = false, super = false;
    };

    // The window's events, in the order they came.
    void key(int code, bool down);

    // The next frame's keys: the queued changes in order, up to the first
    // one of a key that already changed in this frame, or of a modifier once
    // another key went down in it.
    Frame next();
    // Changes wait: the loop draws the next frame without sleeping.
    bool pending() const { return !events.empty(); }

private:
    struct Event {
        int code;
        bool down;
    };
    std::deque<Event> events;
    std::bitset<kKeys> shown;
};

// Puts a frame's keys into Dear ImGui's input, after the platform back end's
// own update.
void applyKeys(const KeyQueue::Frame& frame, ImGuiIO& io);

}  // namespace vexa

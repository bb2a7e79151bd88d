#include "app/window/key_queue.h"

#include <GLFW/glfw3.h>

#include "app/kit/imgui_compat.h"

namespace vexa {

void KeyQueue::key(int code, bool down) {
    if (code < 0 || code >= kKeys) return;
    events.push_back(Event{code, down});
}

KeyQueue::Frame KeyQueue::next() {
    std::bitset<kKeys> changed;
    while (!events.empty()) {
        const Event event = events.front();
        if (shown[event.code] == event.down) {  // changes nothing shown
            events.pop_front();
            continue;
        }
        if (changed[event.code]) break;  // its next change waits a frame
        events.pop_front();
        shown[event.code] = event.down;
        changed[event.code] = true;
    }
    Frame frame;
    frame.down = shown;
    frame.ctrl = shown[GLFW_KEY_LEFT_CONTROL] || shown[GLFW_KEY_RIGHT_CONTROL];
    frame.shift = shown[GLFW_KEY_LEFT_SHIFT] || shown[GLFW_KEY_RIGHT_SHIFT];
    frame.alt = shown[GLFW_KEY_LEFT_ALT] || shown[GLFW_KEY_RIGHT_ALT];
    frame.super = shown[GLFW_KEY_LEFT_SUPER] || shown[GLFW_KEY_RIGHT_SUPER];
    return frame;
}

void applyKeys(const KeyQueue::Frame& frame, ImGuiIO& io) {
    for (int code = 0; code < KeyQueue::kKeys; ++code) ui::compat::setKeyState(io, code, frame.down[code]);
    io.KeyCtrl = frame.ctrl;
    io.KeyShift = frame.shift;
    io.KeyAlt = frame.alt;
    io.KeySuper = frame.super;
}

}  // namespace vexa

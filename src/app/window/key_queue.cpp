#include "app/window/key_queue.h"

#include <GLFW/glfw3.h>

#include "app/kit/imgui_compat.h"

namespace vexa {

void KeyQueue::key(int code, bool down) {
    if (code < 0 || code >= kKeys) return;
    events.push_back(Event{code, down});
}

namespace {

bool isModifier(int code) {
    switch (code) {
    case GLFW_KEY_LEFT_CONTROL:
    case GLFW_KEY_RIGHT_CONTROL:
    case GLFW_KEY_LEFT_SHIFT:
    case GLFW_KEY_RIGHT_SHIFT:
    case GLFW_KEY_LEFT_ALT:
    case GLFW_KEY_RIGHT_ALT:
    case GLFW_KEY_LEFT_SUPER:
    case GLFW_KEY_RIGHT_SUPER: return true;
    default: return false;
    }
}

}  // namespace

KeyQueue::Frame KeyQueue::next() {
    std::bitset<kKeys> changed;
    bool pressed = false;  // a key other than a modifier went down
    while (!events.empty()) {
        const Event event = events.front();
        if (shown[event.code] == event.down) {  // changes nothing shown
            events.pop_front();
            continue;
        }
        // A key's next change waits a frame, and so does a modifier's once a
        // key was pressed: the press is seen with the modifiers it came with.
        if (changed[event.code] || (pressed && isModifier(event.code))) break;
        events.pop_front();
        shown[event.code] = event.down;
        changed[event.code] = true;
        pressed = pressed || (event.down && !isModifier(event.code));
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

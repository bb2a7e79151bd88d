// The window's key queue: every press is seen for a frame, however short.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <functional>
#include <string>
#include <vector>

#include "app/kit/imgui_compat.h"
#include "app/window/key_queue.h"
#include "imgui_harness.h"

namespace vexa {
namespace {

using ui::compat::Key;

// What one frame is expected to report; a row lists these in the order the frames are taken.
struct Seen {
    bool equal;  // the "=" key as the frame sees it
    bool ctrl;
};

TEST(KeyQueue, EveryChangeReachesAFrameOfItsOwn) {
    struct Row {
        const char* name;
        std::function<void(KeyQueue&)> events;
        std::vector<Seen> frames;
        // Empty by default, so most rows leave it out; the loop tests it before calling.
        std::function<void(KeyQueue&)> afterFirstFrame = {};  // more events
    };
    // The same index is used to feed key() and to read Frame::down.
    const int equal = ui::compat::keyIndex(Key::Equal);
    // Four changes that need only two frames: both presses share one, both releases the next.
    const auto tap = [equal](KeyQueue& q) {
        q.key(GLFW_KEY_LEFT_CONTROL, true);
        q.key(equal, true);
        q.key(equal, false);
        q.key(GLFW_KEY_LEFT_CONTROL, false);
    };
    // Ctrl let go before "=", as xdotool sends a chord.
    const auto chord = [equal](KeyQueue& q) {
        q.key(GLFW_KEY_LEFT_CONTROL, true);
        q.key(equal, true);
        q.key(GLFW_KEY_LEFT_CONTROL, false);
        q.key(equal, false);
    };
    // A second press of "=" has to wait until its release has been shown, so two taps take four
    // frames: down, up, down, up. Merging them would lose a press. KeyQueue::kKeys is the first
    // code past the tracked range.
    const std::vector<Row> rows = {
        {"no events", [](KeyQueue&) {}, {{false, false}}},
        {"a tap within one frame: down for a frame, then up",
         [&](KeyQueue& q) { tap(q); },
         {{true, true}, {false, false}, {false, false}}},
        {"two taps within one frame",
         [&](KeyQueue& q) { tap(q), tap(q); },
         {{true, true}, {false, false}, {true, true}, {false, false}}},
        {"two chords within one frame: each key seen with Ctrl",
         [&](KeyQueue& q) { chord(q), chord(q); },
         {{true, true}, {false, false}, {true, true}, {false, false}}},
        {"Ctrl held a frame, then a chord's key and Ctrl let go: the key is seen with Ctrl",
         [&](KeyQueue& q) { q.key(GLFW_KEY_LEFT_CONTROL, true); },
         {{false, true}, {true, true}, {false, false}},
         [&](KeyQueue& q) { q.key(equal, true), q.key(GLFW_KEY_LEFT_CONTROL, false), q.key(equal, false); }},
        {"Ctrl pressed after the key: the key is seen without it",
         [&](KeyQueue& q) { q.key(equal, true), q.key(GLFW_KEY_LEFT_CONTROL, true); },
         {{true, false}, {true, true}}},
        {"a key held", [&](KeyQueue& q) { q.key(equal, true); }, {{true, false}, {true, false}}},
        {"a release of a key never pressed", [&](KeyQueue& q) { q.key(equal, false); }, {{false, false}}},
        {"codes outside the tracked range",
         [](KeyQueue& q) { q.key(-1, true), q.key(KeyQueue::kKeys, true); },
         {{false, false}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KeyQueue queue;
        row.events(queue);
        for (size_t i = 0; i < row.frames.size(); ++i) {
            const KeyQueue::Frame frame = queue.next();
            EXPECT_EQ(frame.down[equal], row.frames[i].equal) << "frame " << i;
            EXPECT_EQ(frame.ctrl, row.frames[i].ctrl) << "frame " << i;
            // Runs after the checks of frame 0, so these events reach a queue that has already
            // handed out a frame.
            if (i == 0 && row.afterFirstFrame) row.afterFirstFrame(queue);
        }
        // The listed frames must use up all the events; a change left over means the queue took
        // more frames than expected.
        EXPECT_FALSE(queue.pending());
    }
}

// Fifteen quick Ctrl+= taps that all came while one slow frame was drawn:
// the interface sees fifteen presses with Ctrl held.
TEST(KeyQueue, QuickTapsAreAllSeenByTheInterface) {
    test::ImGuiHarness ui(ImVec2(300, 200));
    int steps = 0;
    const auto draw = [&] {
        if (ImGui::GetIO().KeyCtrl && ui::compat::keyPressed(Key::Equal)) ++steps;
    };
    // A frame without keys comes first, so the interface starts with everything released.
    ui.frame(draw);
    KeyQueue queue;
    const int equal = ui::compat::keyIndex(Key::Equal);
    // Even rounds let go of Ctrl first, odd rounds let go of "=" first.
    for (int i = 0; i < 15; ++i) {  // Ctrl let go first or last
        queue.key(GLFW_KEY_LEFT_CONTROL, true);
        queue.key(equal, true);
        queue.key(i % 2 ? equal : GLFW_KEY_LEFT_CONTROL, false);
        queue.key(i % 2 ? GLFW_KEY_LEFT_CONTROL : equal, false);
    }
    // Fifteen taps need 15 * 2 = 30 frames, one down and one up each. The ten spare frames would
    // expose presses counted twice.
    for (int frame = 0; frame < 40; ++frame) {
        // The keys go in before the frame is drawn, because ImGui evaluates its input when a frame
        // begins.
        applyKeys(queue.next(), ImGui::GetIO());
        ui.frame(draw);
    }
    EXPECT_EQ(steps, 15);
}

}  // namespace
}  // namespace vexa

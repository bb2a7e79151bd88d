// The window's mouse queue: one change a frame, at the place it happened.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/kit/widgets.h"
#include "app/window/mouse_queue.h"
#include "imgui_harness.h"

namespace vexa {
namespace {

struct Step {
    bool left;         // the left button as the frame sees it
    bool placed;       // a queued change put the pointer
    ImVec2 pos{0, 0};  // where, when placed
};

TEST(MouseQueue, HandsOutOneChangeAFrameWhereItHappened) {
    struct Row {
        const char* name;
        std::function<void(MouseQueue&)> events;
        bool liveLeft;  // the button now
        std::vector<Step> frames;
    };
    const ImVec2 a(40, 50), b(300, 200);
    const std::vector<Row> rows = {
        {"no events: the button as it is", [](MouseQueue&) {}, true, {{true, false}, {true, false}}},
        {"a click within one frame, the pointer gone by the next",
         [&](MouseQueue& q) {
             q.moved(a.x, a.y);
             q.button(0, true);
             q.button(0, false);
             q.moved(b.x, b.y);
         },
         false,
         {{true, true, a}, {false, true, a}, {false, false}}},
        {"a press held",
         [&](MouseQueue& q) {
             q.moved(a.x, a.y);
             q.button(0, true);
         },
         true,
         {{true, true, a}, {true, false}}},
        {"two clicks within one frame",
         [&](MouseQueue& q) {
             q.moved(a.x, a.y);
             q.button(0, true);
             q.button(0, false);
             q.moved(b.x, b.y);
             q.button(0, true);
             q.button(0, false);
         },
         false,
         {{true, true, a}, {false, true, a}, {true, true, b}, {false, true, b}, {false, false}}},
        {"a release of a press before the window saw it",
         [&](MouseQueue& q) {
             q.moved(a.x, a.y);
             q.button(0, false);
         },
         false,
         {{false, false}}},
        {"a press before any pointer position", [](MouseQueue& q) { q.button(0, true); }, true, {{true, false}}},
        {"buttons the interface does not track", [](MouseQueue& q) { q.button(7, true); }, false, {{false, false}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MouseQueue queue;
        row.events(queue);
        bool live[MouseQueue::kButtons] = {row.liveLeft};
        for (size_t i = 0; i < row.frames.size(); ++i) {
            const MouseQueue::Frame frame = queue.next(live);
            const Step& want = row.frames[i];
            EXPECT_EQ(frame.down[0], want.left) << "frame " << i;
            EXPECT_EQ(frame.placed, want.placed) << "frame " << i;
            if (want.placed) EXPECT_TRUE(frame.pos.x == want.pos.x && frame.pos.y == want.pos.y) << "frame " << i;
        }
        EXPECT_FALSE(queue.pending());
    }
}

// A button clicked and left within one slow frame: the pointer the back end
// reads each frame is already elsewhere, yet the button takes the click.
TEST(MouseQueue, AClickShorterThanAFrameReachesTheButton) {
    test::ImGuiHarness ui(ImVec2(400, 300));
    int clicks = 0;
    const auto draw = [&] {
        ImGui::SetCursorScreenPos(ImVec2(20, 20));
        if (ui::button("Cancel", ui::ButtonDanger, ImVec2(100, 30))) ++clicks;
    };
    ui.frames(2, draw);
    MouseQueue queue;
    queue.moved(60, 35);
    queue.button(0, true);
    queue.button(0, false);
    queue.moved(300, 250);
    const bool live[MouseQueue::kButtons] = {};
    for (int i = 0; i < 3; ++i) {
        ImGui::GetIO().MousePos = ImVec2(300, 250);  // what the back end read
        applyMouse(queue.next(live), ImGui::GetIO());
        ui.frame(draw);
    }
    EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace vexa

// The headless ImGui harness itself: text read-back, item lookup and failed
// ImGui checks turned into test failures.
#include <gtest/gtest.h>

#include "app/kit/ui_theme.h"
#include "imgui_harness.h"

namespace vexa::test {
namespace {

// Feeds the harness ImGui code with a known outcome and compares what it reads back. Each test
// builds its own harness, passes it a draw callback and then asks for texts, rectangles or key
// presses; the lookup and key tests let the callback write into captured locals to compare with.
// The death tests build the harness inside the checked statement, because a failed check ends the
// process.
TEST(ImGuiHarness, ReadsBackTextWithSpacesAndSymbols) {
    ImGuiHarness ui(ImVec2(400, 200));
    ui.frame([] {
        ImGui::TextUnformatted("30° overlap · ~198 images — ok");
        ImGui::PushFont(ui::mono10);
        ImGui::TextUnformatted("RAM: 12 MB");
        ImGui::PopFont();
        ImGui::Button("Left");
        ImGui::SameLine();
        ImGui::Button("Right");
    });
    EXPECT_TRUE(ui.hasText("30° overlap · ~198 images — ok")) << ui.allText();
    const auto ram = ui.findText("RAM: 12 MB");
    ASSERT_TRUE(ram.has_value());
    EXPECT_NEAR(ram->fontSize, ui::mono10->FontSize, 0.01f);
    const auto left = ui.findText("Left"), right = ui.findText("Right");
    ASSERT_TRUE(left && right);
    EXPECT_LT(left->max.x, right->min.x);
    EXPECT_FALSE(ui.hasText("absent"));
}

TEST(ImGuiHarness, FindsItemRectanglesById) {
    ImGuiHarness ui(ImVec2(400, 200));
    ImVec2 okMin, hiddenMin;
    auto draw = [&] {
        ImGui::Button("OK");
        okMin = ImGui::GetItemRectMin();
        ImGui::PushID("row");
        ImGui::InvisibleButton("##hidden", ImVec2(30, 20));
        hiddenMin = ImGui::GetItemRectMin();
        ImGui::PopID();
    };
    // id() needs a window that has been drawn, and it is evaluated before itemRect runs its own
    // frame, hence one plain frame first.
    ui.frame(draw);
    const auto ok = ui.itemRect(ImGuiHarness::hostWindow(), ImGuiHarness::id(ImGuiHarness::hostWindow(), {"OK"}), draw);
    ASSERT_TRUE(ok.has_value());
    EXPECT_FLOAT_EQ(ok->Min.x, okMin.x);
    EXPECT_FLOAT_EQ(ok->Min.y, okMin.y);
    const auto hidden = ui.itemRect(ImGuiHarness::hostWindow(),
                                    ImGuiHarness::id(ImGuiHarness::hostWindow(), {"row", "##hidden"}), draw);
    ASSERT_TRUE(hidden.has_value());
    EXPECT_FLOAT_EQ(hidden->Min.y, hiddenMin.y);
    EXPECT_FLOAT_EQ(hidden->GetWidth(), 30);
    // An id that no item uses gives an empty optional, although the window itself exists.
    EXPECT_FALSE(ui.itemRect(ImGuiHarness::hostWindow(), ImGuiHarness::id(ImGuiHarness::hostWindow(), {"gone"}), draw));
}

TEST(ImGuiHarness, KeysReachTheInterfaceByName) {
    ImGuiHarness ui(ImVec2(200, 200));
    using ui::compat::Key;
    const Key keys[] = {Key::RightArrow, Key::Enter, Key::Space, Key::Equal, Key::W, Key::KeypadAdd};
    for (Key key : keys) {
        // Both counters add up over the frames of pressKey and the two after it, so a press
        // reported twice, or still reported after release, would push pressed past 1.
        int pressed = 0, other = 0;
        auto draw = [&] {
            pressed += ui::compat::keyPressed(key, false);
            other += ui::compat::keyPressed(Key::LeftArrow, false);
        };
        ui.pressKey(key, draw);
        ui.frames(2, draw);
        EXPECT_EQ(pressed, 1) << static_cast<int>(key);
        EXPECT_EQ(other, 0);
    }
}

TEST(ImGuiHarnessDeathTest, FailedImGuiCheckFailsTheTest) {
    // The threadsafe style runs the statement in a newly started copy of the test program instead
    // of a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The colour is pushed but not popped, so the check fails once the callback has returned. The
    // pattern allows line breaks between the message and the case name.
    EXPECT_EXIT(
        {
            ImGuiHarness ui(ImVec2(200, 200));
            setCase("unbalanced colour");
            ui.frame([] { ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32_WHITE); });
        },
        testing::ExitedWithCode(1), "Interface check failed(.|\n)*unbalanced colour");
    EXPECT_EXIT(
        {
            ImGuiHarness ui(ImVec2(200, 200));
            ui.frame([] { ImGui::InvisibleButton("##empty", ImVec2(0, 0)); });
        },
        testing::ExitedWithCode(1), "Interface check failed");
}

}  // namespace
}  // namespace vexa::test

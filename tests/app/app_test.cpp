// A failure in the middle of drawing a frame leaves Dear ImGui able to end
// the frame and draw the next ones.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "app/app.h"
#include "imgui_harness.h"

namespace vexa {
namespace {

TEST(FrameGuard, AFailedDrawIsReportedAndTheStacksAreBalanced) {
    test::ImGuiHarness ui;
    ui.setBare(true);
    std::string reported;
    const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
    auto failingDraw = [] {
        ImGui::Begin("##main");
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
        ImGui::BeginChild("##content", ImVec2(100, 100));
        ImGui::PushID("card");
        ImGui::Text("half drawn");
        throw std::runtime_error("The model file is damaged.");
    };
    // The harness ends the program if Render finds open windows or stacks.
    ui.frame([&] { drawGuarded(failingDraw, [&](const std::string& message) { reported = message; }); });
    EXPECT_EQ(reported, "The model file is damaged.");

    reported.clear();
    ui.frame([&] {
        drawGuarded(
            [] {
                ImGui::Begin("##main");
                ImGui::Text("next frame");
                ImGui::End();
            },
            [&](const std::string& message) { reported = message; });
    });
    EXPECT_TRUE(reported.empty());
    EXPECT_TRUE(ui.hasText("next frame"));
    // The pushed style value was popped by the recovery.
    EXPECT_EQ(ImGui::GetStyle().ItemSpacing.x, spacing.x);
    EXPECT_EQ(ImGui::GetStyle().ItemSpacing.y, spacing.y);
}

}  // namespace
}  // namespace vexa

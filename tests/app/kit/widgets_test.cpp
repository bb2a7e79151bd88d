// The interface kit's widgets drawn headless: every widget over a table of
// states (a failed ImGui check ends the program), and scripted input through
// ImGui's IO that changes a value exactly once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/kit/icons.h"
#include "app/kit/imgui_compat.h"
#include "app/kit/ui_theme.h"
#include "app/kit/widgets.h"
#include "imgui_harness.h"

namespace vexa::ui {
namespace {

struct State {
    float scale;
    CardKind cardKind;
    float fraction;
    int badgeNumber;
    bool pill;
    int choiceIndex;
};

// A text cut to a width: whole when it fits, cut at a character with "…",
// and nothing at all where not even "…" fits.
TEST(KitWidgets, ElideCutsToTheWidth) {
    test::ImGuiHarness ui;
    ui.frame([] {
        const std::string text = "Could not show /tmp/a/ü folder";
        const float whole = ImGui::CalcTextSize(text.c_str()).x;
        const float dots = ImGui::CalcTextSize("…").x;
        EXPECT_EQ(elide(text, whole), text);
        for (const float width : {whole - 1, whole * 0.5f, dots * 2, dots}) {
            const std::string cut = elide(text, width);
            EXPECT_TRUE(cut.ends_with("…")) << width << ": " << cut;
            EXPECT_LE(ImGui::CalcTextSize(cut.c_str()).x, width) << cut;
        }
        EXPECT_EQ(elide(text, dots - 1), "");
        EXPECT_EQ(elide(text, 0), "");
        // Never inside a character of several bytes.
        for (float width = dots; width < whole; width += 1) {
            const std::string cut = elide(text, width);
            const std::string kept = cut.substr(0, cut.size() - std::string("…").size());
            EXPECT_EQ(text.compare(0, kept.size(), kept), 0) << cut;
            EXPECT_TRUE(kept.empty() || (static_cast<unsigned char>(text[kept.size()]) & 0xC0) != 0x80) << cut;
        }
    });
}

// A setting's label and tag in a sidebar card's width: the label wraps at
// its spaces and the tag moves under it rather than either being cut.
TEST(KitWidgets, SettingLabelsWrapRatherThanBeingCut) {
    struct Row {
        const char* name;
        float scale;
        float contentWidth;  // of a training card in a 1280 x 800 window
    };
    for (const Row& row : {Row{"100 % text", 1.0f, 344}, Row{"160 % text", 1.6f, 422}}) {
        SCOPED_TRACE(row.name);
        test::ImGuiHarness ui(ImVec2(row.contentWidth + 2 * 12 * row.scale, 600), row.scale);
        bool resume = false, live = true;
        const auto draw = [&] {
            toggleSetting("Live visualizer", "Renders the scene as it trains.", "(off: faster)", live);
            toggleSetting("Continue from checkpoint", "Carry on from output/checkpoint.vexa.", "step 2,000 · Vanilla",
                          resume);
        };
        ui.frames(3, draw);
        const std::string shown = ui.allText();
        EXPECT_EQ(shown.find("…"), std::string::npos) << shown;
        for (const char* word :
             {"Live", "visualizer", "(off: faster)", "Continue", "checkpoint", "step 2,000 · Vanilla"})
            EXPECT_TRUE(ui.hasText(word)) << word << "\n" << shown;
        for (const std::string& fault : ui.layoutFaults()) ADD_FAILURE() << fault;
    }
}

TEST(KitWidgets, EveryWidgetInEveryState) {
    const State states[] = {
        {1.0f, CardPlain, 0.3f, 1, false, 0},
        {1.0f, CardHighlighted, 1.7f, 123456789, true, -1},
        {2.0f, CardError, -1.0f, -42, false, 7},
        {0.5f, CardKind(7), 0.0f, 0, true, 2},
    };
    for (const State& s : states) {
        test::setCase("widgets at scale " + std::to_string(s.scale));
        test::ImGuiHarness ui(ImVec2(420, 900), s.scale);
        bool toggle = false;
        float slider = 0.5f;
        int choice = s.choiceIndex, stepper = 5;
        const std::vector<std::string> labels = {"One", "Two", "Three"};
        ui.frames(3, [&] {
            for (int style = -1; style <= 6; ++style) {
                button(("B" + std::to_string(style)).c_str(), ButtonStyle(style));
                ImGui::SameLine();
            }
            ImGui::NewLine();
            iconButton("##gear", IconGear, textDim, "Tip", px(13));
            iconLabelButton("Run All", IconPlay, ButtonPrimary);
            spinner(textDim, px(8));
            caption("CAPTION", stageColors::frames);
            note("100% done %s %n %d", orange, true);
            toggleSetting("Switch", "", "tag %s", toggle);
            sliderSetting("Slider", "help", nullptr, slider, 0, 1, 0.05f, [](float v) { return std::to_string(v); });
            choiceSetting("Choice", "help", choice, labels, {"first", "", "third"});
            stepperSetting("Stepper", "help", stepper, 0, 10, 5, [](int v) { return v == 5 ? "five" : ""; });
            beginCard("card", stageColors::train, s.cardKind);
            for (int state = 0; state <= 4; ++state) {
                stepBadge(s.badgeNumber, CardState(state), stageColors::train);
                ImGui::SameLine();
            }
            ImGui::NewLine();
            progressBar(s.fraction, 6);
            beginCard("inner", stageColors::sparse, CardPlain);
            ImGui::TextUnformatted("nested");
            endCard();
            endCard();
            beginOverlay("chip", true, true, s.pill, ImVec2(400, 880));
            ImGui::TextUnformatted("overlay");
            endOverlay();
        });
        EXPECT_TRUE(cardStack.empty());
        EXPECT_TRUE(overlayStack.empty());
        // User text is drawn as it is, never read as a format.
        EXPECT_TRUE(ui.hasText("100% done %s %n %d")) << ui.allText();
        EXPECT_TRUE(ui.hasText("tag %s"));
        EXPECT_TRUE(ui.hasText("nested"));
        if (s.badgeNumber == 123456789) {
            EXPECT_TRUE(ui.hasText("1234567"));
            EXPECT_FALSE(ui.hasText("12345678"));
        }
        EXPECT_EQ(ui.hasText("Three"), s.choiceIndex == 2);  // only the current label shows
    }
}

TEST(KitWidgets, ClicksChangeValuesOnce) {
    test::ImGuiHarness ui(ImVec2(420, 600));
    bool poles = false;
    int frames = 20, choice = 2;
    int toggleChanges = 0, stepperChanges = 0, choiceChanges = 0;
    const std::vector<std::string> labels = {"Exhaustive", "Sequential", "Vocab tree"};
    auto draw = [&] {
        toggleChanges += toggleSetting("Include poles", "", nullptr, poles);
        stepperChanges += stepperSetting("Target frames", "", frames, 20, 2000, 20, nullptr);
        choiceChanges += choiceSetting("Matcher", "", choice, labels, {"a", "b", "c"});
    };
    ui.frames(2, draw);

    // The switch sits at the right end of the row.
    const ImVec2 label = ui.textCenter("Include poles");
    ui.click(ImVec2(420 - px(12) - px(13), label.y), draw);
    EXPECT_TRUE(poles);
    EXPECT_EQ(toggleChanges, 1);

    // "-" is disabled at the minimum; "+" steps.
    ui.click(ui.textCenter("-"), draw);
    EXPECT_EQ(frames, 20);
    EXPECT_EQ(stepperChanges, 0);
    ui.click(ui.textCenter("+"), draw);
    EXPECT_EQ(frames, 40);
    EXPECT_EQ(stepperChanges, 1);

    // The choice button opens its menu under the box, whatever the point
    // clicked; picking an entry changes the index.
    const std::string host = test::ImGuiHarness::hostWindow();
    const auto box = ui.itemRect(host, test::ImGuiHarness::id(host, {"Matcher", "##choice"}), draw);
    ASSERT_TRUE(box.has_value());
    ui.click(ImVec2(box->Max.x - px(20), box->GetCenter().y), draw);
    ASSERT_TRUE(ui.hasText("Sequential")) << ui.allText();
    const ImGuiWindow* menu = ImGui::GetCurrentContext()->NavWindow;
    ASSERT_NE(menu, nullptr);
    EXPECT_NEAR(menu->Pos.x, box->Min.x, 1.0f);
    EXPECT_NEAR(menu->Pos.y, box->Max.y, 2.0f);
    EXPECT_GE(menu->Size.x, box->GetWidth() - 1.0f);
    ui.click(ui.textCenter("Sequential"), draw);
    EXPECT_EQ(choice, 1);
    EXPECT_EQ(choiceChanges, 1);
    EXPECT_FALSE(ui.hasText("Exhaustive"));  // the menu closed
    // Picking the current entry again still reports a change.
    ui.click(ui.textCenter("Sequential"), draw);
    ASSERT_TRUE(ui.findText("Sequential", 1).has_value());
    ui.click(ui.findText("Sequential", 1)->center(), draw);  // the menu's entry, drawn after the button
    EXPECT_EQ(choice, 1);
    EXPECT_EQ(choiceChanges, 2);
}

TEST(KitWidgets, StepperLandsOnItsMaximum) {
    test::ImGuiHarness ui(ImVec2(420, 300));
    int value = 96, changes = 0;
    auto draw = [&] { changes += stepperSetting("Steps", "", value, 0, 100, 5, nullptr); };
    ui.frames(2, draw);
    const ImVec2 plus = ui.textCenter("+");
    ui.click(plus, draw);
    EXPECT_EQ(value, 100);
    ui.click(plus, draw);  // disabled at the maximum
    EXPECT_EQ(value, 100);
    EXPECT_EQ(changes, 1);
}

TEST(KitWidgets, SliderDragChangesInMemoryAndCommitsOnce) {
    test::ImGuiHarness ui(ImVec2(420, 300));
    float value = 0.5f;
    int changedFrames = 0, writes = 0;
    EditCommit commit;
    auto draw = [&] {
        const bool changed = sliderSetting("Threshold", "", nullptr, value, 0.2f, 0.9f, 0.05f,
                                           [](float v) { return std::to_string(static_cast<int>(v * 100)) + "%"; });
        changedFrames += changed;
        writes += commit.update(changed, anyControlHeld());
    };
    ui.frames(2, draw);
    const ImVec2 text = ui.textCenter("50%");
    const float sliderMid = text.x - px(6) - px(40) / 2 - (px(132) - px(46)) / 2;
    ui.drag(ImVec2(sliderMid, text.y), ImVec2(sliderMid + 60, text.y), 6, draw);
    EXPECT_GT(value, 0.5f);
    EXPECT_GT(changedFrames, 1);  // the value follows the drag frame by frame
    EXPECT_EQ(writes, 1);         // and is written once, on release
    const float snapped = value / 0.05f;
    EXPECT_NEAR(snapped, std::round(snapped), 1e-3f);
}

TEST(KitWidgets, HelpBadgeTooltipAfterDelayAndPopupOnClick) {
    test::ImGuiHarness ui(ImVec2(420, 400));
    int index = 0;
    auto draw = [&] { choiceSetting("Model", "The lens model.", index, {"Simple", "RADIAL%s"}, {"One term.", ""}); };
    ui.frames(2, draw);
    EXPECT_FALSE(ui.hasText("The lens model."));
    const ImVec2 badge = ui.textCenter("?");
    ui.hover(badge, 0.05f, draw);
    EXPECT_FALSE(ui.hasText("The lens model."));  // not before the short delay
    ui.hover(badge, 0.3f, draw);
    EXPECT_TRUE(ui.hasText("The lens model.")) << ui.allText();
    EXPECT_TRUE(ui.hasText("One term."));
    ui.click(badge, draw);
    ui.mouseMove(ImVec2(5, 390));
    ui.frames(30, draw);
    EXPECT_TRUE(ui.hasText("The lens model."));  // the popup stays while the mouse is away
}

TEST(KitWidgets, IconButtonTooltipAfterTheNormalDelay) {
    test::ImGuiHarness ui(ImVec2(300, 300));
    int presses = 0;
    auto draw = [&] { presses += iconButton("##prefs", IconGear, textDim, "Preferences: 100% %s", px(13)); };
    ui.frames(2, draw);
    const ImVec2 centre(px(12) + px(3) + px(13) / 2, px(12) + px(3) + px(13) / 2);
    ui.hover(centre, 0.25f, draw);
    EXPECT_FALSE(ui.hasText("Preferences"));
    ui.hover(centre, 0.3f, draw);
    EXPECT_TRUE(ui.hasText("Preferences: 100% %s")) << ui.allText();
    ui.click(centre, draw);
    EXPECT_EQ(presses, 1);
}

// Train gives way to Stop in its place: the second click of a double click
// on Train lands on Stop and does nothing; a moment later Stop works. A
// button that comes up away from the pointer takes a click at once.
TEST(KitWidgets, AButtonComingUpUnderThePointerIgnoresClicksForAMoment) {
    for (const bool underThePointer : {true, false}) {
        SCOPED_TRACE(underThePointer ? "under the pointer" : "away from it");
        test::ImGuiHarness ui(ImVec2(300, 300));
        bool running = false;
        int starts = 0, stops = 0;
        auto draw = [&] {
            ImGui::SetCursorPos(ImVec2(40, 40));
            if (!running) {
                if (settledClick(button("Train", ButtonCompact, ImVec2(80, 30)))) ++starts, running = true;
            } else {
                ImGui::SetCursorPos(ImVec2(underThePointer ? 40 : 160, 40));
                if (settledClick(button("Stop", ButtonDanger, ImVec2(80, 30)))) ++stops;
            }
        };
        ui.frames(2, draw);
        ui.click(ui.textCenter("Train"), draw);
        ASSERT_EQ(starts, 1);
        ui.click(ui.textCenter("Stop"), draw);
        EXPECT_EQ(stops, underThePointer ? 0 : 1);
        ui.hover(ui.textCenter("Stop"), static_cast<float>(kSettleSeconds), draw);
        ui.click(ui.textCenter("Stop"), draw);
        EXPECT_EQ(stops, underThePointer ? 1 : 2);
    }
}

TEST(KitWidgets, BottomRightOverlaySettlesOnItsAnchor) {
    test::ImGuiHarness ui(ImVec2(400, 400));
    const ImVec2 anchor(300, 300);
    auto draw = [&] {
        beginOverlay("badge", true, true, false, anchor);
        ImGui::TextUnformatted("12.3M splats");
        endOverlay();
    };
    ui.frame(draw);
    // The first frame opens at the anchor itself (with ImGui 1.86 it is still
    // being measured then, and shows nothing).
    if (const auto first = ui.findText("12.3M splats")) {
        EXPECT_GE(first->min.x, anchor.x);
        EXPECT_GE(first->min.y, anchor.y);
    }
    ui.frame(draw);
    const auto settled = ui.findText("12.3M splats");
    EXPECT_LE(settled->max.x, anchor.x);
    EXPECT_LE(settled->max.y, anchor.y);
    EXPECT_GT(settled->min.x, anchor.x - 150);
}

// Content that grew shows whole only in the next frame (the child keeps the
// size it had): the frame asks for the next at once; one that kept its size
// asks for nothing.
TEST(KitWidgets, AnOverlayThatGrewAsksForTheNextFrame) {
    test::ImGuiHarness ui(ImVec2(600, 400));
    std::string text = "Scene";
    auto draw = [&] {
        beginOverlay("info", false, false, false, ImVec2(20, 20));
        ImGui::TextUnformatted(text.c_str());
        endOverlay();
    };
    ui.frames(3, draw);
    compat::takeFrameRequest();
    ui.frame(draw);
    EXPECT_FALSE(compat::takeFrameRequest()) << "nothing changed";
    text = "38 / 2,000 iterations";
    ui.frame(draw);
    EXPECT_TRUE(compat::takeFrameRequest()) << "the overlay grew";
    ui.frame(draw);
    EXPECT_FALSE(compat::takeFrameRequest());
    const auto whole = ui.findText("38 / 2,000 iterations");
    ASSERT_TRUE(whole.has_value());
    EXPECT_LE(whole->max.x, overlaySizes["info"].x + 20) << "inside the overlay";
    text = "Scene";
    ui.frame(draw);
    EXPECT_FALSE(compat::takeFrameRequest()) << "a smaller one shows whole already";
}

}  // namespace
}  // namespace vexa::ui

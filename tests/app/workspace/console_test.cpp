// The console and the texts of the sidebar drawn headless, without a GPU:
// rows re-wrap when the width changes, Clear and Follow, and log lines, file
// names and notes shown as they are, never read as formats.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/app.h"
#include "app/kit/imgui_compat.h"
#include "app/kit/ui_theme.h"
#include "imgui_harness.h"
#include "project/project.h"
#include "support/temp_folder.h"

namespace vexa {
namespace {

class WorkspaceConsole : public ::testing::Test {
protected:
    test::TempFolder dir;
    std::unique_ptr<App> app;
    test::ImGuiHarness ui{ImVec2(900, 600)};
    float width = 700;
    std::function<void()> draw = [this] {
        ImGui::BeginChild("##console", ImVec2(width, 300), false, ImGuiWindowFlags_NoScrollbar);
        drawConsole(app->console, app->log());
        ImGui::EndChild();
    };

    void SetUp() override {
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        app = std::make_unique<App>();
    }

    ImGuiWindow* lines() {
        const std::string console = test::ImGuiHarness::childWindow(test::ImGuiHarness::hostWindow(), "##console");
        return ImGui::FindWindowByName(test::ImGuiHarness::childWindow(console, "##lines").c_str());
    }
};

TEST_F(WorkspaceConsole, RowsRewrapWhenTheWidthChanges) {
    const std::string longLine(300, 'x');
    app->log().add(LogLevel::Info, longLine);
    app->log().add(LogLevel::Error, "short");
    ui.frames(2, draw);
    const uint64_t first = app->log().snapshot().front().sequence;
    const float wideHeight = app->console.rowHeights.at(first);
    const float wideWrap = app->console.wrapWidth;

    width = 350;
    ui.frames(2, draw);
    EXPECT_LT(app->console.wrapWidth, wideWrap - 300);
    EXPECT_GT(app->console.rowHeights.at(first), 2 * wideHeight);
    EXPECT_TRUE(ui.hasText("short"));
    EXPECT_EQ(ui.findText("short")->color, ImGui::GetColorU32(ui::red));
}

TEST_F(WorkspaceConsole, TextIsNeverAFormat) {
    const std::string line = "100% done %s %n %d";
    app->log().add(LogLevel::Warning, line);
    ui.frames(2, draw);
    EXPECT_TRUE(ui.hasText(line)) << ui.allText();

    Project project;
    project.path = (dir / "p").string();
    project.inputs = {{(dir / "50% %s clip.mp4").string(), InputKind::Video},
                      {(dir / "%n%n").string(), InputKind::Images}};
    ui.frames(2, [&] { app->workspace.sourcesCard(project); });
    EXPECT_TRUE(ui.hasText("50% %s clip.mp4")) << ui.allText();
    EXPECT_TRUE(ui.hasText("%n%n"));
    EXPECT_TRUE(ui.hasText("2 sources — each is solved as its own camera"));

    app->workspace.viewedScene = (dir / "%s%s.ply").string();
    ui.frames(2, [&] { app->workspace.sidebar(app->workspaceServices()); });
    EXPECT_TRUE(ui.hasText("%s%s.ply")) << ui.allText();
    EXPECT_TRUE(ui.hasText("0 splats · opened for viewing"));
}

TEST_F(WorkspaceConsole, ClearAndFollow) {
    for (int i = 0; i < 60; ++i) app->log().add(LogLevel::Info, "line " + std::to_string(i));
    ui.frames(3, draw);
    ASSERT_NE(lines(), nullptr);
    EXPECT_GT(lines()->ScrollMax.y, 0);
    EXPECT_EQ(lines()->Scroll.y, lines()->ScrollMax.y);  // following the newest line
    EXPECT_TRUE(ui.hasText("line 59"));
    EXPECT_FALSE(ui.hasText("line 0"));  // rows out of view are not drawn

    app->console.follow = false;
    ImGui::SetScrollY(lines(), 0);
    app->log().add(LogLevel::Info, "line 60");
    ui.frames(3, draw);
    EXPECT_EQ(lines()->Scroll.y, 0);
    EXPECT_TRUE(ui.hasText("line 0"));

    app->console.follow = true;
    app->log().add(LogLevel::Info, "line 61");
    ui.frames(3, draw);
    EXPECT_EQ(lines()->Scroll.y, lines()->ScrollMax.y);

    const std::string console = test::ImGuiHarness::childWindow(test::ImGuiHarness::hostWindow(), "##console");
    const auto clear = ui.itemRect(console, test::ImGuiHarness::id(console, {"Clear"}), draw);
    ASSERT_TRUE(clear.has_value());
    ui.click(clear->GetCenter(), draw);
    EXPECT_TRUE(app->log().snapshot().empty());
    EXPECT_FALSE(ui.hasText("line 61"));
}

// Lines that came between two frames (a paced frame during a run may wait
// for many): with "Follow" on, the frame that finds them asks for the next at
// once, which shows the newest.
TEST_F(WorkspaceConsole, NewLinesWhileFollowingAskForTheNextFrame) {
    for (int i = 0; i < 60; ++i) app->log().add(LogLevel::Info, "line " + std::to_string(i));
    ui.frames(3, draw);
    ui::compat::takeFrameRequest();
    ui.frame(draw);
    EXPECT_FALSE(ui::compat::takeFrameRequest()) << "no new line";
    for (int i = 60; i < 85; ++i) app->log().add(LogLevel::Info, "line " + std::to_string(i));
    ui.frame(draw);
    EXPECT_TRUE(ui::compat::takeFrameRequest());
    ui.frame(draw);
    EXPECT_TRUE(ui.hasText("line 84"));
    EXPECT_EQ(lines()->Scroll.y, lines()->ScrollMax.y);

    app->console.follow = false;
    app->log().add(LogLevel::Info, "line 85");
    ui.frame(draw);
    EXPECT_FALSE(ui::compat::takeFrameRequest()) << "not following";
}

// With "Follow" on, the newest line stays in view when the rows re-wrap, the
// console changes height or the text size changes, and a scroll up by the
// user still holds until a new line arrives.
TEST_F(WorkspaceConsole, FollowKeepsTheBottomThroughLayoutChanges) {
    for (int i = 0; i < 80; ++i)
        app->log().add(LogLevel::Info, "line " + std::to_string(i) + " " + std::string(size_t(i % 7) * 20, 'w'));
    float height = 300;
    const auto drawSized = [&] {
        ImGui::BeginChild("##console", ImVec2(width, height), false, ImGuiWindowFlags_NoScrollbar);
        drawConsole(app->console, app->log());
        ImGui::EndChild();
    };
    ui.frames(3, drawSized);
    const auto atBottom = [&](const char* step) {
        ASSERT_NE(lines(), nullptr);
        EXPECT_GT(lines()->ScrollMax.y, 0) << step;
        EXPECT_NEAR(lines()->Scroll.y, lines()->ScrollMax.y, 1.0f) << step;
        EXPECT_TRUE(ui.hasText("line 79")) << step << "\n" << ui.allText();
    };
    atBottom("start");
    width = 380;
    ui.frames(3, drawSized);
    atBottom("narrower");
    width = 700;
    height = 180;
    ui.frames(3, drawSized);
    atBottom("shorter");
    ui.setScale(1.6f);
    ui.frames(3, drawSized);
    atBottom("larger text");
    ui.setScale(1.0f);
    ui.frames(3, drawSized);
    atBottom("smaller text");

    ImGui::SetScrollY(lines(), 0);  // the user reads back
    ui.frames(3, drawSized);
    EXPECT_EQ(lines()->Scroll.y, 0);
    app->log().add(LogLevel::Info, "line 80");
    ui.frames(3, drawSized);
    EXPECT_NEAR(lines()->Scroll.y, lines()->ScrollMax.y, 1.0f);
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

// The layout's clamps and the sidebar splitter, without a project or a GPU.
TEST(WorkspaceLayout, SidebarAndConsoleClamps) {
    test::TempFolder dir;
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    struct Row {
        ImVec2 display;
        float sidebar, console;
        float wantSidebar, wantConsole;  // as offsets: below 0 means avail - |offset|
    };
    const std::vector<Row> rows = {
        {{1400, 900}, 0, 0, 360, 120},         // lower bounds
        {{1400, 900}, 1000, 1000, 520, -260},  // upper bounds: 520, and avail.y - 260
        {{900, 900}, 400, 200, -480, 200},     // narrow: avail.x - 480, below 360
        {{700, 900}, 400, 200, 300, 200},      // narrower: never below the cards' 300
        {{1400, 400}, 400, 200, 400, -260},    // short: avail.y - 260, below 120
        {{1400, 330}, 400, 200, 400, 60},      // shorter: never below the console's 60
    };
    for (const Row& row : rows) {
        App app;
        test::ImGuiHarness ui(row.display);
        ImVec2 avail;
        const auto draw = [&] {
            avail = ImGui::GetContentRegionAvail();
            app.drawWorkspace();
        };
        app.workspace.sidebarWidth = row.sidebar;
        app.workspace.consoleHeight = row.console;
        ui.frames(2, draw);
        EXPECT_EQ(app.workspace.sidebarWidth, row.wantSidebar < 0 ? avail.x + row.wantSidebar : row.wantSidebar)
            << row.display.x << "x" << row.display.y;
        EXPECT_EQ(app.workspace.consoleHeight, row.wantConsole < 0 ? avail.y + row.wantConsole : row.wantConsole)
            << row.display.x << "x" << row.display.y;
    }

    App app;
    test::ImGuiHarness ui(ImVec2(1400, 900));
    const auto draw = [&] { app.drawWorkspace(); };
    ui.frames(2, draw);
    const std::string host = test::ImGuiHarness::hostWindow();
    const auto split = ui.itemRect(host, test::ImGuiHarness::id(host, {"##vsplit"}), draw);
    ASSERT_TRUE(split.has_value());
    ui.drag(split->GetCenter(), ImVec2(split->GetCenter().x + 60, split->GetCenter().y), 4, draw);
    EXPECT_EQ(app.workspace.sidebarWidth, 420);
}

// Text stepped from 100 to 160 % and back, as Preferences does it, and the
// window made small and large again: the limits hold the sidebar and the
// console in meanwhile, and they come back to the places they had.
TEST(WorkspaceLayout, SizesHeldInByTheLimitsComeBack) {
    test::TempFolder dir;
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    App app;
    test::ImGuiHarness ui(ImVec2(1280, 730));
    app.workspace.resetLayout();
    const auto draw = [&] { app.drawWorkspace(); };
    ui.frames(2, draw);
    EXPECT_EQ(app.workspace.sidebarWidth, 400);
    EXPECT_EQ(app.workspace.consoleHeight, 200);
    float scale = 1.0f;
    const auto stepTo = [&](float next) {
        ui.setScale(next);
        app.workspace.rescale(next / scale);
        scale = next;
        ui.frames(2, draw);
    };
    for (int step = 1; step <= 6; ++step) stepTo(1.0f + 0.1f * float(step));
    EXPECT_LT(app.workspace.sidebarWidth, 400 * 1.6f) << "held in by the window";
    for (int step = 5; step >= 0; --step) stepTo(1.0f + 0.1f * float(step));
    EXPECT_NEAR(app.workspace.sidebarWidth, 400, 0.01f);
    EXPECT_NEAR(app.workspace.consoleHeight, 200, 0.01f);

    ImGui::GetIO().DisplaySize = ImVec2(700, 420);
    ui.frames(2, draw);
    EXPECT_LT(app.workspace.sidebarWidth, 400);
    ImGui::GetIO().DisplaySize = ImVec2(1280, 730);
    ui.frames(2, draw);
    EXPECT_NEAR(app.workspace.sidebarWidth, 400, 0.01f);
    EXPECT_NEAR(app.workspace.consoleHeight, 200, 0.01f);
}

// The text size stepped up from 100 to 160 % as Preferences does it: the
// workspace scales the console with the text, and "Follow" keeps the newest
// line in view through every step.
TEST(WorkspaceLayout, FollowHoldsThroughTextSizeSteps) {
    test::TempFolder dir;
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    App app;
    test::ImGuiHarness ui(ImVec2(1280, 730));
    app.workspace.resetLayout();
    for (int i = 0; i < 300; ++i)
        app.log().add(LogLevel::Info, "line " + std::to_string(i) + " " + std::string(size_t(i % 7) * 20, 'w'));
    const auto draw = [&] { app.drawWorkspace(); };
    ui.frames(3, draw);
    const auto lines = [] {
        for (ImGuiWindow* window : GImGui->Windows)
            if (std::string(window->Name).find("/##lines") != std::string::npos) return window;
        return static_cast<ImGuiWindow*>(nullptr);
    };
    for (int step = 1; step <= 6; ++step) {
        const float scale = 1.0f + 0.1f * float(step);
        ui.setScale(scale);
        app.workspace.rescale(scale / (scale - 0.1f));
        ui.frames(3, draw);
        const ImGuiWindow* view = lines();
        ASSERT_NE(view, nullptr);
        EXPECT_NEAR(view->Scroll.y, view->ScrollMax.y, 1.0f) << "text at " << scale;
        EXPECT_TRUE(ui.hasText("line 299")) << "text at " << scale;
    }
}

}  // namespace
}  // namespace vexa

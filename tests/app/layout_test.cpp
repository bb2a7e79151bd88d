// Every screen of the program drawn whole, at the smallest window and at the
// largest text size: nothing overlaps, nothing is cut off by its window, and
// the frame is exactly as tall as the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/kit/ui_theme.h"
#include "gpu_app.h"
#include "imgui_harness.h"
#include "pipeline/pipeline.h"
#include "project/project.h"
#include "project/project_layout.h"
#include "support/temp_folder.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

struct Size {
    const char* name;
    ImVec2 display;
    float scale;
};

const Size kSizes[] = {
    {"smallest window", ImVec2(640, 400), 1.0f},
    {"a small window", ImVec2(700, 450), 1.0f},
    {"largest text", ImVec2(1280, 800), 2.5f},
    {"160 % text", ImVec2(1280, 800), 1.6f},
};

class ScreenLayout : public ::testing::Test {
protected:
    test::TempFolder dir;
    std::unique_ptr<App> app;

    void SetUp() override {
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        app = std::make_unique<App>();
        test::startEngines(*app);
    }
    void TearDown() override {
        test::stopEngines(*app);
        app.reset();
    }

    // A project with a source of each kind that adds rows to the frame
    // settings (a 360° video, a dual-fisheye clip) and a scene file, so that
    // every card shows all it can.
    void openProject() {
        const std::string photos = std::string(VEXA_LAYOUT_CAPTURE) + "/images";
        Project p = Project::create(
            {{photos, InputKind::Video360}, {photos, InputKind::DualFisheye}, {photos, InputKind::Images}},
            dir / "projects", photos);
        p.save();
        fs::create_directories(fs::path(plyPath(p.path)).parent_path());
        std::ofstream(plyPath(p.path)) << "ply\n";
        // The figures of a finished run in the training and output cards.
        std::ofstream(trainingLogPath(p.path)) << "==== 2024-03-05 09:07:03  photos\n"
                                                  "result      Done\n"
                                                  "steps       30000 of 30000\n"
                                                  "splats      1234567 (budget 1500000)\n"
                                                  "duration    3605 s (120.16 ms/step)\n"
                                                  "held-out    PSNR 27.41 dB, SSIM 0.8123, L1 0.03 over 12 views\n"
                                                  "scene       "
                                               << plyPath(p.path) << "\n\n";
        app->pipeline->open(p);
        app->ingestDrawerOpen = app->sparseDrawerOpen = app->trainingDrawerOpen = true;
        for (int i = 0; i < 40; ++i) app->log.add(LogLevel::Info, "Extracted frame " + std::to_string(i));
    }

    void openBatch() {
        const std::string photos = std::string(VEXA_LAYOUT_CAPTURE) + "/images";
        app->batch.addCaptures({photos, photos}, "");
        app->batch.selected = 0;
        app->showBatchWindow = true;
    }

    // Scrolls every window that scrolls down by most of its height; false
    // when all of them were at their end already.
    static bool scrollOnePage() {
        bool moved = false;
        for (ImGuiWindow* window : GImGui->Windows) {
            if (!window->WasActive || !window->ScrollbarY || window->Scroll.y >= window->ScrollMax.y) continue;
            ImGui::SetScrollY(window,
                              std::min(window->Scroll.y + window->InnerRect.GetHeight() * 0.8f, window->ScrollMax.y));
            moved = true;
        }
        return moved;
    }

    // Draws the whole frame at each size and reports what is out of place;
    // `shown` is a text the screen draws.
    void expectSound(const char* screen, const char* shown, const std::function<void()>& setUp) {
        for (const Size& size : kSizes) {
            test::setCase(std::string(screen) + " at " + size.name);
            test::ImGuiHarness ui(size.display, size.scale);
            ui.setBare(true);
            app->sidebarWidth = ui::px(400);
            app->consoleHeight = ui::px(200);
            setUp();
            const auto draw = [this] { app->drawFrame(); };
            ui.frames(4, draw);
            ASSERT_TRUE(ui.hasText(shown)) << screen << " at " << size.name << "\n" << ui.allText();
            std::string faults;
            // Checked at every scroll position, so that rows below the fold count too.
            for (int page = 0; page < 40 && faults.empty(); ++page) {
                for (const std::string& fault : ui.layoutFaults()) faults += "  " + fault + "\n";
                if (!scrollOnePage()) break;
                ui.frames(2, draw);
            }
            EXPECT_TRUE(faults.empty()) << screen << " at " << size.name << ":\n" << faults;
            const ImGuiWindow* main = ImGui::FindWindowByName("##main");
            ASSERT_NE(main, nullptr);
            EXPECT_NEAR(main->ContentSize.y, size.display.y, 1.0f) << screen << " at " << size.name;
        }
    }
};

TEST_F(ScreenLayout, HomeScreen) {
    expectSound("home screen", "Create a Gaussian Splat", [] {});
}

TEST_F(ScreenLayout, WorkspaceWithEveryCardOpen) {
    openProject();
    expectSound("workspace", "Prepare frames", [] {});
}

TEST_F(ScreenLayout, Preferences) {
    openProject();
    expectSound("Preferences", "Preferences", [this] { app->showPreferences = true; });
}

TEST_F(ScreenLayout, BatchWindow) {
    openBatch();
    expectSound("batch window", "Each capture becomes its own project", [] {});
}

}  // namespace
}  // namespace vexa

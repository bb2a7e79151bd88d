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
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/kit/ui_theme.h"
#include "fake_tools.h"
#include "gpu_app.h"
#include "imgui_harness.h"
#include "pipeline/engine.h"
#include "pipeline/pipeline.h"
#include "project/project.h"
#include "project/project_layout.h"
#include "scene/ply.h"
#include "support/temp_folder.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

struct Size {
    const char* name;
    ImVec2 display;
    float scale;
};

const std::vector<Size> kSizes = {
    {"smallest window", ImVec2(640, 400), 1.0f},
    {"a small window", ImVec2(700, 450), 1.0f},
    {"largest text", ImVec2(1280, 800), 2.5f},
    {"160 % text", ImVec2(1280, 800), 1.6f},
};
// The workspace holds in the smallest window with larger text too.
const std::vector<Size> kWorkspaceSizes = [] {
    std::vector<Size> sizes = kSizes;
    sizes.push_back({"smallest window, 150 % text", ImVec2(640, 400), 1.5f});
    sizes.push_back({"smallest window, largest text", ImVec2(640, 400), 2.5f});
    return sizes;
}();
// The stage titles' words, which wrap at spaces but never break.
const std::vector<std::string> kTitleWords = {"Prepare", "frames", "Sparse", "reconstruction", "Train", "Gaussians"};
// Values of the training card's choice boxes, never cut short.
const std::vector<std::string> kChoiceValues = {"Vanilla", "7000"};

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
        app->pipeline()->open(p);
        app->workspace.ingestDrawerOpen = app->workspace.sparseDrawerOpen = app->workspace.trainingDrawerOpen = true;
        for (int i = 0; i < 40; ++i) app->log().add(LogLevel::Info, "Extracted frame " + std::to_string(i));
    }

    // A project on the capture's reconstruction with a small scene file: the
    // viewport shows the scene, its details and the Sparse | Splat chips.
    void openSceneProject() {
        Project p = Project::createForDataset(VEXA_LAYOUT_CAPTURE, dir / "projects");
        p.save();
        gs::HostSplats splats;
        splats.count = 64;
        for (uint64_t i = 0; i < splats.count; ++i) {
            splats.means.insert(splats.means.end(),
                                {float(i % 4) * 0.1f, float(i / 16) * 0.1f, float(i / 4 % 4) * 0.1f});
            splats.scales.insert(splats.scales.end(), {-3, -3, -3});
            splats.quats.insert(splats.quats.end(), {1, 0, 0, 0});
            splats.opacity.push_back(1);
            splats.shDc.insert(splats.shDc.end(), {0.5f, 0.2f, 0.1f});
        }
        splats.shRest.assign(splats.count * 45, 0);
        fs::create_directories(fs::path(plyPath(p.path)).parent_path());
        gs::writePly(plyPath(p.path), splats, "");
        app->pipeline()->open(p);
    }
    bool sceneShown() const {
        return app->engine()->sceneInfo().kind == SceneKind::SplatFile && app->workspace.sparseImageCount > 0 &&
               !app->engine()->loadingScene.load();
    }

    void openBatch() {
        const std::string photos = std::string(VEXA_LAYOUT_CAPTURE) + "/images";
        app->batch().addCaptures({photos, photos}, "");
        app->batch().selected = 0;
        app->dialogs.showBatchWindow = true;
    }

    // The word is drawn whole, or cut short with "…" where not even it fits
    // the width; never broken over lines.
    static bool wholeOrCut(const test::ImGuiHarness& ui, const std::string& word) {
        for (size_t kept = word.size(); kept >= 1; --kept)
            if (ui.hasText(kept == word.size() ? word : word.substr(0, kept) + "…")) return true;
        return false;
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
    // `shown` is a text the screen draws, once `ready` holds, and each of
    // `wholeWords` is drawn whole at some scroll position (or cut short with
    // "…" where not even it fits), and each of `values` drawn whole.
    void expectSound(const char* screen, const char* shown, const std::function<void()>& setUp,
                     const std::function<bool()>& ready = {}, const std::vector<Size>& sizes = kSizes,
                     const std::vector<std::string>& wholeWords = {}, const std::vector<std::string>& values = {}) {
        for (const Size& size : sizes) {
            test::setCase(std::string(screen) + " at " + size.name);
            test::ImGuiHarness ui(size.display, size.scale);
            ui.setBare(true);
            app->workspace.sidebarWidth = ui::px(400);
            app->workspace.consoleHeight = ui::px(200);
            setUp();
            const auto draw = [this] { app->drawFrame(); };
            for (int wait = 0; ready && !ready() && wait < 6000; ++wait) {
                ui.frame(draw);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ui.frames(4, draw);
            ASSERT_TRUE(ui.hasText(shown)) << screen << " at " << size.name << "\n" << ui.allText();
            std::string faults;
            std::vector<std::string> missing = wholeWords;
            std::vector<std::string> cutValues = values;
            // Checked at every scroll position, so that rows below the fold count too.
            for (int page = 0; page < 40 && faults.empty(); ++page) {
                for (const std::string& fault : ui.layoutFaults()) faults += "  " + fault + "\n";
                std::erase_if(missing, [&](const std::string& word) { return wholeOrCut(ui, word); });
                std::erase_if(cutValues, [&](const std::string& value) { return ui.hasText(value); });
                if (!scrollOnePage()) break;
                ui.frames(2, draw);
            }
            EXPECT_TRUE(faults.empty()) << screen << " at " << size.name << ":\n" << faults;
            for (const std::string& word : missing)
                ADD_FAILURE() << screen << " at " << size.name << ": \"" << word << "\" is broken over lines";
            for (const std::string& value : cutValues)
                ADD_FAILURE() << screen << " at " << size.name << ": \"" << value << "\" is not shown whole";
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
    expectSound(
        "workspace", "Run All", [] {}, {}, kWorkspaceSizes, kTitleWords);
}

// The training card's choice boxes show their values whole, also where the
// text is at its largest in the smallest window.
TEST_F(ScreenLayout, ChoiceValuesShowWholeInTheTrainingCard) {
    openProject();
    app->workspace.ingestDrawerOpen = app->workspace.sparseDrawerOpen = false;
    expectSound(
        "training settings", "Run All", [] {}, {}, kWorkspaceSizes, {}, kChoiceValues);
}

// A failed "Show in folder" puts a long report in the status bar, beside
// the memory figures, the version and the two buttons.
TEST_F(ScreenLayout, WorkspaceWithALongStatusMessage) {
    openProject();
    test::FakeTools tools;
    tools.answer("xdg-open", "", 3);
    const fs::path folder = dir / "a folder whose name is long enough to fill the status bar";
    fs::create_directories(folder);
    expectSound("long status message", "Could not show", [&] {
        app->reveal(folder);
        for (int wait = 0; wait < 1000 && app->statusText().find("Could not show") == std::string::npos; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            app->collectReports();
        }
    });
}

// The viewport's overlays keep apart: the scene's details with their close
// button, and the Sparse | Splat chips.
TEST_F(ScreenLayout, WorkspaceShowingASceneAndItsModel) {
    openSceneProject();
    expectSound(
        "scene and its model", "Home", [] {}, [this] { return sceneShown(); }, kWorkspaceSizes);
}

// In the smallest window with larger text the viewport is too small for all
// its overlays: those that would not fit give way, and the rest leave at
// least half of the viewport open.
TEST_F(ScreenLayout, ViewportOverlaysInTheSmallestWindowWithLargerText) {
    openSceneProject();
    for (const float scale : {1.5f, 1.6f, 2.5f}) {
        SCOPED_TRACE(scale);
        test::ImGuiHarness ui(ImVec2(640, 400), scale);
        ui.setBare(true);
        app->workspace.resetLayout();
        const auto draw = [this] { app->drawFrame(); };
        for (int wait = 0; !sceneShown() && wait < 6000; ++wait) {
            ui.frame(draw);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ui.frames(4, draw);
        const ImGuiWindow* viewport = nullptr;
        for (const ImGuiWindow* window : GImGui->Windows) {
            const std::string name = window->Name;
            const size_t at = name.find("/##viewport_");
            if (window->WasActive && at != std::string::npos && name.find('/', at + 1) == std::string::npos)
                viewport = window;
        }
        ASSERT_NE(viewport, nullptr);
        float covered = 0;
        std::string overlays;
        for (const ImGuiWindow* window : GImGui->Windows)
            if (window->WasActive && window->ParentWindow == viewport) {
                covered += window->Rect().GetArea();
                overlays += std::string(" ") + window->Name;
            }
        EXPECT_LE(covered, 0.5f * viewport->Rect().GetArea()) << overlays;
        for (const std::string& fault : ui.layoutFaults())
            EXPECT_EQ(fault.find("##viewport"), std::string::npos) << fault;
    }
}

TEST_F(ScreenLayout, Preferences) {
    openProject();
    expectSound("Preferences", "Preferences", [this] { app->dialogs.showPreferences = true; });
}

TEST_F(ScreenLayout, BatchWindow) {
    openBatch();
    expectSound("batch window", "Each capture becomes its own project", [] {});
}

}  // namespace
}  // namespace vexa

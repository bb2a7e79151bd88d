// An App drawn headless: its preferences in a scratch folder, no window, no
// GPU, no Pipeline unless a test adds one.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/app.h"
#include "imgui_harness.h"
#include "support/batch_queue_probe.h"
#include "support/temp_folder.h"

namespace vexa::test {

// Disabled widgets draw their text faded.
inline bool faded(const ImGuiHarness& ui, const std::string& text) {
    const auto run = ui.findText(text);
    EXPECT_TRUE(run.has_value()) << text << "\n" << ui.allText();
    return run && ((run->color >> IM_COL32_A_SHIFT) & 0xff) < 250;
}

class ScreensTest : public ::testing::Test {
protected:
    ScreensTest() {
        setenv("XDG_CONFIG_HOME", (config / "config").c_str(), 1);
        app = std::make_unique<App>();
    }
    ~ScreensTest() override {
        if (!BatchQueueProbe::hasWorker(app->batch()))
            BatchQueueProbe::setRunning(app->batch(), false);  // set by a test, no worker
        app.reset();
    }

    // The frame's modal windows alone, or after a screen.
    ImGuiHarness::Draw dialogs() {
        return [this] { app->drawDialogs(); };
    }
    ImGuiHarness::Draw home() {
        return [this] {
            app->topBar();
            app->homeScreen();
            app->drawDialogs();
        };
    }

    // Types into the text field that has the keyboard focus.
    void type(const std::string& text, const ImGuiHarness::Draw& draw) {
        ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
        ui.frame(draw);
    }

    TempFolder config;
    std::unique_ptr<App> app;
    ImGuiHarness ui{ImVec2(1280, 800)};
};

}  // namespace vexa::test

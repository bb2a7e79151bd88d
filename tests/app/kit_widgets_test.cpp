// The interface kit's widgets, drawn headless.
#include <gtest/gtest.h>

#include "app/widgets.h"
#include "imgui_harness.h"

namespace vexa::ui {
namespace {

TEST(KitWidgets, Smoke) {
    test::ImGuiHarness ui;
    bool on = false;
    ui.frames(2, [&] { toggleSetting("Include poles", "help", nullptr, on); });
    EXPECT_TRUE(ui.hasText("Include poles")) << ui.allText();
}

}  // namespace
}  // namespace vexa::ui

// The three settings panels drawn headless over a table of settings and
// inputs, and edited through ImGui's IO.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/kit/ingest_panel.h"
#include "app/kit/sparse_panel.h"
#include "app/kit/training_panel.h"
#include "app/kit/ui_theme.h"
#include "imgui_harness.h"

namespace vexa::ui {
namespace {

// Draws the ingest, sparse and training panels and checks both the texts they show and the
// settings they write. The table-driven tests build a new harness for each case, draw without
// input and expect no reported change. The other tests send clicks and drags through a draw lambda
// that adds up the panels' return values, so one edit reported in two frames would count as 2. The
// settings belong to the test and the panels edit them in place.
constexpr uint64_t GiB = uint64_t(1) << 30;
const ImVec2 kDisplay(480, 1600);

// The middle of the slider on the row labelled `label` (the n-th such row).
ImVec2 sliderCentre(const test::ImGuiHarness& ui, const std::string& label, int nth = 0) {
    const auto row = ui.findText(label, nth);
    // A missing row records a failure without stopping, so the return below still handles an empty
    // row and falls back to y = 0.
    EXPECT_TRUE(row.has_value()) << label;
    const float right = kDisplay.x - px(12);
    // Mirrors the row layout: the control column takes 55 % of the content width, at most px(132),
    // and px(46) of it is left for the value text. At scale 1 the content is 456 wide and 0.55 of
    // that is 250.8, so the column is 132 and the centre x is 468 - 132 + 43 = 379. If the
    // widget's layout changes, this must change with it.
    const float column = std::min(0.55f * (kDisplay.x - 2 * px(12)), px(132));
    return ImVec2(right - column + (column - px(46)) / 2, row ? row->center().y : 0);
}

// The flags describe the inputs and reach the panel as arguments, apart from the settings.
struct IngestCase {
    const char* name;
    bool sampling, is360, isFisheye;
    std::vector<std::string> shown, hidden;
};

TEST(KitPanels, IngestSectionsFollowTheInputs) {
    const IngestCase cases[] = {
        {"image folders", false, false, false, {"IMAGES", "Max dimension"}, {"SAMPLING", "BLUR", "FISHEYE", "360"}},
        {"video", true, false, false, {"SAMPLING", "Target frames", "BLUR REJECTION", "Threshold"}, {"FISHEYE", "360"}},
        {"360", true, true, false, {"360° RE-PROJECTION", "Views per frame", "30° overlap"}, {"FISHEYE"}},
        {"fisheye", true, false, true, {"FISHEYE LENS", "OBSTRUCTIONS", "Crop edges", "190°", "splat only"}, {"360"}},
    };
    for (const IngestCase& c : cases) {
        test::setCase(std::string("ingest panel, ") + c.name);
        test::ImGuiHarness ui(kDisplay);
        IngestSettings settings;
        // The fisheye case expects "190°", so the value is set here rather than left to the
        // default.
        settings.fisheyeFieldOfView = 190.0;
        bool changed = false;
        // Or-ing over all frames catches a panel that reports a change in any one of them, not
        // just the last.
        ui.frames(3, [&] { changed |= ingestSettingsPanel(settings, c.sampling, c.is360, c.isFisheye); });
        EXPECT_FALSE(changed) << c.name;
        for (const std::string& text : c.shown) EXPECT_TRUE(ui.hasText(text)) << c.name << ": " << text;
        for (const std::string& text : c.hidden) EXPECT_FALSE(ui.hasText(text)) << c.name << ": " << text;
    }
}

TEST(KitPanels, SparseAndTrainingOverStates) {
    struct Case {
        Matcher matcher;
        bool known;
        std::string model;
        gs::Technique technique;
        uint64_t budget, gpu;
        std::vector<std::string> shown, hidden;
    };
    // Budget 0 reads "Unlimited" for Vanilla but "Auto" for MCMC. 10000000 splats need about 12.2
    // GB, more than the 8 GiB given, hence "too large". The value 5 lies outside what the rows
    // name: as a matcher it must still draw, and as a technique it shows as MCMC. The model
    // "RADIAL%s%n" must appear unaltered, which fails if it is ever used as a format string.
    const Case cases[] = {
        {Matcher::Sequential,
         false,
         "OPENCV",
         gs::Technique::Vanilla,
         0,
         8 * GiB,
         {"Overlap", "Compares neighbours in capture order.", "OpenCV", "Unlimited"},
         {"Vocab-tree matching runs", "Using exact pinhole", "splats need about"}},
        {Matcher::VocabTree,
         true,
         "OPENCV",
         gs::Technique::MCMC,
         10000000,
         8 * GiB,
         {"Needs a vocabulary tree file", "Vocab-tree matching runs", "Using exact pinhole", "Single camera",
          "10M — too large", "10M splats need about 12.2 GB"},
         {"Overlap", "Model"}},
        {static_cast<Matcher>(5),
         false,
         "RADIAL%s%n",
         gs::Technique::MCMC,
         0,
         1 * GiB,
         {"RADIAL%s%n", "Auto", "500K splats need about 1.0 GB"},
         {"Overlap"}},
        {Matcher::Exhaustive,
         false,
         "PINHOLE",
         static_cast<gs::Technique>(5),
         123456,
         0,
         {"123K", "MCMC", "Pinhole"},
         {"Vanilla"}},
    };
    const std::vector<InputSource> inputs = {{"a.mp4", InputKind::Video}, {"photos", InputKind::Images}};
    for (const Case& c : cases) {
        test::setCase("sparse and training panels, model " + c.model);
        test::ImGuiHarness ui(kDisplay);
        SparseSettings sparse;
        sparse.matcher = c.matcher;
        sparse.cameraModel = c.model;
        TrainingSettings training;
        training.technique = c.technique;
        training.splatBudget = c.budget;
        training.iterations = 30000;
        bool changed = false;
        ui.frames(3, [&] {
            // With |= both panels are drawn in every frame; a short-circuiting || would skip the
            // second once a change was seen.
            changed |= sparseSettingsPanel(sparse, c.known, inputs);
            changed |= trainingSettingsPanel(training, c.gpu);
        });
        EXPECT_FALSE(changed);
        EXPECT_TRUE(ui.hasText("2 cameras — 1 ordinary, 1 image folder.")) << ui.allText();
        for (const std::string& text : c.shown) EXPECT_TRUE(ui.hasText(text)) << c.model << ": " << text;
        for (const std::string& text : c.hidden) EXPECT_FALSE(ui.hasText(text)) << c.model << ": " << text;
    }
}

// 1000 is not among the listed sizes, so the menu carries it as an extra entry for as long as it
// is the current value.
TEST(KitPanels, ValueChoiceKeepsAnOutOfListValueUntilAListedOneIsPicked) {
    test::setCase("max dimension choice");
    test::ImGuiHarness ui(kDisplay);
    IngestSettings settings;
    settings.maxDimension = 1000;
    int changes = 0;
    auto draw = [&] { changes += ingestSettingsPanel(settings, false, false, false); };
    ui.frames(2, draw);
    ui.click(ui.textCenter("1000 px"), draw);  // opens the menu: the value is its second entry, in order
    EXPECT_TRUE(ui.hasText("2560 px"));
    // While the menu is open the text appears twice: match 0 is the button, match 1 the menu
    // entry. The assertion also protects the dereference in the next click.
    ASSERT_TRUE(ui.findText("1000 px", 1).has_value()) << ui.allText();
    ui.click(ui.findText("1000 px", 1)->center(), draw);
    EXPECT_EQ(settings.maxDimension, 1000);
    // Picking the value already set is no change for this panel, although a bare choiceSetting
    // reports one when its current entry is picked again.
    EXPECT_EQ(changes, 0);
    ui.click(ui.textCenter("1000 px"), draw);
    ui.click(ui.textCenter("1920 px"), draw);
    EXPECT_EQ(settings.maxDimension, 1920);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(ui.hasText("1000 px"));  // no extra entry any more
}

TEST(KitPanels, EditsShowInTheSameFrameAndChangeOnce) {
    test::setCase("panel edits");
    test::ImGuiHarness ui(kDisplay);
    IngestSettings ingest;
    // Each setting starts on the opposite side of the edit made below, so a click that misses
    // leaves a visible difference.
    ingest.blurRejection = false;
    SparseSettings sparse;
    sparse.matcher = Matcher::Exhaustive;
    TrainingSettings training;
    training.technique = gs::Technique::Vanilla;
    training.splatBudget = 0;
    int ingestChanges = 0, sparseChanges = 0, trainingChanges = 0;
    std::vector<std::string> textsWhenTrainingChanged;
    // Holds the result of the latest frame alone, which the running count cannot tell; the last
    // part needs to know which frame made the change.
    bool trainingChangedNow = false;
    auto draw = [&] {
        ingestChanges += ingestSettingsPanel(ingest, true, false, false);
        sparseChanges += sparseSettingsPanel(sparse, false, {});
        trainingChangedNow = trainingSettingsPanel(training, 8 * GiB);
        trainingChanges += trainingChangedNow;
    };
    ui.frames(2, draw);

    // Switching blur rejection on shows its threshold at once.
    const float switchX = kDisplay.x - px(12) - px(13);
    // The switch has no text to search for: its x is worked out from the right edge, 480 - 12 - 13
    // = 455 at scale 1, and its y is taken from the label.
    ui.click(ImVec2(switchX, ui.textCenter("Reject blurry frames").y), draw);
    EXPECT_TRUE(ingest.blurRejection);
    EXPECT_EQ(ingestChanges, 1);
    EXPECT_TRUE(ui.hasText("Threshold"));

    // Picking Sequential shows the overlap stepper.
    ui.click(ui.textCenter("Exhaustive"), draw);
    ui.click(ui.findText("Sequential")->center(), draw);
    EXPECT_EQ(sparse.matcher, Matcher::Sequential);
    EXPECT_EQ(sparseChanges, 1);
    EXPECT_TRUE(ui.hasText("Overlap"));

    // Vanilla to MCMC: the frame of the change still shows Vanilla's budget
    // label; the next frame shows MCMC's.
    ui.click(ui.textCenter("Vanilla"), draw);
    const ImVec2 mcmc = ui.findText("MCMC")->center();
    // Move, press and release are sent by hand with one frame each, so that the test stops right
    // on the frame that reports the change and can read its texts before another is drawn.
    ui.mouseMove(mcmc);
    ui.frame(draw);
    ui.mouseDown();
    ui.frame(draw);
    ui.mouseUp();
    ui.frame(draw);
    EXPECT_TRUE(trainingChangedNow);
    EXPECT_TRUE(ui.hasText("Unlimited"));
    ui.frame(draw);
    EXPECT_TRUE(ui.hasText("Auto"));
    EXPECT_EQ(training.technique, gs::Technique::MCMC);
    EXPECT_EQ(trainingChanges, 1);
    // The ingest and sparse counts must still be 1: editing one panel may not make another report
    // a change.
    EXPECT_EQ(ingestChanges, 1);
    EXPECT_EQ(sparseChanges, 1);
}

// All three flags are on, so the fisheye and 360° sections are drawn together and every slider has
// neighbours that could be disturbed.
TEST(KitPanels, DraggingOneSliderLeavesEveryOtherFieldExact) {
    test::setCase("fisheye and 360 sliders");
    test::ImGuiHarness ui(kDisplay);
    IngestSettings settings;
    // These values lie off any slider step and need double precision. Rounding an untouched field,
    // or passing it through float and back, would alter it and fail the exact comparisons below.
    settings.fisheyeFieldOfView = 190.123456789;
    settings.fieldOfView = 90.000000001;
    settings.fisheyeMaskBelow = 12.3456789;
    int changedFrames = 0, writes = 0;
    EditCommit commit;
    auto draw = [&] {
        const bool changed = ingestSettingsPanel(settings, true, true, true);
        changedFrames += changed;
        // The panel may report a change in several frames of a drag; EditCommit is told about each
        // one and whether a control is still held, and must ask for a single write.
        writes += commit.update(changed, anyControlHeld());
    };
    ui.frames(2, draw);
    // Both sections label a row "Field of view". The index 1 used next picks the 360° one only if
    // exactly two rows are present.
    ASSERT_EQ(ui.countText("Field of view"), 2);
    const ImVec2 from = sliderCentre(ui, "Field of view", 1);  // the 360° row
    ui.drag(from, ImVec2(from.x + 25, from.y), 5, draw);
    EXPECT_NE(settings.fieldOfView, 90.000000001);
    EXPECT_DOUBLE_EQ(settings.fieldOfView, std::round(settings.fieldOfView / 5) * 5);  // snapped to its step
    EXPECT_EQ(settings.fisheyeFieldOfView, 190.123456789);
    EXPECT_EQ(settings.fisheyeMaskBelow, 12.3456789);
    EXPECT_GE(changedFrames, 1);
    EXPECT_EQ(writes, 1);
}

}  // namespace
}  // namespace vexa::ui

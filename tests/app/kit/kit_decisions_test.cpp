// The interface kit's decisions that need no ImGui: scale, choice lists,
// slider snapping, stepper limits, panel notes and texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/kit/ingest_panel.h"
#include "app/kit/sparse_panel.h"
#include "app/kit/training_panel.h"
#include "app/kit/ui_theme.h"
#include "app/kit/widgets.h"

namespace vexa::ui {
namespace {

// Pins down the plain functions behind the kit's widgets and panels by calling them with values
// and comparing numbers, list positions or exact wording. Most tests walk a table of rows, one
// case a row, and print the input when a row fails. The panel tests fill a settings struct or a
// list of sources, ask for the note and compare its text, some also its warning flag and colour.
// EditCommit is the one object that carries state from call to call, so its frames must be fed in
// order. Wording and thresholds are repeated here, so changing them in the kit means changing the
// rows too.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// NaN fails every ordered comparison and can slip through a plain clamp, so the rows using these
// two values pin an explicit fallback.
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(KitScale, WantedScaleAndTextSize) {
    struct Row {
        float preference, textSize, content, scale;
    };
    // The result is the preference, or the monitor's scale when the preference is not a positive
    // finite number, times the text size held to 0.6 to 2.5, and the product is then held to
    // kMinUiScale and kMaxUiScale. So 1.5 × 1.2 gives 1.8 whether the monitor says 1.0 or 3.0, and
    // a text size of 9 counts as 2.5. A NaN text size or monitor scale counts as 1.
    const Row rows[] = {
        {1.5f, 1.2f, 1.0f, 1.8f},  // the preference wins over the monitor
        {0.0f, 1.0f, 2.0f, 2.0f},  // 0 follows the monitor
        {-3.0f, 1.0f, 1.25f, 1.25f},
        {1.0f, 9.0f, 1.0f, 2.5f},  // text size clamped
        {1.0f, 0.1f, 1.0f, 0.6f},
        {1000.0f, 2.5f, 1.0f, kMaxUiScale},  // a huge preference cannot make a huge
                                             // atlas
        {0.0f, 1.0f, 1000.0f, kMaxUiScale},
        {0.0f, 2.5f, 2.0f, kMaxUiScale},  // the largest text on a high-density
                                          // monitor
        {0.001f, 0.6f, 1.0f, kMinUiScale},
        {kNaN, 1.0f, 1.5f, 1.5f},
        {kInf, kNaN, kNaN, 1.0f},
        {0.0f, 1.0f, kNaN, 1.0f},
        {1.5f, 1.2f, 3.0f, 1.8f},
        {-1.0f, 5.0f, 1.0f, 2.5f},
        {0.0f, 0.1f, 1.0f, 0.6f},
    };
    for (const Row& r : rows)
        EXPECT_FLOAT_EQ(wantedUiScale(r.preference, r.textSize, r.content), r.scale)
            << r.preference << " " << r.textSize << " " << r.content;

    // Sizes go to the nearest 0.05 within 0.6 to 2.5, with the halfway case going up: 1.024 is
    // 20.48 steps and gives 1.0, while 1.025 is 20.5 steps and gives 1.05. NaN gives the default
    // 1.0, but minus infinity is merely clamped.
    const std::pair<float, float> sizes[] = {
        {1.03f, 1.05f}, {0.1f, 0.6f},  {9.0f, 2.5f},        {1.0f, 1.0f},   {1.025f, 1.05f},
        {kNaN, 1.0f},   {-kInf, 0.6f}, {0.6f - 0.1f, 0.6f}, {1.024f, 1.0f},
    };
    for (const auto& [in, out] : sizes) EXPECT_FLOAT_EQ(snapTextSize(in), out) << in;

    // Three steps up from 1.0 land exactly on 1.3.
    float size = 1.0f;
    // Snapping after each addition keeps the rounding error of 0.1f from building up over repeated
    // steps.
    for (int i = 0; i < 3; ++i) size = snapTextSize(size + 0.1f);
    EXPECT_FLOAT_EQ(size, 1.3f);
}

TEST(KitScale, FontPixelSizes) {
    // The scale is applied before rounding to whole pixels, not after: nominal 9 gives 11 at scale
    // 1 but 21 at scale 2, where doubling the rounded size would give 22.
    const float nominal[] = {9, 10, 11, 12, 14, 21};
    const float at1[] = {11, 12, 13, 14, 17, 25};
    const float at15[] = {16, 18, 19, 21, 25, 37};
    const float at2[] = {21, 24, 26, 28, 33, 50};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(fontPixelSize(nominal[i], 1.0f), at1[i]);
        EXPECT_EQ(fontPixelSize(nominal[i], 1.5f), at15[i]);
        EXPECT_EQ(fontPixelSize(nominal[i], 2.0f), at2[i]);
    }
}

TEST(KitWidgetDecisions, SliderSnapping) {
    struct Row {
        float value, min, max, step, expected;
    };
    // The value goes to the nearest whole step counted from min: 0.333 is 6.66 steps of 0.05 and
    // becomes 7 steps, and -7.6 lies 12.4 above -20, or 2.48 steps of 5, and becomes 2 steps. If
    // the step does not divide the range, the end cannot be reached: 0.3 with step 0.25 stays at
    // 0.25. NaN falls to min.
    const Row rows[] = {
        {0.333f, 0, 1, 0.05f, 0.35f},
        {0.333f, 0, 1, 0, 0.333f},  // step 0: not snapped
        {37.4f, 0, 70, 5, 35},
        {-7.6f, -20, 40, 5, -10},  // snapped from the range's start
        {0.29f, 0, 0.3f, 0.25f, 0.25f},
        {0.3f, 0, 0.3f, 0.25f, 0.25f},  // never snapped past the end
        {500, 0, 70, 5, 70},
        {kNaN, 0.2f, 0.9f, 0, 0.2f},
    };
    for (const Row& r : rows)
        EXPECT_NEAR(snapSliderValue(r.value, r.min, r.max, r.step), r.expected, 1e-5f) << r.value << " step " << r.step;
}

TEST(KitWidgetDecisions, StepperLimitsAndHelp) {
    struct Row {
        int value, min, max, step, direction, expected;
    };
    // A step that would cross a limit stops on it, so 25 - 20 gives 20 and not 5. In the last row
    // a plain int addition would overflow, which is undefined behaviour, so the limit has to be
    // applied without forming that sum as an int.
    const Row rows[] = {
        {96, 0, 100, 5, +1, 100},  // max - 4 with step 5 lands exactly on max
        {99, 0, 100, 5, +1, 100},
        {3, 3, 50, 1, -1, 3},
        {25, 20, 2000, 20, -1, 20},
        {40, 20, 2000, 20, +1, 60},
        {std::numeric_limits<int>::max() - 1, 0, std::numeric_limits<int>::max(), 5, +1,
         std::numeric_limits<int>::max()},
    };
    for (const Row& r : rows)
        EXPECT_EQ(stepperValue(r.value, r.min, r.max, r.step, r.direction), r.expected) << r.value;

    auto format = [](int v) { return v == 1 ? std::string() : "v" + std::to_string(v); };
    const auto help = stepperHelpOptions(2, 0, 4, 2, format);
    // From 0 to 4 in steps of 2 the options are 0, 2 and 4, both ends included, so the current
    // value 2 sits at index 1.
    ASSERT_EQ(help.size(), 3u);
    EXPECT_EQ(help[1].label, "2");
    EXPECT_EQ(help[1].description, "v2");
    EXPECT_TRUE(help[1].current);
    EXPECT_FALSE(help[0].current);
    // No formatter, a reversed range and a step of 0 each give no help at all; with step 0, a loop
    // from min to max would never get anywhere.
    EXPECT_TRUE(stepperHelpOptions(2, 0, 4, 1, nullptr).empty());
    EXPECT_TRUE(stepperHelpOptions(2, 4, 0, 1, format).empty());
    EXPECT_TRUE(stepperHelpOptions(2, 0, 4, 0, format).empty());
}

TEST(KitWidgetDecisions, ValueChoiceLists) {
    const std::function<std::string(const int&)> label = [](const int& v) { return std::to_string(v) + " px"; };
    // Only 1920 has a description, which is why the help list built further down has a single
    // line.
    const std::function<std::string(const int&)> describe = [](const int& v) {
        return v == 1920 ? std::string("Full HD") : std::string();
    };
    const std::vector<int> options = {0, 1280, 1920};

    ChoiceLists listed = buildChoiceLists(1920, options, label, describe);
    EXPECT_EQ(listed.labels, (std::vector<std::string>{"0 px", "1280 px", "1920 px"}));
    EXPECT_EQ(listed.index, 2);

    // A value outside the list takes its place among numbers in ascending
    // order ("2000, 7000, 15000, 30000" and 1500 first), else goes last.
    struct Extra {
        int value;
        std::vector<int> options;
        int index;
    };
    // Among 0, 1280 and 1920 the value 1000 fits at index 1 and 2560 at the end. In {0, 2400,
    // 1600}, which is not ascending, 1000 has no natural place and goes last, at index 3.
    for (const Extra& row : {Extra{1000, options, 1}, Extra{1500, {2000, 7000, 15000, 30000}, 0},
                             Extra{2560, options, 3}, Extra{1000, {0, 2400, 1600}, 3}}) {
        const ChoiceLists extra = buildChoiceLists(row.value, row.options, label, describe);
        ASSERT_EQ(extra.labels.size(), row.options.size() + 1) << row.value;
        EXPECT_EQ(extra.index, row.index) << row.value;
        EXPECT_EQ(extra.extra, row.index) << row.value;
        EXPECT_EQ(extra.labels[size_t(row.index)], label(row.value));
        EXPECT_EQ(extra.descriptions[size_t(row.index)], "");
    }
    // The value 1920 was already in the list, so nothing was added and extra stays at -1.
    EXPECT_EQ(listed.extra, -1);

    // Calling an empty std::function throws, so the builder has to test for one. The blanks keep
    // descriptions as long as labels, since the two are matched by index.
    ChoiceLists noDescribe = buildChoiceLists(0, options, label, {});
    EXPECT_EQ(noDescribe.descriptions, (std::vector<std::string>{"", "", ""}));

    ChoiceLists twice = buildChoiceLists(5, std::vector<int>{5, 5}, label, describe);
    EXPECT_EQ(twice.index, 1);  // the last equal option wins

    // Help lines: only described entries, current one marked, -1 marks none.
    const auto help = choiceHelpOptions(2, listed.labels, listed.descriptions);
    // The current mark follows the position in the full lists, not in the shortened help: index 2
    // there is the only line here and is still marked.
    ASSERT_EQ(help.size(), 1u);
    EXPECT_EQ(help[0].label, "1920 px");
    EXPECT_TRUE(help[0].current);
    EXPECT_FALSE(choiceHelpOptions(-1, listed.labels, listed.descriptions)[0].current);
    EXPECT_TRUE(choiceHelpOptions(0, {"a", "b"}, {"", ""}).empty());
    EXPECT_EQ(choiceHelpOptions(0, {"a", "b"}, {"x"}).size(), 1u);  // shorter list bounds it
}

TEST(KitWidgetDecisions, BadgeProgressAndCommit) {
    EXPECT_EQ(stepBadgeText(3), "3");
    // A long number is cut to its first seven characters, not rounded or refused.
    EXPECT_EQ(stepBadgeText(123456789), "1234567");
    EXPECT_EQ(stepBadgeText(-5), "-5");

    // The result holds the left and right edge of the filled part in pixels. A fraction above 1
    // counts as 1, so 1.7 fills the whole 200.
    const ImVec2 full = progressFill(1.7f, 200, 0);
    EXPECT_FLOAT_EQ(full.x, 0);
    EXPECT_FLOAT_EQ(full.y, 200);
    EXPECT_FLOAT_EQ(progressFill(0.25f, 200, 0).y, 50);
    // A negative fraction asks for the moving bar. Its right edge is u, 1.4 times the share of the
    // sweep that has passed, its left edge is u - 0.4, and both are cut to the width. At 0.25 s u
    // is 0.2 × 1.4 = 0.28, giving 0 to 28; at 1.0 s it is 1.12, giving 72 to 100.
    const ImVec2 early = progressFill(-1, 100, 0.25);  // u = 0.28
    EXPECT_NEAR(early.x, 0, 1e-4);
    EXPECT_NEAR(early.y, 28, 1e-3);
    const ImVec2 late = progressFill(-1, 100, 1.0);  // u = 1.12
    EXPECT_NEAR(late.x, 72, 1e-3);
    EXPECT_NEAR(late.y, 100, 1e-4);
    EXPECT_NEAR(progressFill(-1, 100, 1.25 + 0.25).y, 28, 1e-3);  // one sweep lasts 1.25 s

    // A drag over five frames is written once, when the control is let go.
    EditCommit commit;
    // Each pair is changed, held. The last frame changes nothing, yet it is the one that writes,
    // because the earlier changes stay pending for as long as the control is held.
    const std::pair<bool, bool> frames[] = {{true, true}, {true, true}, {false, true}, {true, true}, {false, false}};
    int writes = 0;
    for (const auto& [changed, held] : frames) writes += commit.update(changed, held);
    EXPECT_EQ(writes, 1);
    EXPECT_FALSE(commit.pending());
    EXPECT_TRUE(commit.update(true, false));  // a click writes on its own frame
    // The click's write left nothing pending, so an idle frame after it must not write again.
    EXPECT_FALSE(commit.update(false, false));
}

TEST(KitIngestTexts, ValueTexts) {
    EXPECT_EQ(roundedDegreesText(190), "190°");
    // One text rounds a half up and the other drops the fraction towards zero, so 92.5 reads 93°
    // or 92°, and -5.5 reads -5° and not -6°.
    EXPECT_EQ(roundedDegreesText(92.5), "93°");
    EXPECT_EQ(truncatedDegreesText(92.5), "92°");
    EXPECT_EQ(truncatedDegreesText(-5.5), "-5°");
    EXPECT_EQ(truncatedDegreesText(-20), "-20°");
    EXPECT_EQ(truncatedDegreesText(0), "0°");
    // Values this small read as off, not just exact zero: half a degree here, half a percent
    // below.
    EXPECT_EQ(hideBelowText(0.5), "off");
    EXPECT_EQ(hideBelowText(35), "35°");
    EXPECT_EQ(percentText(0.005), "off");
    EXPECT_EQ(percentText(0.125), "13%");
    EXPECT_EQ(percentText(0.05), "5%");
    EXPECT_EQ(percentText(0.3), "30%");
}

TEST(KitIngestTexts, OverlapNote) {
    struct Row {
        int views;
        double fov;
        int frames;
        bool poles;
        std::string text;
        bool warning;
    };
    // Overlap is the field of view minus 360 / views: 90 - 60 = 30. It warns at 10 or less, judged
    // before rounding, so 10.1 passes though it prints as 10°. Spheres are target frames over
    // images per sphere, 200 / 6 = 33, making 198 images, with a floor of 8 spheres that turns a
    // target of 20 into 48 images. Poles add two images per sphere, 200 / 8 = 25, but leave the
    // overlap alone. With 0 views the overlap is worked out as for three: 131 - 120 = 11.
    const Row rows[] = {
        {6, 90, 200, false, "30° overlap · ~198 images from ~33 spheres", false},
        {4, 100, 200, false, "Only 10° overlap — raise the field of view or add views, or COLMAP won't match them.",
         true},
        {4, 100.1, 200, false, "10° overlap · ~200 images from ~50 spheres", false},
        {4, 60, 200, false, "Only -30° overlap — raise the field of view or add views, or COLMAP won't match them.",
         true},
        {6, 90, 20, false, "30° overlap · ~48 images from ~8 spheres", false},
        {6, 90, 200, true, "30° overlap · ~200 images from ~25 spheres", false},
        {10, 60, 200, false, "24° overlap · ~200 images from ~20 spheres", false},
        {0, 131, 200, false, "11° overlap · ~0 images from ~200 spheres", false},  // no views: no division by 0
    };
    for (const Row& r : rows) {
        IngestSettings s;
        s.viewsPerFrame = r.views;
        s.fieldOfView = r.fov;
        s.targetFrameCount = r.frames;
        s.includePoles = r.poles;
        const PanelNote n = overlapNote(s);
        EXPECT_EQ(n.text, r.text);
        EXPECT_EQ(n.warning, r.warning) << r.text;
        EXPECT_EQ(n.color.x, r.warning ? orange.x : textDim.x) << r.text;
    }
}

TEST(KitIngestTexts, ObstructionNotes) {
    struct Row {
        double maskBelow, cropBottom, edgeMargin, cropEdges;
        std::vector<std::string> starts;
    };
    // The first note needs a mask and no bottom crop. An edge crop of 0.15 or more brings the deep
    // crop note, which takes the place of the trimming note even when a margin is set, as the
    // sixth row shows.
    const Row rows[] = {
        {20, 0, 0, 0, {"Hiding features"}},
        {20, 0.1, 0, 0, {}},
        {0, 0, 0.1, 0, {"Trimming steadies"}},
        {0, 0, 0, 0.15, {"A deep edge crop"}},
        {0, 0, 0, 0.1499, {}},
        {5, 0, 0.05, 0.2, {"Hiding features", "A deep edge crop"}},
        {5, 0, 0.05, 0, {"Hiding features", "Trimming steadies"}},
    };
    for (const Row& r : rows) {
        IngestSettings s;
        s.fisheyeMaskBelow = r.maskBelow;
        s.fisheyeCropBottom = r.cropBottom;
        s.fisheyeEdgeMargin = r.edgeMargin;
        s.fisheyeCropEdges = r.cropEdges;
        const auto notes = obstructionNotes(s);
        ASSERT_EQ(notes.size(), r.starts.size()) << r.maskBelow << " " << r.cropEdges;
        // rfind with position 0 matches only at the very start, so just the opening words are
        // fixed and the rest of a note may be reworded.
        for (size_t i = 0; i < notes.size(); ++i) EXPECT_EQ(notes[i].text.rfind(r.starts[i], 0), 0u) << notes[i].text;
    }
}

TEST(KitSparseTexts, SourceMixNote) {
    const std::string closing =
        ". Each is solved separately; the model above applies to ordinary footage, while fisheye and 360 sources set "
        "their own.";
    auto inputs = [](std::vector<InputKind> kinds) {
        std::vector<InputSource> list;
        // All sources share one name, so the expected counts also show that equal names are not
        // merged.
        for (InputKind k : kinds) list.push_back({"x", k});
        return list;
    };
    struct Row {
        std::vector<InputKind> kinds;
        std::string text;
    };
    // A dual fisheye source counts as two cameras, so four sources make five cameras and a single
    // such source already gets a note. Any other single source gives no text. A kind outside the
    // enum is counted as an image folder.
    const Row rows[] = {
        {{InputKind::Video, InputKind::Video360, InputKind::DualFisheye, InputKind::Images},
         "5 cameras — 1 ordinary, 2 fisheye lenses, 1 × 360°, 1 image folder" + closing},
        {{InputKind::Video, InputKind::Images}, "2 cameras — 1 ordinary, 1 image folder" + closing},
        {{InputKind::DualFisheye}, "2 cameras — 2 fisheye lenses" + closing},
        {{InputKind::Images, InputKind::Images, static_cast<InputKind>(9)}, "3 cameras — 3 image folders" + closing},
        {{InputKind::Video}, ""},
        {{InputKind::Video360}, ""},
        {{}, ""},
    };
    for (const Row& r : rows) EXPECT_EQ(sourceMixNote(inputs(r.kinds)), r.text);
}

TEST(KitSparseTexts, OptionLabels) {
    EXPECT_EQ(matcherLabel(Matcher::VocabTree), "Vocab tree");
    // Values outside the enum are handled differently: a matcher gives blank texts, while a mapper
    // falls back to Incremental.
    EXPECT_EQ(matcherLabel(static_cast<Matcher>(5)), "");
    EXPECT_EQ(matcherDescription(static_cast<Matcher>(5)), "");
    EXPECT_EQ(mapperLabel(static_cast<MapperKind>(3)), "Incremental");
    EXPECT_EQ(mapperLabel(MapperKind::Global), "Global");
    EXPECT_EQ(cameraModelLabel("OPENCV_FISHEYE"), "OpenCV fisheye");
    EXPECT_EQ(cameraModelLabel("RADIAL"), "RADIAL");
}

TEST(KitTrainingTexts, SplatCountAndSummary) {
    // The unit is chosen before rounding, so 999999 is still in thousands and reads 1000K, not 1M.
    // Thousands are whole numbers, 1500 giving 2K; millions keep one decimal, which is dropped
    // when it is zero.
    const std::pair<uint64_t, std::string> rows[] = {
        {0, "0"},         {999, "999"},      {1000, "1K"},      {1500, "2K"},        {999999, "1000K"},
        {1000000, "1M"},  {2500000, "2.5M"}, {1050000, "1.1M"}, {12345678, "12.3M"}, {100000000, "100M"},
        {123456, "123K"},
    };
    for (const auto& [n, text] : rows) EXPECT_EQ(formatSplatCount(n), text) << n;
    EXPECT_STREQ(techniqueSummary(gs::Technique::Vanilla), "Vanilla · adaptive density · Vulkan");
    EXPECT_STREQ(techniqueSummary(static_cast<gs::Technique>(5)), "MCMC · fixed budget · Vulkan");
}

TEST(KitTrainingTexts, BudgetsAgainstMemory) {
    constexpr uint64_t GiB = uint64_t(1) << 30;
    // The smallest budget marked too large on each GPU.
    const std::pair<uint64_t, uint64_t> rows[] = {
        {8 * GiB, 10000000},
        {2 * GiB, 2500000},
        {1 * GiB, 500000},
        {0, 100000},
    };
    // The mark has to switch exactly once: options below the threshold are plain, and those from
    // it upwards are marked. With no GPU memory every option above 0 is marked.
    for (const auto& [gpu, firstTooLarge] : rows) {
        const BudgetMemory memory(gpu);
        for (uint64_t budget : splatBudgetOptions()) {
            // A budget of 0 is not a count but reads Auto or Unlimited, so it has no size to
            // judge.
            if (budget == 0) continue;
            const bool marked = budgetLabel(budget, false, memory).find(" — too large") != std::string::npos;
            EXPECT_EQ(marked, budget >= firstTooLarge) << gpu << " " << budget;
        }
    }
    const BudgetMemory eight(8 * GiB);
    EXPECT_EQ(budgetLabel(0, true, eight), "Unlimited");
    EXPECT_EQ(budgetLabel(0, false, eight), "Auto");
    EXPECT_EQ(budgetLabel(10000000, true, eight), "10M — too large");
    EXPECT_EQ(gigabytesText(eight.perMillion()), "1.2 GB");
    EXPECT_EQ(budgetDescription(50000000, true), "For GPUs with a lot of memory.");
    // This count shares its text with 50 million although it is far smaller, so the description
    // does not go by size alone.
    EXPECT_EQ(budgetDescription(123456, true), "For GPUs with a lot of memory.");
}

TEST(KitTrainingTexts, MemoryNotes) {
    constexpr uint64_t GiB = uint64_t(1) << 30;
    struct Row {
        uint64_t gpu;
        gs::Technique technique;
        uint64_t budget;
        int iterations;
        std::string text;  // "" = no note
        bool red;
    };
    // Need is judged against the part of memory training may use, about 85%: 6.8 of 8.0 GB. More
    // than that is red, close to it is orange, and well below gives no note. So 3.3 GB is silent
    // on 8 GB but warns on 4 GB, where 3.4 is usable, and 500K is refused at 1.0 of 1.0 GB. Budget
    // 0 under MCMC is judged as a real count, 500K here, but under Vanilla gives no note. With no
    // memory the most that fits is 0 and must not wrap below it.
    const Row rows[] = {
        {8 * GiB, gs::Technique::Vanilla, 10000000, 7000,
         "10M splats need about 12.2 GB, and this GPU has 8.0 GB. Training will refuse to start. The most that fits "
         "is about 5.4M, less with large images.",
         true},
        {8 * GiB, gs::Technique::Vanilla, 5000000, 7000,
         "5M splats need about 6.3 GB of the 6.8 GB this GPU can give training, before images. Close to the limit — "
         "lower the image size if training reports memory pressure.",
         false},
        {8 * GiB, gs::Technique::Vanilla, 2500000, 7000, "", false},
        {4 * GiB, gs::Technique::MCMC, 2500000, 7000,
         "2.5M splats need about 3.3 GB of the 3.4 GB this GPU can give training, before images. Close to the limit — "
         "lower the image size if training reports memory pressure.",
         false},
        {8 * GiB, gs::Technique::Vanilla, 0, 30000, "", false},
        {1 * GiB, gs::Technique::MCMC, 0, 30000,
         "500K splats need about 1.0 GB, and this GPU has 1.0 GB. Training will refuse to start. The most that fits "
         "is about 402K, less with large images.",
         true},
        {0, gs::Technique::MCMC, 100000, 7000,
         "100K splats need about 0.5 GB, and this GPU has 0.0 GB. Training will refuse to start. The most that fits "
         "is about 0, less with large images.",
         true},
    };
    for (const Row& r : rows) {
        TrainingSettings s;
        s.technique = r.technique;
        s.splatBudget = r.budget;
        s.iterations = r.iterations;
        const PanelNote n = budgetMemoryNote(s, r.technique == gs::Technique::Vanilla, BudgetMemory(r.gpu));
        EXPECT_EQ(n.text, r.text);
        if (!r.text.empty()) {
            // Both severities set the warning flag, so only the colour tells a refusal from a
            // budget close to the limit.
            EXPECT_TRUE(n.warning);
            EXPECT_EQ(n.color.y, r.red ? red.y : orange.y) << r.text;
        }
    }
}

}  // namespace
}  // namespace vexa::ui

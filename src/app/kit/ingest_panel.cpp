/*
 * Draws the frame-extraction settings as rows of controls and reports whether the user changed one
 * in this frame. The entry function picks sections from three flags about the inputs; each section
 * binds its controls straight to fields of the caller's IngestSettings and passes its changed flag
 * up. Notes that depend on settings are worked out after the controls of their section, so they
 * read the values those controls left. The text and note functions outside the anonymous namespace
 * work on plain values and make no ImGui calls.
 */
#include "app/kit/ingest_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <imgui.h>

#include "app/kit/ui_theme.h"

namespace vexa::ui {
namespace {

const char* const kDegree = "\xC2\xB0";

std::string pixelsLabel(const int& v) { return std::to_string(v) + " px"; }
std::string numberLabel(const int& v) { return std::to_string(v); }
std::string maxDimensionLabel(const int& v) { return v == 0 ? "Native" : pixelsLabel(v); }

// The cases follow the option list in imagesSection. An option added there without a case here is
// still offered, but with an empty description.
std::string maxDimensionDescription(const int& v) {
    switch (v) {
    case 0: return "The source's own size. Most detail; slowest, and a lot of memory for 4K+.";
    case 1280: return "Fast. Fine for previews, small objects and quick tests.";
    case 1600: return "Lighter than Full HD with little visible loss.";
    case 1920: return "Full HD. A good default for most video.";
    case 2560: return "More detail from 4K sources, at more memory and time.";
    default: return "";
    }
}

// Each angle is 360 divided by the view count, so 5 views stand 72° apart. The cases follow the
// options in reprojectionSection.
std::string viewsDescription(const int& v) {
    switch (v) {
    case 4: return "90° apart. Needs a wide field of view to overlap at all.";
    case 5: return "72° apart. The fewest images that still overlap comfortably.";
    case 6: return "60° apart. The usual balance.";
    case 8: return "45° apart. Stronger matching for difficult scenes.";
    case 10: return "36° apart. Most overlap; many more images to process.";
    default: return "";
    }
}

std::string viewSizeDescription(const int& v) {
    switch (v) {
    case 800: return "Quick tests. Visibly soft from most footage.";
    case 1000: return "Light, for long clips or limited memory.";
    case 1200: return "Close to what 4K 360° video resolves.";
    case 1400: return "The usual choice for 5.7K–8K footage.";
    case 1600: return "The most detail; only sharper from 8K sources.";
    default: return "";
    }
}

// A slider over a double field: the field changes only when the slider does,
// so an untouched field keeps its exact value.
bool doubleSlider(const char* label, const std::string& help, const char* tag, double& field, float min, float max,
                  float step, std::string (*format)(double)) {
    // The slider works on a float copy. Writing that copy back every frame would shift a stored
    // 0.1 to about 0.1000000015, which is why the assignment below waits for a change.
    float value = static_cast<float>(field);
    const bool changed =
        sliderSetting(label, help, tag, value, min, max, step, [format](float v) { return format(v); });
    if (changed) field = value;
    return changed;
}

std::string twoDecimals(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

// All sections share one flag: the first call adds no space and clears it, and later calls add
// space. Call this before a section's caption.
void sectionGap(bool& first) {
    if (!first) ImGui::Spacing();
    first = false;
}

bool samplingSection(IngestSettings& s) {
    caption("SAMPLING", stageColors::frames);
    return stepperSetting("Target frames", "Frames sampled from the video before blur rejection.", s.targetFrameCount,
                          20, 2000, 20, nullptr);
}

bool imagesSection(IngestSettings& s) {
    caption("IMAGES", stageColors::frames);
    return valueChoiceSetting<int>(
        "Max dimension",
        "Longest edge of each extracted frame. Everything after works from these images, so this sets the most "
        "detail the scene can have — and how long reconstruction and training take.",
        s.maxDimension, {0, 1280, 1600, 1920, 2560}, maxDimensionLabel, maxDimensionDescription);
}

bool blurSection(IngestSettings& s) {
    caption("BLUR REJECTION", stageColors::frames);
    bool changed =
        toggleSetting("Reject blurry frames", "Drops frames whose focus score falls below a fraction of the median.",
                      nullptr, s.blurRejection);
    // Tested after the toggle's row, so the slider follows the value the toggle left. Hiding it
    // leaves blurThreshold alone, and turning rejection back on brings the old value back.
    if (s.blurRejection)
        changed |= doubleSlider("Threshold",
                                "Fraction of the median focus score a frame needs to be kept. Higher drops more "
                                "frames.",
                                nullptr, s.blurThreshold, 0.2f, 0.9f, 0, twoDecimals);
    return changed;
}

// Draws two captioned sections, which is why it takes the caller's gap flag: the caller spaces the
// first one and this function spaces the second.
bool fisheyeSections(IngestSettings& s, bool& first) {
    caption("FISHEYE LENS", stageColors::frames);
    // Dear ImGui does not display what follows ## but counts it in a widget's id. The suffix keeps
    // this row distinct from the re-projection row of the same name, since both sections can be
    // drawn together.
    bool changed = doubleSlider("Field of view##fisheye",
                                "One lens's diagonal angle. Seeds COLMAP's focal length, which it then refines. "
                                "190° suits Insta360; GoPro Max is nearer 180°.",
                                nullptr, s.fisheyeFieldOfView, 150, 220, 1, roundedDegreesText);
    note("Both lenses are extracted and solved with the OpenCV fisheye model, then undistorted before training.",
         textDim, false);

    sectionGap(first);
    caption("OBSTRUCTIONS", stageColors::frames);
    // The four sliders form two pairs, one for the bottom and one for the rim. In each pair the
    // first hides features from the solve and the second trims the training images. Zero reads
    // "off" in all four.
    changed |= doubleSlider("Hide below",
                            "Ignores features more than this far below the horizon, so the person holding the "
                            "camera doesn't pull the camera tracking about. Does not remove them from the picture.",
                            "solve only", s.fisheyeMaskBelow, 0, 70, 5, hideBelowText);
    changed |= doubleSlider("Crop bottom",
                            "Trims the bottom off each frame before training. This is what stops the operator "
                            "appearing as floaters — at the cost of the floor directly beneath the camera.",
                            "splat only", s.fisheyeCropBottom, 0, 0.4f, 0.05f, percentText);
    changed |= doubleSlider("Trim edges",
                            "Ignores features around the rim of each lens — a drone's propellers and arms, or the "
                            "lens housing. Does not remove them from the picture.",
                            "solve only", s.fisheyeEdgeMargin, 0, 0.3f, 0.05f, percentText);
    changed |= doubleSlider("Crop edges",
                            "Trims every side off each frame before training. This is what stops propellers "
                            "appearing as floaters — at the cost of field of view on every lens.",
                            "splat only", s.fisheyeCropEdges, 0, 0.3f, 0.05f, percentText);
    for (const PanelNote& n : obstructionNotes(s)) note(n);
    return changed;
}

bool reprojectionSection(IngestSettings& s) {
    caption("360° RE-PROJECTION", stageColors::frames);
    bool changed = valueChoiceSetting<int>(
        "Views per frame",
        "Ordinary views rendered around the horizon from each 360° frame. More views overlap more, which helps "
        "matching, but multiply the images to reconstruct and train on.",
        s.viewsPerFrame, {4, 5, 6, 8, 10}, numberLabel, viewsDescription);
    changed |= doubleSlider("Field of view##360", "Wider than the yaw spacing so neighbouring views overlap.", nullptr,
                            s.fieldOfView, 60, 120, 5, truncatedDegreesText);
    changed |= valueChoiceSetting<int>(
        "View size",
        "Longest edge of each re-projected view. Larger keeps more of the sphere's detail, up to what the 360° "
        "video actually resolves.",
        s.viewResolution, {800, 1000, 1200, 1400, 1600}, pixelsLabel, viewSizeDescription);
    changed |= doubleSlider("Pitch offset", "Tilt views up to keep the tripod and operator out of frame.", nullptr,
                            s.pitchOffset, -20, 40, 5, truncatedDegreesText);
    changed |=
        toggleSetting("Include poles", "Adds straight-up and straight-down views per sphere.", nullptr, s.includePoles);
    // Drawn last because it depends on the view count, field of view and poles toggle above, and
    // also on the target frame count from the sampling section.
    note(overlapNote(s));
    return changed;
}

}  // namespace

std::string roundedDegreesText(double degrees) {
    return std::to_string(static_cast<long long>(std::llround(degrees))) + kDegree;
}

std::string truncatedDegreesText(double degrees) { return std::to_string(static_cast<long long>(degrees)) + kDegree; }

// The cut-off is tested before rounding, so 0.7 reads "off" and not "1°".
std::string hideBelowText(double degrees) { return degrees < 1.0 ? "off" : roundedDegreesText(degrees); }

std::string percentText(double fraction) {
    if (fraction < 0.01) return "off";
    // Rounding absorbs float error from the slider: 0.35 arrives as about 0.349999994, or
    // 34.9999994 after scaling, and still reads "35%" where truncation would print 34.
    return std::to_string(static_cast<long long>(std::llround(fraction * 100.0))) + "%";
}

// Returns at most two notes: the second needs an edge crop of exactly 0 and the third one of at
// least 0.15, so they exclude each other.
std::vector<PanelNote> obstructionNotes(const IngestSettings& s) {
    std::vector<PanelNote> notes;
    if (s.fisheyeMaskBelow > 0 && s.fisheyeCropBottom == 0)
        notes.push_back(
            {"Hiding features steadies tracking but leaves the operator in the training images. Crop as "
             "well to keep them out of the finished splat.",
             orange, true});
    if (s.fisheyeEdgeMargin > 0 && s.fisheyeCropEdges == 0)
        notes.push_back(
            {"Trimming steadies tracking but leaves the propellers in the training images. Crop the "
             "edges as well to keep them out of the finished splat.",
             orange, true});
    // A slider value of 0.15f widens to about 0.150000006, so the 15% position already passes this
    // test.
    if (s.fisheyeCropEdges >= 0.15)
        notes.push_back(
            {"A deep edge crop narrows each lens enough to leave a gap where the two used to meet. Use "
             "the least that clears the propellers.",
             textDim, false});
    return notes;
}

// Example: 6 views at 100° with poles and 300 target frames. The spacing is 60° and the overlap
// 40°; each sphere yields 8 images, 300 / 8 gives 37 spheres, and the note counts 296 images.
PanelNote overlapNote(const IngestSettings& s) {
    const double spacing = 360.0 / std::max(3, s.viewsPerFrame);
    const double overlap = s.fieldOfView - spacing;
    // Truncated toward zero, and negative when neighbouring views leave a gap: 4 views at 80° give
    // -10.
    const int printed = static_cast<int>(overlap);
    char text[200];
    // The overlap must exceed 10°. With 5 views the spacing is 72°, so a field of 82° still warns
    // and 85° does not.
    if (s.fieldOfView > spacing + 10) {
        const int perSphere = s.includePoles ? s.viewsPerFrame + 2 : s.viewsPerFrame;
        // Integer division with a floor of 8 spheres: 20 target frames at 8 images each would give
        // 2, so the note counts 8 spheres and 64 images. The inner max keeps the divisor above
        // zero.
        const int spheres = std::max(s.targetFrameCount / std::max(1, perSphere), 8);
        std::snprintf(text, sizeof text, "%d° overlap · ~%d images from ~%d spheres", printed, perSphere * spheres,
                      spheres);
        return {text, textDim, false};
    }
    std::snprintf(text, sizeof text,
                  "Only %d° overlap — raise the field of view or add views, or COLMAP won't match them.", printed);
    return {text, orange, true};
}

bool ingestSettingsPanel(IngestSettings& settings, bool sampling, bool is360, bool isFisheye) {
    bool changed = false;
    bool first = true;
    if (sampling) {
        sectionGap(first);
        // The |= operator runs the section call whatever changed already holds. A short-circuiting
        // || would leave later sections undrawn in the frame of a change.
        changed |= samplingSection(settings);
    }
    sectionGap(first);
    changed |= imagesSection(settings);
    if (sampling) {
        sectionGap(first);
        changed |= blurSection(settings);
    }
    if (isFisheye) {
        sectionGap(first);
        changed |= fisheyeSections(settings, first);
    }
    if (is360) {
        sectionGap(first);
        changed |= reprojectionSection(settings);
    }
    return changed;
}

}  // namespace vexa::ui

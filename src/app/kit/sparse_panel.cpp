/*
 * Draws the camera-solve settings in four sections, from image matching to feature detection, and
 * reports whether a control changed one of them in this frame. Each section edits the caller's
 * SparseSettings in place and hands back its own flag, which the entry function combines. Small
 * lookup functions turn enum values, model names and sizes into option texts, and some of them are
 * shared with code outside the panel through the header. The project's inputs are only read, to
 * sum up in one sentence how many cameras will be solved.
 */
#include "app/kit/sparse_panel.h"

#include <imgui.h>

#include "app/kit/ui_theme.h"
#include "app/kit/widgets.h"

namespace vexa::ui {
namespace {

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a mapper is added. The return at the end covers a value outside the enum.
std::string mapperDescription(const MapperKind& mapper) {
    switch (mapper) {
    case MapperKind::Incremental:
        return "Adds images one at a time, refining as it goes. The most robust, and slower as the image count "
               "grows.";
    case MapperKind::Global:
        return "Solves every camera at once (GLOMAP), after estimating each camera's focal length. On 185 photos it "
               "placed the same cameras in under a third of the time. Better on large, well-connected captures; a "
               "weakly connected one can come out in pieces.";
    }
    return "";
}

// Matches the exact, case-sensitive names listed in cameraModelNames. A model added there needs a
// text here and in cameraModelLabel; until then its description is empty.
std::string cameraModelDescription(const std::string& model) {
    if (model == "SIMPLE_RADIAL") return "One focal length and one distortion term. Robust for phones and most video.";
    if (model == "OPENCV")
        return "Separate focal lengths and four distortion terms. Suits action cameras and wide lenses; needs "
               "well-covered frames to solve.";
    if (model == "PINHOLE") return "No distortion at all. Only for images already undistorted, or rendered.";
    if (model == "OPENCV_FISHEYE") return "A fisheye projection with four terms, for lenses wider than about 120°.";
    return "";
}

std::string imageSizeLabel(const int& v) { return std::to_string(v) + " px"; }

// The cases follow the sizes offered in featuresSection; another size gets an empty description.
// featuresDescription is tied to its own option list in the same way.
std::string imageSizeDescription(const int& v) {
    switch (v) {
    case 1600: return "Fastest. Enough for frames at or below Full HD.";
    case 2000: return "A little finer detail to match on.";
    case 2400: return "The default. Frames up to 2.4K are used whole.";
    case 3200: return "For high-resolution photos; slower extraction.";
    default: return "";
    }
}

std::string featuresLabel(const int& v) { return std::to_string(v); }

std::string featuresDescription(const int& v) {
    switch (v) {
    case 4096: return "Fast. Plenty for well-textured scenes.";
    case 8192: return "The default balance.";
    case 16384: return "For low texture, large images, or images that fail to register.";
    default: return "";
    }
}

bool matchingSection(SparseSettings& s) {
    caption("MATCHING", stageColors::sparse);
    // The lambdas adapt matcherLabel and matcherDescription, which take the enum by value, to the
    // by-reference form that the other option callbacks in this panel have.
    bool changed = valueChoiceSetting<Matcher>(
        "Matcher",
        "How COLMAP chooses which images to compare when looking for the same features. More comparisons find more "
        "connections and take longer.",
        s.matcher, {Matcher::Exhaustive, Matcher::Sequential, Matcher::VocabTree},
        [](const Matcher& m) { return matcherLabel(m); }, [](const Matcher& m) { return matcherDescription(m); });
    // The overlap row exists only for sequential matching. sequentialOverlap keeps its value while
    // another matcher is chosen, so it is there again on return.
    if (s.matcher == Matcher::Sequential)
        changed |= stepperSetting("Overlap", "How many neighbouring frames each frame is matched against.",
                                  s.sequentialOverlap, 3, 50, 1, nullptr);
    note(matcherDescription(s.matcher), textDim, false);
    // This only informs: the chosen matcher stays as it is, and the path cannot be edited in this
    // panel, so the note names the place to set it.
    if (s.matcher == Matcher::VocabTree && s.vocabTreePath.empty())
        note("Needs a vocabulary tree file (Preferences); exhaustive is used until one is set.", orange, true);
    changed |= toggleSetting(
        "GPU matching",
        "Compares features on your graphics card through VexaGrove's Vulkan engine — any GPU, AMD included — with "
        "COLMAP's own rules (best match against second best, cross-checked). Many times faster than COLMAP's CPU "
        "matcher; COLMAP then checks the matches' geometry as usual. Exhaustive and sequential matching; vocab-tree "
        "matching stays on COLMAP.",
        nullptr, s.gpuMatching);
    // Choosing vocab-tree matching does not clear the toggle. The setting is kept for the other
    // matchers, and the note tells the user that it has no effect here.
    if (s.gpuMatching && s.matcher == Matcher::VocabTree)
        note("Vocab-tree matching runs on COLMAP's matcher.", textDim, false);
    return changed;
}

bool solvingSection(SparseSettings& s) {
    caption("SOLVING", stageColors::sparse);
    return valueChoiceSetting<MapperKind>(
        "Mapper", "How COLMAP works out where every camera was once the images are matched.", s.mapper,
        {MapperKind::Incremental, MapperKind::Global}, [](const MapperKind& m) { return mapperLabel(m); },
        mapperDescription);
}

bool cameraSection(SparseSettings& s, bool knownIntrinsics, const std::vector<InputSource>& inputs) {
    caption("CAMERA", stageColors::sparse);
    bool changed = false;
    // With known intrinsics the model row gives way to a note and cameraModel is left untouched.
    // The single-camera toggle below is offered in both cases.
    if (knownIntrinsics)
        note("Using exact pinhole intrinsics from 360° re-projection.", green, false);
    else
        changed |= valueChoiceSetting<std::string>(
            "Model",
            "The lens model COLMAP solves for. Training images are undistorted with it afterwards, so a model that "
            "fits the lens gives straighter lines and a sharper scene.",
            s.cameraModel, cameraModelNames(), cameraModelLabel, cameraModelDescription);
    changed |= toggleSetting("Single camera",
                             "All images share one focal length and distortion. Right for video and for photos from "
                             "one camera at a fixed zoom; turn it off for mixed cameras or zoom lenses.",
                             nullptr, s.singleCamera);
    // Empty for a project with at most one camera, in which case no note is drawn.
    const std::string mix = sourceMixNote(inputs);
    if (!mix.empty()) note(mix, textDim, false);
    return changed;
}

bool featuresSection(SparseSettings& s) {
    caption("FEATURES", stageColors::sparse);
    bool changed = valueChoiceSetting<int>(
        "Max image size",
        "Images are shrunk to this only while features are detected; the reconstruction and training still use the "
        "full frames.",
        s.maxImageSize, {1600, 2000, 2400, 3200}, imageSizeLabel, imageSizeDescription);
    changed |= valueChoiceSetting<int>(
        "Max features",
        "The most distinctive points kept per image for matching. More helps images register in plain or "
        "repetitive scenes; matching takes longer.",
        s.maxFeatures, {4096, 8192, 16384}, featuresLabel, featuresDescription);
    changed |= toggleSetting("GPU extraction",
                             "Lets COLMAP find features on the GPU (OpenGL, or CUDA on NVIDIA) — about 3× faster. It "
                             "falls back to the CPU on its own if the GPU cannot. Off is always safe.",
                             nullptr, s.useGPU);
    return changed;
}

}  // namespace

std::string matcherLabel(Matcher matcher) {
    switch (matcher) {
    case Matcher::Exhaustive: return "Exhaustive";
    case Matcher::Sequential: return "Sequential";
    case Matcher::VocabTree: return "Vocab tree";
    }
    return "";
}

// Serves twice in matchingSection: as the description of each option and as the note under the row
// for the current choice.
std::string matcherDescription(Matcher matcher) {
    switch (matcher) {
    case Matcher::Exhaustive: return "Compares every pair. Best quality, O(n²) — use under ~250 images.";
    case Matcher::Sequential: return "Compares neighbours in capture order. Ideal for video frames.";
    case Matcher::VocabTree: return "Retrieval-based. Scales to thousands of unordered images.";
    }
    return "";
}

// Any value other than Global reads "Incremental", whereas matcherLabel returns an empty text for
// a value it does not know.
std::string mapperLabel(MapperKind mapper) { return mapper == MapperKind::Global ? "Global" : "Incremental"; }

std::string cameraModelLabel(const std::string& model) {
    if (model == "SIMPLE_RADIAL") return "Simple radial";
    if (model == "OPENCV") return "OpenCV";
    if (model == "PINHOLE") return "Pinhole (no distortion)";
    if (model == "OPENCV_FISHEYE") return "OpenCV fisheye";
    // An unknown model is shown under its raw name, so a setting that is not in the list still has
    // a readable label.
    return model;
}

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid. Its order is the order in which the model row receives the options.
const std::vector<std::string>& cameraModelNames() {
    static const std::vector<std::string> names = {"SIMPLE_RADIAL", "OPENCV", "PINHOLE", "OPENCV_FISHEYE"};
    return names;
}

// Counts cameras, not inputs. One video, one dual-fisheye video and two folders make 1 + 2 + 2 = 5
// cameras: "1 ordinary, 2 fisheye lenses, 2 image folders". A single dual-fisheye video already
// counts as two and gets a note.
std::string sourceMixNote(const std::vector<InputSource>& inputs) {
    int ordinary = 0, lenses = 0, spheres = 0, folders = 0;
    for (const InputSource& input : inputs) {
        switch (input.kind) {
        case InputKind::Video: ++ordinary; break;
        case InputKind::DualFisheye: lenses += 2; break;
        case InputKind::Video360: ++spheres; break;
        // Every kind not named above counts as an image folder, so a new InputKind needs its own
        // case to be described correctly.
        default: ++folders; break;
        }
    }
    const int total = ordinary + lenses + spheres + folders;
    if (total <= 1) return "";
    std::string parts;
    // Appends one count to the list, leaving out zero counts and putting a comma only between
    // entries. The order of the calls below is the order in the sentence.
    auto part = [&parts](int count, const std::string& what) {
        if (count == 0) return;
        if (!parts.empty()) parts += ", ";
        parts += std::to_string(count) + what;
    };
    part(ordinary, " ordinary");
    part(lenses, " fisheye lenses");
    part(spheres, " × 360°");
    part(folders, folders == 1 ? " image folder" : " image folders");
    return std::to_string(total) + " cameras — " + parts +
           ". Each is solved separately; the model above applies to ordinary footage, while fisheye and 360 sources "
           "set their own.";
}

bool sparseSettingsPanel(SparseSettings& settings, bool knownIntrinsics, const std::vector<InputSource>& inputs) {
    // Each section must be drawn in every frame, so the results are joined with |= and not with
    // ||, which would skip the remaining sections once one had changed.
    bool changed = matchingSection(settings);
    ImGui::Spacing();
    changed |= solvingSection(settings);
    ImGui::Spacing();
    changed |= cameraSection(settings, knownIntrinsics, inputs);
    ImGui::Spacing();
    changed |= featuresSection(settings);
    return changed;
}

}  // namespace vexa::ui

/*
 * Draws the training settings in five sections and judges splat budgets against the memory of the
 * GPU. For each frame the entry function builds a BudgetMemory from the GPU's size and hands it to
 * the splats section, where it supplies the cost per million splats, marks options that are too
 * large and feeds the warning under the row. The chosen technique runs through the panel as well:
 * it changes help texts and decides what a budget of 0 means. The formatting and budget functions
 * outside the anonymous namespace draw nothing and work from their arguments.
 */
#include "app/kit/training_panel.h"

#include <cmath>
#include <cstdio>

#include <imgui.h>

#include "app/kit/ui_theme.h"
#include "train/trainer_options.h"

namespace vexa::ui {
namespace {

std::string techniqueLabel(const gs::Technique& t) { return t == gs::Technique::Vanilla ? "Vanilla" : "MCMC"; }

// There is no default case, so a compiler that warns about unhandled enumerators points here when
// a technique is added. techniqueLabel would call such a technique "MCMC".
std::string techniqueDescription(const gs::Technique& t) {
    switch (t) {
    case gs::Technique::Vanilla:
        return "The original 3D Gaussian Splatting recipe. Starts from the sparse points and adds splats where the "
               "image is still wrong: small ones are cloned, large ones split, and faded ones removed. The count "
               "follows the scene — a detailed capture can reach a million or more — so memory is only known ahead "
               "with a splat budget. Fastest per step, and at its best on long runs.";
    case gs::Technique::MCMC:
        return "Gaussian splatting as MCMC. Trains a fixed number of splats: faded ones are moved onto strong ones "
               "and a little noise keeps them exploring, rather than growing more. Memory is known before training "
               "starts. Makes more of each splat, so it is usually sharper at the same count — but Auto's budget is "
               "smaller than what Vanilla grows, so raise it to compare like for like.";
    }
    return "";
}

// The cases follow the step counts offered in scheduleSection; another count gets an empty
// description.
std::string iterationsDescription(const int& v) {
    switch (v) {
    case 2000: return "A quick preview, to check the reconstruction and framing.";
    case 7000: return "A good scene fast. The usual choice.";
    case 15000: return "Visibly finer detail, about twice as long.";
    case 30000: return "Reference quality, as in the original paper. Little gain past it.";
    default: return "";
    }
}

// Each downscale halves the starting size, so 3 means an eighth: a 1600 px image starts at 200 px.
// Widening the stepper's range in scheduleSection calls for new cases here.
std::string downscalesDescription(int v) {
    switch (v) {
    case 0: return "Full size from the first step.";
    case 1: return "Starts at half size.";
    case 2: return "Starts at a quarter size. The default.";
    case 3: return "Starts at an eighth. For very large images.";
    case 4: return "Starts at a sixteenth. Rarely needed.";
    default: return "";
    }
}

// A degree v uses (v + 1) squared colour coefficients: 4 for degree 1, 9 for degree 2 and 16 for
// degree 3.
std::string shDegreeDescription(int v) {
    switch (v) {
    case 0: return "One colour per splat. Smallest files; flat, matte look.";
    case 1: return "Broad changes with angle. 4 colour coefficients per splat.";
    case 2: return "Softer highlights. 9 coefficients.";
    case 3: return "The standard. 16 coefficients — most of a splat's memory.";
    default: return "";
    }
}

std::string resolutionLabel(const int& v) { return v == 0 ? "Native" : std::to_string(v) + " px"; }

std::string resolutionDescription(const int& v) {
    switch (v) {
    case 0: return "The images as extracted, normally the ingest Max dimension. Most detail.";
    case 2400: return "Caps full-size photos while keeping fine detail.";
    case 1600: return "Balanced. metal-gauss's original default.";
    case 1200: return "Faster and lighter, a little softer.";
    case 800: return "Quick tests, or when memory is short.";
    default: return "";
    }
}

bool techniqueSection(TrainingSettings& s) {
    caption("TECHNIQUE", stageColors::train);
    return valueChoiceSetting<gs::Technique>(
        "Trainer",
        "How splats are fitted to your images. Both train on Vulkan from the same reconstruction and export the "
        "same .ply, so a project can be trained with each and compared.",
        s.technique, {gs::Technique::Vanilla, gs::Technique::MCMC}, techniqueLabel, techniqueDescription);
}

// The technique only changes the help text of the downscales row; the controls and their ranges
// are the same for both.
bool scheduleSection(TrainingSettings& s, bool isVanilla) {
    caption("SCHEDULE", stageColors::train);
    bool changed = valueChoiceSetting<int>(
        "Iterations",
        "Training steps. Each shows the trainer one image and nudges every splat toward it, so more steps give finer "
        "detail with diminishing returns.",
        s.iterations, {2000, 7000, 15000, 30000}, [](const int& v) { return std::to_string(v); },
        iterationsDescription);
    changed |= stepperSetting("Downscales",
                              isVanilla ? "Starts training on smaller images and doubles their size every 3000 "
                                          "steps, so the overall shape settles before fine detail."
                                        : "Starts training on smaller images and doubles their size in stages "
                                          "through the first part of the run, so the overall shape settles before "
                                          "fine detail.",
                              s.numDownscales, 0, 4, 1, downscalesDescription);
    changed |= stepperSetting("SH degree",
                              "Spherical harmonics let a splat's colour change with the viewing angle — shine, "
                              "reflections, sheen. Bands are switched on one at a time as training goes.",
                              s.shDegree, 0, 3, 1, shDegreeDescription);
    return changed;
}

bool splatsSection(TrainingSettings& s, bool isVanilla, const BudgetMemory& memory) {
    caption("SPLATS", stageColors::train);
    // Built anew in each frame, because the wording depends on the technique and the cost per
    // million on the estimate.
    const std::string budgetHelp =
        std::string(isVanilla ? "The most splats training may grow to. When full, new splats go where detail is "
                                "most needed as faded ones are removed."
                              : "The fixed number of splats training moves around.") +
        " Each million needs about " + gigabytesText(memory.perMillion()) +
        " of GPU memory while training; budgets this GPU cannot hold are marked too large.";
    // Both callbacks capture locals and parameters by reference, so they must not be kept beyond
    // this call.
    bool changed = valueChoiceSetting<uint64_t>(
        "Splat budget", budgetHelp, s.splatBudget, splatBudgetOptions(),
        [&](const uint64_t& n) { return budgetLabel(n, isVanilla, memory); },
        [&](const uint64_t& n) { return budgetDescription(n, isVanilla); });
    // Worked out after the budget row, so it judges the budget that row left. An empty text means
    // there is nothing to warn about.
    const PanelNote memoryNote = budgetMemoryNote(s, isVanilla, memory);
    if (!memoryNote.text.empty()) note(memoryNote);
    changed |= valueChoiceSetting<int>(
        "Training resolution",
        "Longest edge images are trained at. Images are kept in memory and one is uploaded per step, so a cap saves "
        "memory and time — most of all for imported reconstructions that link full-size photos.",
        s.trainingResolution, {0, 2400, 1600, 1200, 800}, resolutionLabel, resolutionDescription);
    return changed;
}

bool viewportSection(TrainingSettings& s) {
    caption("VIEWPORT", stageColors::train);
    return toggleSetting("Live visualizer",
                         "Renders the scene as it trains. Off trains faster: every frame drawn is GPU time training "
                         "does not get.",
                         "(off: faster)", s.visualizerEnabled);
}

bool outputSection(TrainingSettings& s) {
    caption("OUTPUT", stageColors::train);
    // testEvery cannot be edited in this panel; the help text only shows its current value.
    bool changed = toggleSetting(
        "Hold out test views",
        "Keeps one image in " + std::to_string(s.testEvery) +
            " out of training and scores the result against them (PSNR and SSIM), a fair measure of quality. Those "
            "views don't contribute to the scene — turn it off for a final run that uses them all.",
        nullptr, s.evalMode);
    changed |=
        toggleSetting("Export .ply", "The full scene with every SH band — for editors, viewers and opening again here.",
                      nullptr, s.exportPLY);
    changed |= toggleSetting("Export .splat", "A compact file without view-dependent colour, for web viewers.", nullptr,
                             s.exportSplat);
    return changed;
}

}  // namespace

// Examples: 500 reads "500", 300000 reads "300K", 2500000 reads "2.5M" and 30000000 reads "30M".
// The decimal is dropped only for whole millions.
std::string formatSplatCount(uint64_t n) {
    char text[32];
    if (n >= 1000000) {
        const double millions = static_cast<double>(n) / 1e6;
        std::snprintf(text, sizeof text, n % 1000000 == 0 ? "%.0fM" : "%.1fM", millions);
    } else if (n < 1000) {
        // The cast makes the argument match %llu on platforms where uint64_t is a different type
        // from unsigned long long.
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(n));
    } else {
        std::snprintf(text, sizeof text, "%.0fK", static_cast<double>(n) / 1e3);
    }
    return text;
}

const char* techniqueSummary(gs::Technique technique) {
    return technique == gs::Technique::Vanilla ? "Vanilla · adaptive density · Vulkan" : "MCMC · fixed budget · Vulkan";
}

// The first entry, 0, means that no count was chosen; budgetLabel shows it as "Unlimited" or
// "Auto" depending on the technique. The list is built once and the reference stays valid until
// the program ends.
const std::vector<uint64_t>& splatBudgetOptions() {
    static const std::vector<uint64_t> list = {0,       100000,   300000,   500000,   1000000,  2500000,
                                               5000000, 10000000, 30000000, 50000000, 100000000};
    return list;
}

// Models memory need as a straight line: base_ is the estimate for no splats and perMillion_ is
// what a million adds to it. perMillion_ reads base_, and members are initialised in declaration
// order, so the class must declare base_ first. The allowance is 85% of the GPU's memory, for
// example 6.8 GB of 8 GB.
BudgetMemory::BudgetMemory(uint64_t gpuMemory)
    : gpuMemory_(static_cast<double>(gpuMemory)),
      allowance_(0.85 * static_cast<double>(gpuMemory)),
      base_(static_cast<double>(gs::estimateTrainingBytes(0, 0))),
      perMillion_(static_cast<double>(gs::estimateTrainingBytes(1000000, 0)) - base_) {}

// With a base of 1 GB and 0.5 GB per million, 2.5 million splats come to 2.25 GB.
double BudgetMemory::estimate(uint64_t splats) const {
    return static_cast<double>(splats) * perMillion_ / 1000000.0 + base_;
}

// A need exactly equal to the allowance fits. budgetMemoryNote makes the same comparison, so the
// "too large" mark and the red note agree; change them together.
bool BudgetMemory::fits(uint64_t splats) const { return !(allowance_ < estimate(splats)); }

// Solves estimate for the count: an allowance of 6.8 GB, a base of 1 GB and 0.5 GB per million
// give 11.6 million. If the base alone exceeds the allowance the result is negative, and the test
// returns 0, since converting a negative double to an unsigned integer is undefined.
uint64_t BudgetMemory::mostThatFits() const {
    const double most = (allowance_ - base_) / perMillion_ * 1000000.0;
    return most > 0 ? static_cast<uint64_t>(most) : 0;
}

// The divisor is 2 to the power of 30, so 8589934592 bytes read "8.0 GB".
std::string gigabytesText(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", bytes / 1073741824.0);
    return text;
}

std::string budgetLabel(uint64_t budget, bool isVanilla, const BudgetMemory& memory) {
    if (budget == 0) return isVanilla ? "Unlimited" : "Auto";
    std::string label = formatSplatCount(budget);
    if (!memory.fits(budget)) label += " — too large";
    return label;
}

// The 30, 50 and 100 million options share the default text, and so does any new budget without a
// case of its own.
std::string budgetDescription(uint64_t budget, bool isVanilla) {
    switch (budget) {
    case 0:
        return isVanilla ? "Grows as far as the scene needs, up to what fits in GPU memory."
                         : "Scales with iterations: 100k up to 15000, rising to 500k by 30000.";
    case 100000: return "Small objects, previews, light files for the web.";
    case 300000: return "Simple scenes and small files.";
    case 500000: return "A typical object or room.";
    case 1000000: return "Detailed scenes. About what Vanilla grows to in 7000 iterations.";
    case 2500000: return "Large or highly detailed captures; best with longer runs.";
    case 5000000: return "Big outdoor scenes. Needs plenty of memory.";
    case 10000000: return "Very large scenes. Heavy files for most viewers.";
    default: return "For GPUs with a lot of memory.";
    }
}

PanelNote budgetMemoryNote(const TrainingSettings& s, bool isVanilla, const BudgetMemory& memory) {
    uint64_t budget = s.splatBudget;
    if (budget == 0) {
        // Unlimited growth has no count to judge, so the note stays empty.
        if (isVanilla) return {};
        // Auto is turned into the count that the iterations imply, so changing the iterations can
        // make this note appear or vanish.
        budget = gs::defaultSplatBudget(s.iterations);
    }
    const double need = memory.estimate(budget);
    // The need is held against the allowance, not the whole memory: on an 8 GB GPU a need of 7 GB
    // is flagged, because the allowance is 6.8 GB.
    if (memory.allowance() < need)
        return {formatSplatCount(budget) + " splats need about " + gigabytesText(need) + ", and this GPU has " +
                    gigabytesText(memory.gpuMemory()) +
                    ". Training will refuse to start. The most that fits is about " +
                    formatSplatCount(memory.mostThatFits()) + ", less with large images.",
                red, true};
    // Reached only by budgets that fit. With an allowance of 6.8 GB the line is at 4.76 GB, so a
    // need of 5 GB is marked orange and one of 4.5 GB gets no note.
    if (need > 0.7 * memory.allowance())
        return {formatSplatCount(budget) + " splats need about " + gigabytesText(need) + " of the " +
                    gigabytesText(memory.allowance()) +
                    " this GPU can give training, before images. Close to the limit — lower the image size if "
                    "training reports memory pressure.",
                orange, true};
    return {};
}

bool trainingSettingsPanel(TrainingSettings& settings, uint64_t gpuMemory) {
    // Read once, before the technique row is drawn, so that all sections of a frame agree. A
    // switch of trainer reaches their texts and notes in the next frame.
    const bool isVanilla = settings.technique == gs::Technique::Vanilla;
    const BudgetMemory memory(gpuMemory);
    bool changed = techniqueSection(settings);
    ImGui::Spacing();
    changed |= scheduleSection(settings, isVanilla);
    ImGui::Spacing();
    changed |= splatsSection(settings, isVanilla, memory);
    ImGui::Spacing();
    changed |= viewportSection(settings);
    ImGui::Spacing();
    changed |= outputSection(settings);
    return changed;
}

}  // namespace vexa::ui

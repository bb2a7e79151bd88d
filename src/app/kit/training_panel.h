// The training settings of one project as a column of setting rows, with the
// splat budget judged against the GPU's memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/kit/widgets.h"
#include "project/project_settings.h"
#include "train/technique.h"

namespace vexa::ui {

// Draws and edits `settings`; true when a control changed it this frame.
// gpuMemory: the device's memory in bytes.
bool trainingSettingsPanel(TrainingSettings& settings, uint64_t gpuMemory);

// Short splat count: "1M", "2.5M", "12.3M", "999", "1K", "2K" (1500).
std::string formatSplatCount(uint64_t n);
// "Vanilla · adaptive density · Vulkan" or "MCMC · fixed budget · Vulkan".
const char* techniqueSummary(gs::Technique technique);

// ---- Decisions, free of ImGui ----

// The splat budgets offered.
const std::vector<uint64_t>& splatBudgetOptions();

// How much GPU memory a splat budget needs for training, against what a GPU of
// `gpuMemory` bytes can give.
class BudgetMemory {
public:
    explicit BudgetMemory(uint64_t gpuMemory);
    double gpuMemory() const { return gpuMemory_; }
    double allowance() const { return allowance_; }
    double perMillion() const { return perMillion_; }
    double estimate(uint64_t splats) const;
    bool fits(uint64_t splats) const;
    // The most splats that fit; 0 when none do.
    uint64_t mostThatFits() const;

private:
    double gpuMemory_;
    double allowance_;
    double base_;
    double perMillion_;
};

// "%.1f GB" of bytes / 2^30.
std::string gigabytesText(double bytes);
// Label of a budget choice entry: "Unlimited"/"Auto" for 0, else the short
// count, with " — too large" when it does not fit.
std::string budgetLabel(uint64_t budget, bool isVanilla, const BudgetMemory& memory);
std::string budgetDescription(uint64_t budget, bool isVanilla);
// The memory note under the budget choice; no text when none is due.
PanelNote budgetMemoryNote(const TrainingSettings& settings, bool isVanilla, const BudgetMemory& memory);

}  // namespace vexa::ui

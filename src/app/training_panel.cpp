/*
 * Gives the training settings panel and its memory budget helpers fixed results: nothing is drawn
 * or computed, texts come back empty, and every splat count fits.
 */
#include "app/training_panel.h"

namespace vexa::ui {

bool trainingSettingsPanel(TrainingSettings&, uint64_t) { return false; }
std::string formatSplatCount(uint64_t) { return {}; }
const char* techniqueSummary(gs::Technique) { return ""; }
const std::vector<uint64_t>& splatBudgetOptions() {
    // Static because the function returns a reference, which must stay valid after the call. The
    // list is empty, so callers cannot index it.
    static const std::vector<uint64_t> list;
    return list;
}
BudgetMemory::BudgetMemory(uint64_t gpuMemory) : gpuMemory_(double(gpuMemory)), allowance_(0), base_(0), perMillion_(0) {}
double BudgetMemory::estimate(uint64_t) const { return 0; }
bool BudgetMemory::fits(uint64_t) const { return true; }
uint64_t BudgetMemory::mostThatFits() const { return 0; }
std::string gigabytesText(double) { return {}; }
std::string budgetLabel(uint64_t, bool, const BudgetMemory&) { return {}; }
std::string budgetDescription(uint64_t, bool) { return {}; }
PanelNote budgetMemoryNote(const TrainingSettings&, bool, const BudgetMemory&) { return {}; }

}  // namespace vexa::ui

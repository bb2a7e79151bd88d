/*
 * Checks the planner's arithmetic on made-up device descriptions, so no GPU is needed. A plan
 * takes 85% of the available memory as usable, subtracts a fixed part that grows with the image
 * size, and divides the rest by the bytes of a splat to get `fit`. The technique and the requested
 * budget then decide the final budget, the MCMC start count or an error. The expected numbers and
 * messages are exact, so a change to a per-pixel, per-splat or fixed cost must be carried through
 * the cases here.
 */
#include "train/memory_plan.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace vexa::gs {
namespace {

constexpr uint64_t GiB = 1ull << 30;

DeviceMemory eightGiB() {
    DeviceMemory d;
    d.vramBytes = 8 * GiB;
    d.maxAllocationBytes = 4 * GiB;
    d.maxStorageBufferRange = 4 * GiB;
    return d;
}

// Options pass through normalizeOptions before planning. A budget of 0 asks for the automatic one.
TrainerOptions normalised(Technique technique, int iterations, uint64_t budget) {
    TrainerOptions o;
    o.technique = technique;
    o.iterations = iterations;
    o.splatBudget = budget;
    normalizeOptions(o);
    return o;
}

// Returns the planner's message, or an empty string when planning succeeds, so an expected failure
// that does not happen shows up as a text mismatch. Exceptions of other types are not caught and
// fail the test.
std::string failure(const DeviceMemory& d, int w, int h, const TrainerOptions& o) {
    try {
        planTrainingMemory(d, w, h, o);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return {};
}

TEST(MemoryPlanTest, EightGigabyteDevice) {
    const MemoryPlan plan = planTrainingMemory(eightGiB(), 1920, 1080, normalised(Technique::MCMC, 30000, 0));
    // 0.85 * 8 GiB, rounded down. The fixed part is 1920 * 1080 * 228 + 402653184 = 875433984
    // bytes, and the remaining 6426010419 bytes at 1269 a splat give 5063837. Messages round that
    // down to thousands.
    EXPECT_EQ(plan.usable, 7301444403u);
    EXPECT_EQ(plan.fixedBytes, 875433984u);
    EXPECT_EQ(plan.fit, 5063837u);
    EXPECT_EQ(plan.budget, 500000u);
    EXPECT_EQ(plan.mcmcStart, 150000u);

    EXPECT_EQ(failure(eightGiB(), 1920, 1080, normalised(Technique::MCMC, 30000, 6000000)),
              "A budget of 6000000 splats needs about 7.9 GB of GPU memory; this GPU has 8.0 GB. "
              "The largest budget that fits is about 5063000.");
    // A budget whose bytes do not fit in 64 bits.
    EXPECT_EQ(failure(eightGiB(), 1920, 1080, normalised(Technique::MCMC, 30000, 14536441350440940ull)),
              "A budget of 14536441350440940 splats needs about 17179869184.8 GB of GPU memory; this GPU has 8.0 GB. "
              "The largest budget that fits is about 5063000.");

    DeviceMemory budgeted = eightGiB();
    budgeted.budgetBytes = 3 * GiB;
    budgeted.budgetUsage = 1 * GiB;
    EXPECT_EQ(planTrainingMemory(budgeted, 1920, 1080, normalised(Technique::Vanilla, 7000, 0)).available, 4 * GiB);
    // GB in messages means 2^30 bytes.
    EXPECT_EQ(formatGB(8589934592ull), "8.0 GB");
}

// Showing a scene needs its splats in host memory, then a render-only model
// and renderer on the device (on a CPU device, in the same memory).
TEST(MemoryPlanTest, ScenesToShow) {
    DeviceMemory lavapipe;
    lavapipe.vramBytes = 2 * GiB;
    lavapipe.hostMemory = true;
    DeviceMemory discrete = eightGiB();
    discrete.budgetBytes = 1 * GiB;
    const struct {
        const DeviceMemory& device;
        uint64_t count;
        uint64_t host;
        std::string problem;
    } rows[] = {
        {lavapipe, 1000000, 16 * GiB, ""},
        {lavapipe, 10000000, 4 * GiB, "its 10000000 splats need 7.3 GB, more than this computer's 4.0 GB of memory"},
        {lavapipe, 10000000, 0, "its 10000000 splats need 5.1 GB of GPU memory; this GPU has 2.0 GB"},
        {discrete, 1000000, 16 * GiB, ""},
        {discrete, 10000000, 16 * GiB, "its 10000000 splats need 5.1 GB of GPU memory; this GPU has 1.0 GB"},
        {discrete, 10000000, 2 * GiB, "its 10000000 splats need 2.2 GB, more than this computer's 2.0 GB of memory"},
    };
    // Host memory is tested first, and a host size of 0 skips that test. On the CPU device it must
    // hold both shares, 2.2 + 5.1 = 7.3 GB; on the discrete one just the 2.2 GB.
    for (const auto& row : rows) EXPECT_EQ(viewMemoryProblem(row.device, row.count, row.host), row.problem);
}

TEST(MemoryPlanTest, StartCountsAndCaps) {
    const struct {
        uint64_t budget;
        uint64_t start;
    } starts[] = {{500, 500},      {1500, 1000},     {2001, 1000},      {2002, 1001},
                  {149999, 74999}, {150000, 150000}, {1000000, 150000}, {0, 50000}};
    // Below 150000 the start is half the budget, rounded down, but at least 1000 and no more than
    // the budget itself: 2002 gives 1001, 1500 gives 1000 and 500 gives 500. The explicit budgets
    // from 150000 up start at 150000.
    for (const auto& s : starts) {
        const MemoryPlan plan = planTrainingMemory(eightGiB(), 640, 480, normalised(Technique::MCMC, 7000, s.budget));
        EXPECT_EQ(plan.mcmcStart, s.start) << s.budget;
    }
    const uint64_t fit = planTrainingMemory(eightGiB(), 640, 480, normalised(Technique::Vanilla, 7000, 0)).fit;
    const struct {
        uint64_t asked;
        uint64_t cap;
    } caps[] = {{0, fit}, {fit + 1, fit}, {123456, 123456}, {fit, fit}};
    // Vanilla treats the budget as a cap: asking for more than fits is lowered to `fit` without an
    // error, whereas MCMC refuses.
    for (const auto& c : caps)
        EXPECT_EQ(planTrainingMemory(eightGiB(), 640, 480, normalised(Technique::Vanilla, 7000, c.asked)).budget,
                  c.cap);
}

TEST(MemoryPlanTest, LimitsOfSmallAndCpuDevices) {
    // Images that leave no room at all, and room for less than one splat.
    DeviceMemory small;
    small.vramBytes = 512ull << 20;
    small.maxAllocationBytes = small.maxStorageBufferRange = 512ull << 20;
    const std::string tooLarge =
        "The training images (1920x1080) do not fit in this GPU's 0.5 GB. "
        "Lower the training resolution.";
    EXPECT_EQ(failure(small, 1920, 1080, normalised(Technique::Vanilla, 7000, 0)), tooLarge);
    DeviceMemory edge = small;
    const uint64_t fixed = 1920ull * 1080 * 228 + 402653184;
    // Works back from the 85% rule to a device with about 1000 bytes left after the fixed part,
    // less than the 1269 one splat needs.
    edge.vramBytes = static_cast<uint64_t>((fixed + 1000) / 0.85) + 1;
    EXPECT_NE(failure(edge, 1920, 1080, normalised(Technique::Vanilla, 7000, 0)).find("do not fit"), std::string::npos);

    // The automatic MCMC budget is tested like an explicit one.
    DeviceMemory oneGiB = small;
    oneGiB.vramBytes = GiB;
    // About 509 MB remain after the fixed part, room for some 401000 splats, so the automatic
    // 500000 is refused.
    EXPECT_NE(failure(oneGiB, 64, 64, normalised(Technique::MCMC, 30000, 0)).find("A budget of 500000"),
              std::string::npos);

    // The widest per-splat buffer (45 floats) must stay bindable.
    DeviceMemory lavapipe;
    lavapipe.vramBytes = 2 * GiB;
    lavapipe.maxAllocationBytes = 2 * GiB;
    lavapipe.maxStorageBufferRange = 128ull << 20;
    // Memory alone would allow about 1.1 million splats, but 45 floats take 180 bytes, so the 128
    // MiB binding range stops at 745654.
    EXPECT_EQ(planTrainingMemory(lavapipe, 128, 96, normalised(Technique::Vanilla, 7000, 0)).fit, (128ull << 20) / 180);

    // On a CPU device the dataset's RAM counts against the same memory.
    lavapipe.hostMemory = true;
    lavapipe.hostDataBytes = 1 * GiB;
    const MemoryPlan cpu = planTrainingMemory(lavapipe, 128, 96, normalised(Technique::Vanilla, 7000, 0));
    EXPECT_EQ(cpu.fixedBytes, 128ull * 96 * 228 + 402653184 + GiB);
    // With 1 GiB taken by the dataset, memory becomes the tighter limit again, at 272785 splats.
    EXPECT_EQ(cpu.fit, (cpu.usable - cpu.fixedBytes) / 1269);
    lavapipe.hostDataBytes = 2 * GiB;
    EXPECT_NE(failure(lavapipe, 128, 96, normalised(Technique::Vanilla, 7000, 0)).find("do not fit"),
              std::string::npos);
}

}  // namespace
}  // namespace vexa::gs

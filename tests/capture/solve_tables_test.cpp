// The camera solve's pure functions: progress parsers, crop options, pair
// lists and the GPU matcher's work plan.
#include <gtest/gtest.h>

#include <vulkan/vulkan.h>

#include <optional>
#include <string>
#include <vector>

#include "capture/colmap_progress.h"
#include "capture/pair_lists.h"
#include "capture/sift_match_plan.h"
#include "gs/vk_context.h"

using namespace vexa;

namespace {

std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) s += (s.empty() ? "" : " ") + a;
    return s;
}

std::vector<DatabaseImage> imagesWithIds(std::vector<uint32_t> ids) {
    std::vector<DatabaseImage> images;
    for (uint32_t id : ids) images.push_back({id, "f" + std::to_string(id) + ".jpg", 100});
    return images;
}

}  // namespace

TEST(SolveTables, BracketProgress) {
    const struct {
        const char* line;
        std::optional<double> fraction;
    } cases[] = {
        {"Processed file [12/200]", 0.06},
        {"Matching block [3/10, 1/10]", 0.3},
        {"[7/5]", 1.0},
        {"[5/0]", std::nullopt},
        {"[-2/4]", 0.0},
        {"no bracket 3/4]", std::nullopt},
        {"[3 of 4]", std::nullopt},
        {"[3/4 no end", std::nullopt},
        {"[x/4]", 0.0},
        {"Elapsed time: 0.1 [minutes]", std::nullopt},
        {"[1.5/3]", 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::optional<double> got = bracketProgress(c.line);
        ASSERT_EQ(got.has_value(), c.fraction.has_value());
        if (got) EXPECT_DOUBLE_EQ(*got, *c.fraction);
    }
}

TEST(SolveTables, MapperProgress) {
    auto parse = mapperProgress(20);
    const struct {
        const char* line;
        std::optional<double> fraction;
    } cases[] = {
        {"Registering image #5 (7)", 0.4},     {"Registering image #12 (num_reg_images=3)", 0.2},
        {"Registering image #1 (25)", 1.0},    {"Registering image #1", std::nullopt},
        {"Registering image #3 (none)", 0.05}, {"Loading images (12)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::optional<double> got = parse(c.line);
        ASSERT_EQ(got.has_value(), c.fraction.has_value());
        if (got) EXPECT_DOUBLE_EQ(*got, *c.fraction);
    }
}

TEST(SolveTables, UndistortCrop) {
    const struct {
        double bottom, side;
        const char* args;
        double sideCrop, bottomCrop;
    } cases[] = {
        {0, 0, "", 0, 0},
        {0.2, 0, "--roi_max_y 0.8000", 0, 0.2},
        {0, 0.1, "--roi_min_x 0.1000 --roi_max_x 0.9000 --roi_min_y 0.1000 --roi_max_y 0.9000", 0.1, 0},
        {0.45, 0.35, "--roi_min_x 0.1500 --roi_max_x 0.8500 --roi_min_y 0.1500 --roi_max_y 0.5500", 0.15, 0.45},
        {0.7, 0.5, "--roi_min_x 0.1250 --roi_max_x 0.8750 --roi_min_y 0.1250 --roi_max_y 0.5000", 0.125, 0.5},
        {-1, -1, "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bottom) + " / " + std::to_string(c.side));
        const UndistortCrop crop = undistortCrop(c.bottom, c.side);
        EXPECT_EQ(joined(crop.args), c.args);
        EXPECT_NEAR(crop.sideCrop, c.sideCrop, 1e-12);
        EXPECT_NEAR(crop.bottomCrop, c.bottomCrop, 1e-12);
    }
    std::vector<std::string> args = {"x"};
    pushOption(args, "--n", 1.0 / 3.0);
    EXPECT_EQ(joined(args), "x --n 0.3333");
}

// A short video's few dozen frames are matched pair by pair; a long one
// with more successors the more frames it has, and its loop closed.
TEST(SolveTables, TheMatchingFollowsTheFrameCount) {
    struct Row {
        Matcher chosen;
        int overlap;
        size_t images;
        Matcher matcher;
        int wantOverlap;
        bool closeLoop;
    };
    const Row rows[] = {
        {Matcher::Sequential, 15, 40, Matcher::Exhaustive, 15, false},
        {Matcher::Sequential, 15, kExhaustiveUpTo, Matcher::Exhaustive, 15, false},
        {Matcher::Sequential, 15, kExhaustiveUpTo + 1, Matcher::Sequential, 15, true},
        {Matcher::Sequential, 15, 600, Matcher::Sequential, 60, true},
        {Matcher::Sequential, 80, 600, Matcher::Sequential, 80, true},
        {Matcher::Sequential, 15, 0, Matcher::Sequential, 15, false},  // not known
        {Matcher::Exhaustive, 15, 600, Matcher::Exhaustive, 15, false},
        {Matcher::VocabTree, 15, 40, Matcher::VocabTree, 15, false},
    };
    for (const Row& row : rows) {
        const MatchPlan plan = matchPlan(row.chosen, row.overlap, row.images);
        EXPECT_EQ(plan.matcher, row.matcher) << row.images;
        EXPECT_EQ(plan.overlap, row.wantOverlap) << row.images;
        EXPECT_EQ(plan.closeLoop, row.closeLoop) << row.images;
    }
}

TEST(SolveTables, PairLists) {
    // Positions in name order map to ids; ids deliberately out of order.
    const std::vector<uint32_t> ids = {9, 4, 7, 1, 12, 3};
    auto positions = [&](const std::vector<ImagePair>& pairs) {
        std::string s;
        for (auto [a, b] : pairs) {
            const auto pa = std::find(ids.begin(), ids.end(), a) - ids.begin();
            const auto pb = std::find(ids.begin(), ids.end(), b) - ids.begin();
            s += "(" + std::to_string(pa) + "," + std::to_string(pb) + ")";
        }
        return s;
    };
    const auto images = imagesWithIds(ids);
    EXPECT_EQ(positions(sequentialPairs(images, 3, true)),
              "(0,1)(0,2)(0,3)(0,4)(1,2)(1,3)(1,4)(1,5)(2,3)(2,4)(2,5)(3,4)(3,5)(4,5)");
    EXPECT_EQ(positions(sequentialPairs(images, 1, false)), "(0,1)(1,2)(2,3)(3,4)(4,5)");
    EXPECT_EQ(positions(sequentialPairs(images, 1, true)), "(0,1)(1,2)(2,3)(3,4)(4,5)");
    EXPECT_EQ(positions(sequentialPairs(images, 2, true)), "(0,1)(0,2)(1,2)(1,3)(2,3)(2,4)(3,4)(3,5)(4,5)");
    EXPECT_TRUE(sequentialPairs(images, 0, true).empty());
    EXPECT_TRUE(sequentialPairs(images, -4, true).empty());
    EXPECT_TRUE(sequentialPairs({}, 5, true).empty());
    // A video that comes back to its start: its first and last images meet.
    EXPECT_EQ(positions(sequentialPairs(images, 2, false, true)),
              "(0,1)(0,2)(1,2)(1,3)(2,3)(2,4)(3,4)(3,5)(4,5)(0,4)(0,5)(1,4)(1,5)");
    EXPECT_EQ(positions(sequentialPairs(images, 1000, false, true)), positions(sequentialPairs(images, 1000, false)));
    // A large overlap with the quadratic extension stays free of repeats and
    // of shifts past 2^30.
    EXPECT_EQ(sequentialPairs(images, 1000, true).size(), 15u);

    EXPECT_EQ(positions(exhaustivePairs(imagesWithIds({9, 4, 7}))), "(0,1)(0,2)(1,2)");
    EXPECT_EQ(exhaustivePairs(imagesWithIds(std::vector<uint32_t>(40, 1))).size(), 780u);
    EXPECT_TRUE(exhaustivePairs(imagesWithIds({5})).empty());
}

TEST(SolveTables, DescriptorBudgetAndSpeedClass) {
    constexpr uint64_t MiB = 1ull << 20, GiB = 1ull << 30;
    EXPECT_EQ(descriptorBudget(512 * MiB, 1 * GiB), 256 * MiB);
    EXPECT_EQ(descriptorBudget(8 * GiB, 4 * GiB), 2 * GiB);
    EXPECT_EQ(descriptorBudget(24 * GiB, 1 * GiB), 512 * MiB);
    EXPECT_EQ(descriptorBudget(GiB - 1, 64 * MiB), 32 * MiB);

    // lavapipe: 2 GiB heap and allocation, 128 MiB storage range: chunks fit one binding.
    gs::DeviceInfo cpu;
    cpu.deviceType = VK_PHYSICAL_DEVICE_TYPE_CPU;
    cpu.vramBytes = 2 * GiB;
    cpu.maxAllocationBytes = 2 * GiB;
    cpu.maxStorageBufferRange = 128 * MiB;
    const MatchLimits limits = matchLimits(cpu);
    EXPECT_EQ(limits.chunkBytes, 128 * MiB);
    EXPECT_EQ(limits.storageRange, 128 * MiB);
    // A CPU device does a few 1e7 products a second: a submission, and so the
    // wait of a cancel, stays under a second.
    EXPECT_LE(limits.productsPerSubmission, 1e7);
    EXPECT_LT(productsPerSubmission(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU), 1.5e9);
    EXPECT_EQ(productsPerSubmission(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU), 1.5e9);
}

TEST(SolveTables, BatchPlan) {
    // Images 1-3 in chunk 0, 4-5 in chunk 1; image 3 has no descriptors.
    const std::map<uint32_t, ImageRows> images = {
        {1, {0, 0, 100}}, {2, {0, 100, 200}}, {3, {0, 300, 0}}, {4, {1, 0, 300}}, {5, {1, 300, 50}},
    };
    const std::vector<ImagePair> given = {{4, 1}, {1, 2}, {5, 4}, {2, 5}, {3, 1}, {2, 1}};
    const auto ordered = orderPairs(given, images);
    EXPECT_EQ(ordered, (std::vector<ImagePair>{{1, 2}, {3, 1}, {2, 1}, {4, 1}, {2, 5}, {5, 4}}));

    auto describe = [](const std::vector<MatchBatch>& batches) {
        std::string s;
        for (const auto& b : batches) {
            s += "[" + std::to_string(b.lo) + std::to_string(b.hi) + " e" + std::to_string(b.emptyPairs);
            for (const auto& e : b.entries)
                s += " " + std::to_string(e.imageA) + std::to_string(e.imageB) + "@" + std::to_string(e.offset);
            s += " r" + std::to_string(b.resultRows) + "]";
        }
        return s;
    };
    // Unlimited: one batch per chunk pair; across chunks A is the lower chunk's image.
    EXPECT_EQ(describe(planBatches(ordered, images, 1e18, 1u << 30)),
              "[00 e1 12@0 21@100 r300][01 e0 14@0 25@100 r300][11 e0 54@0 r50]");
    // 2e4 products per batch: (1,2) fills its batch, the empty pair still joins
    // it; a pair larger than the limit runs alone.
    EXPECT_EQ(describe(planBatches(ordered, images, 2e4, 1u << 30)),
              "[00 e1 12@0 r100][00 e0 21@0 r200][01 e0 14@0 r100][01 e0 25@0 r200][11 e0 54@0 r50]");
    // The results limit splits batches the same way.
    EXPECT_EQ(describe(planBatches(ordered, images, 1e18, 250)),
              "[00 e1 12@0 r100][00 e0 21@0 r200][01 e0 14@0 r100][01 e0 25@0 r200][11 e0 54@0 r50]");
    EXPECT_EQ(describe(planBatches(ordered, images, 1e18, 300)),
              "[00 e1 12@0 21@100 r300][01 e0 14@0 25@100 r300][11 e0 54@0 r50]");
    EXPECT_TRUE(planBatches({}, images, 1e18, 10).empty());
}

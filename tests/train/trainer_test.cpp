// The trainer on a tiny in-memory dataset: construction, schedules, step
// results, evaluation, previews, snapshots, exports, refinement and resume.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "gpu_fixture.h"
#include "gs/transfer.h"
#include "scene/ply.h"
#include "train/far_shell.h"
#include "train/random.h"
#include "train/splat_edit.h"
#include "train/trainer.h"

namespace vexa::gs {
namespace {

namespace fs = std::filesystem;
using testing::gpu;
using testing::kernels;

std::unique_ptr<TrainingView> makeView(float x, int w, int h) {
    auto view = std::make_unique<TrainingView>();
    view->name = "v" + std::to_string(x);
    view->camera.width = w;
    view->camera.height = h;
    view->camera.fx = view->camera.fy = 0.8f * w;
    view->camera.cx = 0.5f * w;
    view->camera.cy = 0.5f * h;
    view->camera.t[0] = -x;
    view->camera.t[2] = 5.0f;
    view->image.width = w;
    view->image.height = h;
    view->image.pixels.resize(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w; ++i) {
            uint8_t* p = &view->image.pixels[(static_cast<size_t>(y) * w + i) * 3];
            p[0] = static_cast<uint8_t>(i * 255 / w), p[1] = static_cast<uint8_t>(y * 255 / h), p[2] = 90;
        }
    return view;
}

// Three training views (and one held out) of 32 × 24 looking at a cloud of points.
std::unique_ptr<Dataset> tinyDataset(size_t points, bool heldOut) {
    auto ds = std::make_unique<Dataset>();
    for (float x : {-0.5f, 0.0f, 0.5f}) ds->train.push_back(makeView(x, 32, 24));
    if (heldOut) ds->heldOut.push_back(makeView(0.25f, 32, 24));
    uint64_t rng = 5;
    for (size_t i = 0; i < points; ++i) {
        for (int c = 0; c < 3; ++c) ds->points.positions.push_back(static_cast<float>(uniform01(rng) * 2 - 1));
        for (int c = 0; c < 3; ++c) ds->points.colors.push_back(static_cast<uint8_t>(splitMix64(rng) % 256));
    }
    ds->radius = 0.5f;
    ds->maxWidth = 32;
    ds->maxHeight = 24;
    return ds;
}

TrainerOptions options(Technique technique, uint64_t budget) {
    TrainerOptions o;
    o.technique = technique;
    o.iterations = 50;
    o.splatBudget = budget;
    o.refineEvery = 1000;
    o.farShellPoints = 0;  // counts below are of the sparse points alone
    return o;
}

class TrainerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vexa_trainer_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
    std::vector<std::string> lines;
    Trainer::LogFn logger() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
    // One step resumed at step `at` of `iterations` (refining at every step)
    // from the sparse points' splats, 0.01 in size, and after them one opaque
    // splat a row at (x, 0, z) with these standard deviations, from `first`
    // on. The budget leaves `room` splats to grow by.
    struct Placed {
        float z, sizes[3];
        float x = 0.0f;
    };
    struct LateStep {
        size_t first = 0;
        TrainerOptions options;
        std::string message;
        HostSplats after;
    };
    LateStep stepLate(const Dataset& ds, Technique technique, const std::vector<Placed>& placed, uint64_t room = 0,
                      int32_t at = 45, int32_t iterations = 50) {
        LateStep late;
        HostSplats splats = initializeFromPoints(ds.points, InitOptions{150, false, 0.5f});
        late.first = static_cast<size_t>(splats.count);
        for (size_t k = 0; k < late.first; ++k) std::fill_n(&splats.scales[3 * k], 3, std::log(0.01f));
        resizeSplats(splats, late.first + placed.size());
        for (size_t r = 0; r < placed.size(); ++r) {
            const size_t k = late.first + r;
            splats.means[3 * k] = placed[r].x;
            splats.means[3 * k + 2] = placed[r].z;
            for (int a = 0; a < 3; ++a) splats.scales[3 * k + a] = std::log(placed[r].sizes[a]);
            splats.quats[4 * k] = 1.0f;
            splats.opacity[k] = 2.0f;
        }
        AdamMoments moments;
        resizeMoments(moments, static_cast<size_t>(splats.count));
        CheckpointHeader h;
        h.technique = technique == Technique::Vanilla ? 0 : 1;
        h.step = at;
        const std::string path = (dir / "late.vexa").string();
        saveCheckpoint(path, h, splats, moments);

        late.options = options(technique, splats.count + room);
        late.options.iterations = iterations;
        late.options.refineEvery = 1;
        Trainer trainer(gpu(), kernels(), ds, late.options, nullptr);
        trainer.resume(path);
        late.message = trainer.step(false).message;
        late.after = trainer.snapshot();
        return late;
    }
};

TEST_F(TrainerTest, ConstructionCountsAndStartLine) {
    const auto ds = tinyDataset(150, true);
    Trainer mcmc(gpu(), kernels(), *ds, options(Technique::MCMC, 1500), logger());
    EXPECT_EQ(mcmc.splatCount(), 1000u);
    EXPECT_EQ(mcmc.splatCapacity(), 1500u);
    EXPECT_EQ(mcmc.splatBudget(), 1500u);
    EXPECT_EQ(mcmc.startCount(), 1000u);
    EXPECT_FLOAT_EQ(mcmc.scale(), 0.55f);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("MCMC: 3 training views, 1 held out, 150 sparse points; starting with 1000 splats "
                             "(budget 1500). Device: ",
                             0),
              0u)
        << lines[0];

    Trainer vanilla(gpu(), kernels(), *ds, options(Technique::Vanilla, 5000), nullptr);
    EXPECT_EQ(vanilla.splatCount(), 150u);
    EXPECT_EQ(vanilla.splatCapacity(), 5000u);  // min(cap, max(2 × 150, 200000))

    const auto empty = tinyDataset(0, false);
    lines.clear();
    Trainer noPoints(gpu(), kernels(), *empty, options(Technique::Vanilla, 0), logger());
    EXPECT_EQ(noPoints.splatCount(), kMaxFillerPoints);  // random splats, as a sparse cloud gets
    EXPECT_NE(lines.at(0).find(" 0 sparse points; starting with 10000 splats (cap "), std::string::npos) << lines[0];
    EXPECT_EQ(lines.at(1),
              "The model has no sparse points: training starts from 10000 random splats filling the scene.");
    Trainer smallCap(gpu(), kernels(), *empty, options(Technique::Vanilla, 500), nullptr);
    EXPECT_EQ(smallCap.splatCount(), 500u);
    EXPECT_EQ(noPoints.evaluate().views, 0);  // nothing held out: zeros, no GPU work
    EXPECT_EQ(noPoints.evaluate().psnr, 0.0f);
}

TEST_F(TrainerTest, FarContentJoinsTheInitialSplats) {
    auto ds = tinyDataset(150, false);
    ds->center[2] = -5.0f;  // the cameras' centre; the far sphere lies 5 beyond it
    TrainerOptions o = options(Technique::Vanilla, 100000);
    o.farShellPoints = 400;
    const HostSplats far = farShellSplats(ds->train, ds->points, FarShellOptions{400, 5.0f, {0, 0, -5.0f}}).splats;
    ASSERT_GT(far.count, 0u);

    Trainer vanilla(gpu(), kernels(), *ds, o, logger());
    EXPECT_EQ(vanilla.splatCount(), 150u + far.count);
    EXPECT_NE(lines.at(0).find(" 150 sparse points, " + std::to_string(far.count) + " far; starting with "),
              std::string::npos)
        << lines[0];
    const HostSplats start = vanilla.snapshot();
    for (size_t c = 0; c < 3; ++c) EXPECT_EQ(start.means[3 * 150 + c], far.means[c]);  // after the sparse points

    o.technique = Technique::MCMC;
    o.splatBudget = 1500;
    Trainer mcmc(gpu(), kernels(), *ds, o, nullptr);
    EXPECT_EQ(mcmc.splatCount(), 1000u);  // the start count; far splats replace padding
    EXPECT_EQ(mcmc.snapshot().means[3 * 150], far.means[0]);

    // More sparse points than MCMC starts with (1000 of its 1500): the far
    // splats are still among the splats it starts with.
    auto crowded = tinyDataset(1200, false);
    crowded->center[2] = -5.0f;
    const HostSplats crowdedFar =
        farShellSplats(crowded->train, crowded->points, FarShellOptions{400, 5.0f, {0, 0, -5.0f}}).splats;
    ASSERT_GT(crowdedFar.count, 0u);
    Trainer tight(gpu(), kernels(), *crowded, o, nullptr);
    const HostSplats begun = tight.snapshot();
    ASSERT_EQ(begun.count, 1000u);
    size_t found = 0;
    for (size_t k = 0; k < crowdedFar.count; ++k)
        for (size_t i = 0; i < begun.count; ++i)
            if (std::equal(&begun.means[3 * i], &begun.means[3 * i] + 3, &crowdedFar.means[3 * k])) {
                ++found;
                break;
            }
    EXPECT_EQ(found, crowdedFar.count);

    // The start line says why there is no far content: sparse points all
    // around the cameras, or none asked for.
    auto walled = tinyDataset(0, false);
    walled->center[2] = -5.0f;
    for (int x = -60; x <= 60; ++x)
        for (int y = -60; y <= 60; ++y) {
            const float p[3] = {x * 0.05f, y * 0.05f, 1.0f};
            walled->points.positions.insert(walled->points.positions.end(), p, p + 3);
            walled->points.colors.insert(walled->points.colors.end(), {90, 90, 90});
        }
    o.technique = Technique::Vanilla;
    lines.clear();
    Trainer room(gpu(), kernels(), *walled, o, logger());
    EXPECT_NE(lines.at(0).find(
                  " 14641 sparse points, no far splats (sparse points lie in front of all the training views see); "),
              std::string::npos)
        << lines[0];
    o.farShellPoints = 0;
    lines.clear();
    Trainer none(gpu(), kernels(), *walled, o, logger());
    EXPECT_NE(lines.at(0).find(" 14641 sparse points; starting with "), std::string::npos) << lines[0];
}

TEST_F(TrainerTest, FarSplatsNoViewShowsAreLeftOutOfTheSceneFiles) {
    // Two opaque near splats in front of the cameras, a far one right behind
    // them, a far one beside them and a far one only the held-out view sees.
    HostSplats crafted;
    resizeSplats(crafted, 5);
    const float means[5][3] = {{0, 0, 0}, {0, 0, 0.5f}, {0, 0, 10}, {5, 0, 10}, {11, 0, 10}};
    const float logScales[5] = {0, 0, std::log(0.1f), std::log(0.5f), std::log(0.1f)};
    for (size_t i = 0; i < 5; ++i) {
        std::copy_n(means[i], 3, &crafted.means[3 * i]);
        std::fill_n(&crafted.scales[3 * i], 3, logScales[i]);
        crafted.quats[4 * i] = 1.0f;
        crafted.opacity[i] = 8.0f;
    }
    AdamMoments moments;
    resizeMoments(moments, 5);
    CheckpointHeader header;
    header.step = 1;
    header.iterations = 50;
    const std::string checkpoint = (dir / "crafted.vexa").string();
    saveCheckpoint(checkpoint, header, crafted, moments);

    const auto ds = tinyDataset(10, true);
    ds->heldOut[0]->camera.fx = ds->heldOut[0]->camera.fy = 9.6f;  // wider than the training views
    Trainer trainer(gpu(), kernels(), *ds, options(Technique::Vanilla, 1000), logger());
    trainer.resume(checkpoint);
    const std::vector<float> weights = trainer.viewWeights();
    ASSERT_EQ(weights.size(), 5u);
    EXPECT_GT(weights[0], 100.0f);  // the near splats draw much of each view
    EXPECT_LT(weights[2], 0.5f) << "hidden";
    EXPECT_GT(weights[3], 5.0f) << "seen beside them";
    EXPECT_GT(weights[4], 0.5f) << "seen by the held-out view";

    const std::string ply = (dir / "scene.ply").string();
    lines.clear();
    trainer.exportPly(ply);
    const HostSplats written = readPly(ply);
    ASSERT_EQ(written.count, 4u);
    EXPECT_EQ(written.means[3 * 2], 5.0f);  // the hidden far splat is the one left out
    EXPECT_EQ(written.means[3 * 3], 11.0f);
    EXPECT_EQ(trainer.snapshot().count, 5u);  // the model keeps it
    EXPECT_EQ(lines.at(0),
              "Left out 1 far splat(s) that no view shows: the scene files hold 4 of the 5 trained splats");

    // Training itself drops every splat no training view shows (the held-out
    // view does not count there): a Vanilla refinement that looks for them
    // keeps the three the training views see.
    TrainerOptions densifying = options(Technique::Vanilla, 1000);
    densifying.iterations = 3000;
    densifying.densifyUntil = 1500;
    densifying.refineEvery = 100;
    Trainer later(gpu(), kernels(), *ds, densifying, logger());
    later.resume(checkpoint);
    StepResult result;
    later.refine(1000, result);
    const HostSplats kept = later.snapshot();
    ASSERT_EQ(kept.count, 3u) << result.message;
    EXPECT_EQ(kept.means[3 * 2], 5.0f);
    EXPECT_NE(result.message.find("(2 unseen)"), std::string::npos) << result.message;
    // Past the densifying steps (the first 1500 of 3000) the check prunes them itself.
    Trainer after(gpu(), kernels(), *ds, densifying, logger());
    after.resume(checkpoint);
    after.refine(2500, result);
    EXPECT_EQ(after.snapshot().count, 3u) << result.message;
    // The two near splats, past the size densifying allows, are held under it.
    EXPECT_EQ(result.message, "2 unseen pruned -> 3 splats; shrank 2 oversized splats");
}

// Held-out views draw from the near plane a viewer of the scene file uses,
// in its units, where that lies before the training views' own: in a frame
// of unit 2, a splat 0.015 world units before the held-out camera lies inside
// the training views' near plane yet shows. Whatever the units, the scene
// itself is drawn whole.
TEST_F(TrainerTest, HeldOutViewsDrawFromTheSceneFilesNearPlane) {
    auto ds = tinyDataset(150, true);
    // The figure in a frame of `unit`, with an opaque splat `depth` frame
    // units before the held-out camera (none for 0).
    const auto psnrWith = [&](double unit, float depth) {
        ds->frame.unit = unit;
        HostSplats splats = initializeFromPoints(ds->points, InitOptions{150, false, 0.5f});
        const size_t k = static_cast<size_t>(splats.count);
        resizeSplats(splats, k + 1);
        const float* held = ds->heldOut[0]->camera.t;  // R is the identity: the centre is -t
        const float mean[3] = {-held[0], -held[1], depth > 0 ? depth - held[2] : -100.0f};
        std::copy_n(mean, 3, &splats.means[3 * k]);
        std::fill_n(&splats.scales[3 * k], 3, std::log(0.01f));
        splats.quats[4 * k] = 1.0f;
        splats.opacity[k] = 8.0f;
        moveSplats(splats, nullptr, ds->frame, WorldFrame{});  // checkpoints hold world splats
        AdamMoments moments;
        resizeMoments(moments, static_cast<size_t>(splats.count));
        CheckpointHeader header;
        header.step = 1;
        header.iterations = 50;
        const std::string path = (dir / "near.vexa").string();
        saveCheckpoint(path, header, splats, moments);
        Trainer trainer(gpu(), kernels(), *ds, options(Technique::Vanilla, splats.count), nullptr);
        trainer.resume(path);
        return trainer.evaluate().psnr;
    };
    const float plain = psnrWith(1, 0);
    EXPECT_GT(std::abs(psnrWith(2, 0.0075f) - plain), 1.0f) << "drawn";
    EXPECT_NEAR(psnrWith(2, 0.0025f), plain, 0.01f) << "before the near plane";
    for (const double unit : {1e-4, 1e4}) EXPECT_NEAR(psnrWith(unit, 0), plain, 0.01f) << unit;
}

TEST_F(TrainerTest, StepsFollowTheSchedules) {
    const auto ds = tinyDataset(150, true);
    TrainerOptions o = options(Technique::MCMC, 600);
    o.shInterval = 2;
    o.numDownscales = 1;
    o.downscaleInterval = 2;
    Trainer trainer(gpu(), kernels(), *ds, o, nullptr);
    EXPECT_EQ(trainer.positionLearningRate(0).first, 0.5 * static_cast<double>(0.0002f));
    EXPECT_NEAR(trainer.positionLearningRate(50).first, 0.5 * static_cast<double>(0.000002f), 1e-12);

    const struct { int step, sh, level; } expected[] = {{1, 0, 1}, {2, 1, 0}, {3, 1, 0}, {4, 2, 0}, {6, 3, 0}};
    const std::vector<float> restAtStart = trainer.snapshot().shRest;
    StepResult r;
    for (const auto& e : expected) {
        while (trainer.stepsDone() < e.step) r = trainer.step(e.step == 1);
        EXPECT_EQ(r.step, e.step);
        EXPECT_EQ(r.shDegree, e.sh);
        EXPECT_EQ(r.level, e.level);
        EXPECT_EQ(r.splats, trainer.startCount());
        if (e.step == 1) {
            EXPECT_TRUE(r.hasLoss && r.hasPsnr);
            EXPECT_EQ(r.msPerStep, 0.0);  // nothing to time yet
            EXPECT_GT(r.pairs, 0);
            EXPECT_GT(r.psnr, 0.0f);
        } else {
            EXPECT_FALSE(r.hasLoss || r.hasPsnr);
            EXPECT_GT(r.msPerStep, 0.0);
        }
    }
    // Statistics accumulate between refinements, Adam moved the parameters.
    std::vector<float> hits(trainer.splatCount());
    Transfer xfer(gpu());
    xfer.download(trainer.gaussians().grad_hits, hits.data(), hits.size() * 4);
    float total = 0;
    for (float h : hits) total += h;
    EXPECT_GT(total, 0.0f);
    // The SH bands above 0 train once a degree draws them.
    EXPECT_NE(trainer.snapshot().shRest, restAtStart);

    const EvalResult eval = trainer.evaluate();
    EXPECT_EQ(eval.views, 1);
    EXPECT_GT(eval.psnr, 5.0f);
    EXPECT_GT(eval.ssim, -1.0f);
    EXPECT_EQ(trainer.stepsDone(), 6);  // evaluation does not step
}

TEST_F(TrainerTest, RefinementClearsStatisticsAndRepairsDivergedSplats) {
    const auto ds = tinyDataset(150, false);
    // A checkpoint whose first splat has a NaN position.
    HostSplats splats = initializeFromPoints(ds->points, InitOptions{150, false, 0.5f});
    splats.means[1] = std::nanf("");
    AdamMoments moments;
    for (size_t g = 0; g < 6; ++g) {
        moments.m[g].assign(splats.group(g).size(), 0.0f);
        moments.v[g].assign(splats.group(g).size(), 0.0f);
    }
    CheckpointHeader h;
    h.technique = 0;
    h.step = 10;
    h.seed = 3;
    const std::string path = (dir / "nan.vexa").string();
    saveCheckpoint(path, h, splats, moments);

    TrainerOptions o = options(Technique::Vanilla, 0);
    o.refineEvery = 1;
    o.densifyFrom = 0;
    o.gradThreshold = 1e30f;  // nothing densifies: only the repair and pruning show
    Trainer trainer(gpu(), kernels(), *ds, o, logger());
    trainer.resume(path);
    EXPECT_EQ(lines.back(), "Continuing from the checkpoint at step 10 (150 splats) towards 50");
    const StepResult r = trainer.step(false);
    EXPECT_EQ(r.step, 11);
    EXPECT_EQ(lines.back(), "step 11: reset 1 diverged splats");
    EXPECT_EQ(r.message, "0 cloned, 0 split, 1 pruned -> 149 splats");
    EXPECT_EQ(r.splats, 149u);
    std::vector<float> sum(149), hits(149);
    Transfer xfer(gpu());
    xfer.download(trainer.gaussians().grad_sum, sum.data(), sum.size() * 4);
    xfer.download(trainer.gaussians().grad_hits, hits.data(), hits.size() * 4);
    for (size_t i = 0; i < 149; ++i) ASSERT_TRUE(sum[i] == 0.0f && hits[i] == 0.0f) << i;

    // MCMC refinement reports relocation and growth.
    Trainer mcmc(
        gpu(), kernels(), *ds,
        [] {
            TrainerOptions m = options(Technique::MCMC, 1500);
            m.refineEvery = 2;
            return m;
        }(),
        nullptr);
    mcmc.step(false);
    const StepResult grown = mcmc.step(false);
    EXPECT_EQ(grown.message.rfind("relocated ", 0), 0u) << grown.message;
    EXPECT_GT(grown.splats, 1000u);
    EXPECT_NE(grown.message.find(", " + std::to_string(grown.splats) + " splats"), std::string::npos);
}

// After MCMC's last relocation nothing retires a splat that outgrows the
// oversized limit, so its refinements still keep far splats under it; near
// splats are left as they are, with no relocation to fill their place.
TEST_F(TrainerTest, McmcKeepsFarSizesAfterTheLastRelocation) {
    const auto ds = tinyDataset(150, false);  // radius 0.5: far beyond 2.5 from the centre
    const struct {
        float z, size;
        bool shrunk;
    } rows[] = {{4.0f, 2.0f, true}, {4.0f, 0.2f, false}, {0.5f, 1.0f, false}};
    std::vector<Placed> placed;
    for (const auto& r : rows) placed.push_back({r.z, {r.size, r.size, r.size}});
    const LateStep late = stepLate(*ds, Technique::MCMC, placed);  // relocation ended at step 42
    ASSERT_EQ(late.after.count, late.first + placed.size());
    EXPECT_EQ(late.message, "shrank 1 far splats");
    for (size_t i = 0; i < std::size(rows); ++i) {
        const size_t k = late.first + i;
        const float limit = kFarSizeShare * late.options.largeSplatFraction * rows[i].z;
        const float size = std::exp(late.after.scales[3 * k]);
        if (rows[i].shrunk)
            EXPECT_NEAR(size, limit, 1e-3f * limit) << i;
        else
            EXPECT_NEAR(size, rows[i].size, 0.05f * rows[i].size) << i;
        EXPECT_GT(late.after.opacity[k], -5.0f) << i;  // none retired
    }
}

// Once Vanilla stops densifying nothing prunes oversized splats, so its
// refinements hold each under kLateSizeShare times the oversized limit
// (which grows with the distance from the centre): the long axis of a thin
// splat shrinks, its short ones stay.
TEST_F(TrainerTest, VanillaHoldsSizesAfterDensifying) {
    const auto ds = tinyDataset(150, false);  // radius 0.5: scene scale 0.55
    const struct {
        float z;
        float before[3], after[3];
    } rows[] = {{0.5f, {1.0f, 0.02f, 0.02f}, {0.11f, 0.02f, 0.02f}},
                {0.5f, {0.1f, 0.1f, 0.1f}, {0.1f, 0.1f, 0.1f}},
                {4.0f, {2.0f, 2.0f, 0.5f}, {0.8f, 0.8f, 0.5f}},
                {4.0f, {0.6f, 0.6f, 0.6f}, {0.6f, 0.6f, 0.6f}}};
    std::vector<Placed> placed;
    for (const auto& r : rows) placed.push_back({r.z, {r.before[0], r.before[1], r.before[2]}});
    const LateStep late = stepLate(*ds, Technique::Vanilla, placed);  // densifying ended at step 25
    ASSERT_EQ(late.after.count, late.first + placed.size());
    EXPECT_EQ(late.message, "shrank 2 oversized splats");
    for (size_t i = 0; i < std::size(rows); ++i)
        for (int a = 0; a < 3; ++a) {
            const float size = std::exp(late.after.scales[3 * (late.first + i) + a]);
            EXPECT_NEAR(size, rows[i].after[a], 0.05f * rows[i].after[a]) << i << " " << a;
        }
}

// At the last refinement (step 2999 of 3000, refining every step), a splat
// that draws into a training view from a centre outside 1.2 times it splits
// in two, within MCMC's budget: viewers culling by centre would drop what it
// draws there. One wide on screen but centred in every view stays, as does
// one outside the views that reaches none, and one around a camera.
TEST_F(TrainerTest, SplatsDrawingFromOutsideAViewSplitAtTheEnd) {
    const auto ds = tinyDataset(150, false);
    // At depth 9, x = 7.5 lies past 1.2 times every view (the nearest centres
    // it at u = 35.9 of 32); sized 1 it reaches in, sized 0.1 not. Both are
    // far content, held under the far size limit. The last, 0.2 before the
    // middle camera, draws into the side views from far outside them.
    const std::vector<Placed> placed = {{4.0f, {0.6f, 0.6f, 0.6f}},
                                        {4.0f, {1.0f, 1.0f, 1.0f}, 7.5f},
                                        {4.0f, {0.1f, 0.1f, 0.1f}, 7.5f},
                                        {-4.8f, {0.3f, 0.3f, 0.3f}}};
    const auto message = [](size_t count) {
        return "shrank 2 far splats; split 1 drawing from outside a view -> " + std::to_string(count) + " splats";
    };
    const LateStep late = stepLate(*ds, Technique::MCMC, placed, 1, 2998, 3000);
    EXPECT_EQ(late.message, message(late.first + 5));
    const size_t n = static_cast<size_t>(late.after.count);
    ASSERT_EQ(n, late.first + 5);
    // The ones kept come first, in their order; the halves last, one each side of x = 7.5.
    EXPECT_NEAR(late.after.means[3 * late.first], 0.0f, 0.05f);
    EXPECT_NEAR(late.after.means[3 * (late.first + 1)], 7.5f, 0.05f);
    EXPECT_NEAR(late.after.means[3 * (late.first + 2) + 2], -4.8f, 0.05f);
    const float* halves = &late.after.means[3 * (n - 2)];
    EXPECT_GT(std::abs(halves[0] - halves[3]), 0.1f);
    EXPECT_NEAR(0.5f * (halves[0] + halves[3]), 7.5f, 0.05f);
    // At the budget, the splat that draws least goes to make room.
    EXPECT_EQ(stepLate(*ds, Technique::MCMC, placed, 0, 2998, 3000).message, message(late.first + 4));
    // Earlier nothing splits.
    EXPECT_EQ(stepLate(*ds, Technique::MCMC, placed, 1, 2997, 3000).message, "shrank 2 far splats");
    // Vanilla splits the same splat, with room to spare.
    const LateStep vanilla = stepLate(*ds, Technique::Vanilla, placed, 10, 2998, 3000);
    EXPECT_EQ(vanilla.message,
              "split 1 drawing from outside a view -> " + std::to_string(vanilla.first + 5) + " splats");
    EXPECT_EQ(stepLate(*ds, Technique::Vanilla, placed, 10, 2997, 3000).message, "");
}

// Just in front of the path between two training cameras, outside both
// their views, lies a splat only a camera across the scene sees, far away:
// every 500 steps it goes, with both techniques; a step earlier it stays.
TEST_F(TrainerTest, SplatsOnTheCameraPathGoEvery500Steps) {
    auto ds = tinyDataset(150, false);
    auto across = makeView(0.0f, 32, 24);
    across->camera.R[0] = across->camera.R[8] = -1.0f;  // at z = 5, looking back
    ds->train.push_back(std::move(across));
    const std::vector<Placed> placed = {{-4.9f, {0.1f, 0.1f, 0.1f}, -0.25f}};
    const auto kept = [](const HostSplats& s) {
        for (size_t i = 0; i < s.count; ++i)
            if (std::abs(s.means[3 * i] + 0.25f) < 0.01f && std::abs(s.means[3 * i + 2] + 4.9f) < 0.01f &&
                s.opacity[i] > -10.0f)
                return true;
        return false;
    };
    for (const Technique technique : {Technique::Vanilla, Technique::MCMC}) {
        const LateStep due = stepLate(*ds, technique, placed, 0, 499, 1000);
        EXPECT_NE(due.message.find("1 on the camera path"), std::string::npos) << due.message;
        EXPECT_FALSE(kept(due.after)) << techniqueName(technique);
        const LateStep before = stepLate(*ds, technique, placed, 0, 498, 1000);
        EXPECT_EQ(before.message.find("camera path"), std::string::npos) << before.message;
        EXPECT_TRUE(kept(before.after)) << techniqueName(technique);
    }
}

TEST_F(TrainerTest, PreviewSnapshotAndExports) {
    const auto ds = tinyDataset(150, false);
    Trainer trainer(gpu(), kernels(), *ds, options(Technique::MCMC, 1500), nullptr);
    trainer.step(false);
    EXPECT_FALSE(trainer.hasPreviewRenderer());
    Camera cam = ds->train[1]->camera;
    const uint8_t* first = trainer.renderPreview(cam);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(trainer.hasPreviewRenderer());
    EXPECT_EQ(first[3], 255);
    EXPECT_EQ(trainer.renderPreview(cam), first);  // same size: the same renderer

    const HostSplats snap = trainer.snapshot();
    EXPECT_EQ(snap.shDegree, 3);  // the final degree, whatever is active
    EXPECT_EQ(snap.count, 1000u);
    EXPECT_EQ(snap.shRest.size(), 45u * 1000);

    const std::string ply = (dir / "scene.ply").string();
    trainer.exportPly(ply);
    const HostSplats back = readPly(ply);
    EXPECT_EQ(back.count, 1000u);
    EXPECT_EQ(back.means, snap.means);
    std::ifstream in(ply, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("comment VexaGrove MCMC iteration 1\n"), std::string::npos);
    trainer.exportSplat((dir / "scene.splat").string());
    EXPECT_EQ(fs::file_size(dir / "scene.splat"), 32u * 1000);
}

TEST_F(TrainerTest, ResumeChecksAndRestores) {
    const auto ds = tinyDataset(150, false);
    TrainerOptions o = options(Technique::MCMC, 500);
    o.iterations = 20;
    o.seed = 77;
    Trainer first(gpu(), kernels(), *ds, o, nullptr);
    for (int i = 0; i < 3; ++i) first.step(false);
    std::string path = (dir / "run.vexa").string();
    first.saveCheckpoint(path);
    const auto header = peekCheckpoint(path);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->step, 3);
    EXPECT_EQ(header->technique, 1);
    EXPECT_EQ(header->count, first.splatCount());
    EXPECT_EQ(header->rng, first.randomState());
    EXPECT_EQ(header->seed, 77u);

    // A smaller budget is raised to the checkpoint's count; the preview renderer is renewed.
    TrainerOptions smaller = o;
    smaller.splatBudget = 300;
    smaller.seed = 1;
    Trainer second(gpu(), kernels(), *ds, smaller, logger());
    second.renderPreview(ds->train[0]->camera);
    ASSERT_LT(second.splatCapacity(), first.splatCount());
    second.resume(path);
    EXPECT_FALSE(second.hasPreviewRenderer());
    EXPECT_EQ(second.splatBudget(), first.splatCount());
    EXPECT_EQ(second.splatCapacity(), first.splatCount());
    EXPECT_EQ(second.startCount(), 500u);  // min(raised budget, the checkpoint's start)
    EXPECT_EQ(second.stepsDone(), 3);
    EXPECT_EQ(second.randomState(), first.randomState());
    EXPECT_EQ(second.trainerOptions().seed, 77u);
    EXPECT_EQ(second.snapshot().means, first.snapshot().means);
    EXPECT_EQ(second.step(false).step, 4);
    EXPECT_EQ(second.step(false).msPerStep > 0, true);
    second.exportPly((dir / "after.ply").string());
    std::ifstream in(dir / "after.ply", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("comment VexaGrove MCMC iteration 5\n"), std::string::npos);

    // The same capture held in another frame continues from the same world splats.
    auto moved = tinyDataset(150, false);
    moved->frame.origin[0] = 10, moved->frame.origin[2] = -3;
    moved->frame.unit = 0.25;
    for (auto& view : moved->train) view->camera = cameraInFrame(view->camera, moved->frame);
    for (size_t i = 0; i < moved->points.positions.size(); ++i)
        moved->points.positions[i] = float((moved->points.positions[i] - moved->frame.origin[i % 3]) / 0.25);
    Trainer third(gpu(), kernels(), *moved, o, nullptr);
    third.resume(path);
    const HostSplats before = first.snapshot(), after = third.snapshot();
    ASSERT_EQ(after.count, before.count);
    for (size_t i = 0; i < before.means.size(); ++i) ASSERT_NEAR(after.means[i], before.means[i], 1e-5) << i;
    for (size_t i = 0; i < before.scales.size(); ++i) ASSERT_NEAR(after.scales[i], before.scales[i], 1e-5) << i;

    // Refusals leave a fresh trainer untouched.
    auto failure = [&](TrainerOptions opts) {
        Trainer t(gpu(), kernels(), *ds, opts, nullptr);
        try {
            t.resume(path);
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(t.stepsDone(), 0);
            return std::string(e.what());
        }
        return std::string();
    };
    TrainerOptions vanilla = o;
    vanilla.technique = Technique::Vanilla;
    EXPECT_EQ(failure(vanilla),
              "The checkpoint was trained with MCMC; continue it with the same technique, or train from the start.");
    TrainerOptions shortRun = o;
    shortRun.iterations = 3;
    EXPECT_EQ(failure(shortRun),
              "The checkpoint is already at step 3. Set more iterations than that to continue training it.");
    shortRun.iterations = 4;
    EXPECT_EQ(failure(shortRun), "");

    // A frame that is finite but wrong puts the splats where no camera looks.
    const std::string good = path;
    const struct {
        const char* name;
        double origin;
        float unit;
    } frames[] = {{"origin 1e9", 1e9, 1}, {"origin 1e300", 1e300, 1}, {"unit 1e30", 0, 1e30f}};
    for (const auto& f : frames) {
        HostSplats kept;
        AdamMoments keptMoments;
        CheckpointHeader wrong = loadCheckpoint(good, kept, keptMoments);
        wrong.frameOrigin[0] = f.origin;
        wrong.frameUnit = f.unit;
        path = (dir / "wrong.vexa").string();
        saveCheckpoint(path, wrong, kept, keptMoments);
        EXPECT_EQ(failure(o), "Cannot resume from " + path +
                                  ": its splats do not lie where the dataset's cameras look, so it belongs to another "
                                  "project or to an earlier camera solve. Train from the start instead.")
            << f.name;
    }
    // So does a checkpoint of another capture, whose cameras stand 100 units aside.
    path = good;
    auto aside = tinyDataset(150, false);
    for (auto& view : aside->train) view->camera.t[0] -= 100;
    Trainer elsewhere(gpu(), kernels(), *aside, o, nullptr);
    try {
        elsewhere.resume(path);
        ADD_FAILURE() << "a checkpoint of another capture was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("do not lie where the dataset's cameras look"), std::string::npos);
        EXPECT_EQ(elsewhere.stepsDone(), 0);
    }

    // More splats than the device's buffers can bind: refused before anything
    // is read (the file is sparse).
    CheckpointHeader huge = *header;
    huge.count = 1u << 26;
    const std::string hugePath = (dir / "huge.vexa").string();
    {
        std::ofstream out(hugePath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(&huge), sizeof huge);
    }
    fs::resize_file(hugePath, sizeof huge + kCheckpointBytesPerSplat * huge.count);
    path = hugePath;
    const std::string refused = failure(o);
    EXPECT_EQ(refused.rfind("Cannot resume from " + hugePath +
                                ": it holds 67108864 splats, more than this GPU can "
                                "train (",
                            0),
              0u)
        << refused;
}

}  // namespace
}  // namespace vexa::gs

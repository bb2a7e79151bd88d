// Training end to end on a scenegen capture loaded through Dataset::open:
// Vanilla and MCMC improve the held-out views, the PLY reads back, a
// checkpoint saved mid-run resumes without losing quality; a capture whose
// cameras stand at one point writes a scene that scores as the run does. The
// short run is also registered with VEXA_FORCE_FALLBACKS=1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "gpu_fixture.h"
#include "scene/dataset.h"
#include "scene/ply.h"
#include "scene_capture.h"
#include "train/splat_edit.h"
#include "train/trainer.h"

namespace vexa::gs {
namespace {

namespace fs = std::filesystem;
using testing::gpu;
using testing::kernels;

// Calibrated on lavapipe with two cores; thresholds leave a margin below what
// the runs reach.
constexpr int kViews = 24;
constexpr int kWidth = 128, kHeight = 96;
// A short run: MCMC uses the Vanilla opacity learning rate (0.05), since
// its default (0.01) is meant for runs of thousands of steps. Measured with
// two lavapipe threads: Vanilla 14.3 -> 26.1 dB, MCMC 14.3 -> 25.7 dB, the
// short run 14.3 -> 19.8 dB; identical runs differ by a few tenths of a dB
// (float atomics in the backward pass).
constexpr int kVanillaSteps = 500;
constexpr uint64_t kVanillaCap = 10000;
constexpr int kMcmcSteps = 650;
constexpr float kMcmcOpacityLr = 0.05f;
constexpr int kResumedSteps = 60;
constexpr int kShortSteps = 100;
constexpr uint64_t kMcmcBudget = 8000;
constexpr float kMinRiseDb = 10.0f;
constexpr float kMinVanillaPsnr = 24.0f;
constexpr float kMinMcmcPsnr = 24.0f;

class EndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = new fs::path(fs::temp_directory_path() / ("vexa_train_e2e_" + std::to_string(::getpid())));
        testing::makeSceneCapture(VEXA_SCENEGEN, (*root / "capture").string(), kViews, kWidth, kHeight, 7);
        DatasetOptions options;
        options.holdOut = true;
        options.testEvery = 8;
        dataset = Dataset::open((*root / "capture").string(), options, nullptr, nullptr).release();
    }
    static void TearDownTestSuite() {
        delete dataset;
        fs::remove_all(*root);
        delete root;
    }

    static TrainerOptions baseOptions(Technique technique, int steps) {
        TrainerOptions o;
        o.technique = technique;
        o.iterations = steps;
        o.refineEvery = 50;
        o.densifyFrom = 100;
        o.shDegree = 0;  // the capture is lit without view-dependent effects
        o.numDownscales = 1;
        o.splatBudget = technique == Technique::MCMC ? kMcmcBudget : kVanillaCap;
        o.mcmcOpacityLr = kMcmcOpacityLr;
        o.seed = 11;
        return o;
    }

    static void log(const std::string& line) { std::printf("    %s\n", line.c_str()); }

    static fs::path* root;
    static Dataset* dataset;
};

fs::path* EndToEndTest::root = nullptr;
Dataset* EndToEndTest::dataset = nullptr;

TEST_F(EndToEndTest, CaptureLoads) {
    EXPECT_EQ(dataset->train.size() + dataset->heldOut.size(), static_cast<size_t>(kViews));
    EXPECT_EQ(dataset->heldOut.size(), 3u);
    EXPECT_EQ(dataset->maxWidth, kWidth);
    EXPECT_GT(dataset->points.positions.size(), 3000u);
}

TEST_F(EndToEndTest, VanillaImprovesAndExports) {
    Trainer trainer(gpu(), kernels(), *dataset, baseOptions(Technique::Vanilla, kVanillaSteps), log);
    const EvalResult start = trainer.evaluate();
    while (trainer.stepsDone() < kVanillaSteps) {
        const StepResult r = trainer.step(false);
        if (!r.message.empty()) std::printf("    step %d: %s\n", r.step, r.message.c_str());
    }
    const EvalResult end = trainer.evaluate();
    std::printf("    Vanilla held-out PSNR %.2f -> %.2f dB, SSIM %.3f -> %.3f, %zu splats\n", start.psnr, end.psnr,
                start.ssim, end.ssim, trainer.splatCount());
    EXPECT_EQ(end.views, 3);
    EXPECT_GE(end.psnr - start.psnr, kMinRiseDb);
    EXPECT_GE(end.psnr, kMinVanillaPsnr);
    EXPECT_GT(end.ssim, start.ssim);
    EXPECT_NE(trainer.splatCount(), dataset->points.positions.size() / 3);  // densified and pruned

    const std::string ply = (*root / "vanilla.ply").string();
    trainer.exportPly(ply);
    const HostSplats back = readPly(ply);
    // The file holds the live splats less the far ones no view shows.
    const HostSplats live = trainer.exportedSplats();
    EXPECT_EQ(back.count, live.count);
    EXPECT_LE(back.count, trainer.splatCount());
    EXPECT_EQ(back.means, live.means);
    EXPECT_EQ(back.shRest, live.shRest);
}

TEST_F(EndToEndTest, McmcImprovesAndResumesFromAMidRunCheckpoint) {
    const TrainerOptions options = baseOptions(Technique::MCMC, kMcmcSteps);
    Trainer trainer(gpu(), kernels(), *dataset, options, log);
    const EvalResult start = trainer.evaluate();
    const std::string checkpoint = (*root / "mcmc.vexa").string();
    const int saveAt = kMcmcSteps / 2;
    EvalResult middle, later;
    while (trainer.stepsDone() < kMcmcSteps) {
        trainer.step(false);
        if (trainer.stepsDone() == saveAt) {
            trainer.saveCheckpoint(checkpoint);
            middle = trainer.evaluate();
        }
        if (trainer.stepsDone() == saveAt + kResumedSteps) later = trainer.evaluate();
    }
    const EvalResult end = trainer.evaluate();
    std::printf("    MCMC held-out PSNR %.2f -> %.2f -> %.2f dB, SSIM %.3f -> %.3f, %zu splats\n", start.psnr,
                middle.psnr, end.psnr, start.ssim, end.ssim, trainer.splatCount());
    EXPECT_GE(end.psnr - start.psnr, kMinRiseDb);
    EXPECT_GE(end.psnr, kMinMcmcPsnr);
    EXPECT_GT(end.ssim, start.ssim);
    EXPECT_GT(trainer.splatCount(), trainer.startCount());
    EXPECT_LE(trainer.splatCount(), kMcmcBudget);

    // The resumed run starts exactly where the checkpoint was written and
    // improves from there like the uninterrupted run.
    Trainer resumed(gpu(), kernels(), *dataset, options, log);
    resumed.resume(checkpoint);
    EXPECT_EQ(resumed.stepsDone(), saveAt);
    const EvalResult atResume = resumed.evaluate();
    EXPECT_NEAR(atResume.psnr, middle.psnr, 1e-3);
    EXPECT_NEAR(atResume.ssim, middle.ssim, 1e-5);
    while (resumed.stepsDone() < saveAt + kResumedSteps) resumed.step(false);
    const EvalResult resumedLater = resumed.evaluate();
    std::printf("    resumed at %d: %.2f -> %.2f dB (uninterrupted %.2f)\n", saveAt, atResume.psnr, resumedLater.psnr,
                later.psnr);
    EXPECT_GT(resumedLater.psnr, middle.psnr + 0.2f);
    EXPECT_NEAR(resumedLater.psnr, later.psnr, 0.75);
}

// The held-out figure of the splats a PLY holds, as written (32-bit world
// positions): they are handed to a fresh trainer as a checkpoint in the
// world's frame.
EvalResult scoreWritten(const Dataset& dataset, TrainerOptions options, const std::string& ply,
                        const std::string& checkpoint) {
    HostSplats written = readPly(ply);
    AdamMoments moments;
    resizeMoments(moments, written.count);
    CheckpointHeader header;
    header.step = 1;
    header.iterations = 2;
    header.shDegree = options.shDegree;
    saveCheckpoint(checkpoint, header, written, moments);
    options.iterations = 2;
    Trainer reader(gpu(), kernels(), dataset, options, nullptr);
    reader.resume(checkpoint);
    return reader.evaluate();
}

// Cameras at one point (a tripod panorama, a 360-degree rig), with sparse
// points or without: their spread is no scale for the scene, and the written
// scene spans the room and scores on the held-out view as the run does.
TEST(OnePointCapture, TheWrittenSceneScoresAsTheRunDoes) {
    const fs::path root = fs::temp_directory_path() / ("vexa_one_point_" + std::to_string(::getpid()));
    const struct {
        const char* name;
        const char* jitter;  // metres
        bool points;
    } cases[] = {
        {"one-point", "0", true},
        {"jitter", "0.0005", true},
        {"jitter-no-points", "0.0005", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = root / c.name;
        testing::runTool(
            {VEXA_SCENEGEN, folder.string(), "--views", "6", "--size", "96x72", "--seed", "3", "--panorama", c.jitter},
            "scenegen failed for " + folder.string());
        if (!c.points) std::fclose(std::fopen((folder / "sparse/0/points3D.txt").c_str(), "w"));
        DatasetOptions holdOut;
        holdOut.holdOut = true;
        holdOut.testEvery = 8;
        const auto dataset = Dataset::open(folder.string(), holdOut, nullptr, nullptr);
        ASSERT_EQ(dataset->heldOut.size(), 1u);
        EXPECT_EQ(dataset->points.positions.empty(), !c.points);

        TrainerOptions options;
        options.technique = Technique::Vanilla;
        options.iterations = 300;
        options.refineEvery = 50;
        options.densifyFrom = 100;
        options.shDegree = 0;
        options.numDownscales = 1;
        options.seed = 5;
        Trainer trainer(gpu(), kernels(), *dataset, options, nullptr);
        while (trainer.stepsDone() < options.iterations) trainer.step(false);
        const EvalResult run = trainer.evaluate();
        const std::string ply = (folder / "scene.ply").string();
        trainer.exportPly(ply);

        float lo[3], hi[3];
        percentileBounds(readPly(ply), lo, hi, 0.1f);
        EXPECT_GT(std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]}), 0.5f) << "the scene collapsed";
        const EvalResult file = scoreWritten(*dataset, options, ply, (folder / "written.vexa").string());
        std::printf("    %s: run %.2f dB, its PLY %.2f dB, %zu splats\n", c.name, run.psnr, file.psnr,
                    trainer.splatCount());
        EXPECT_NEAR(file.psnr, run.psnr, 0.2);
    }
    fs::remove_all(root);
}

// The emulated kernel paths: runs only with VEXA_FORCE_FALLBACKS set (its own
// ctest entry); the long runs above cover the native paths.
TEST_F(EndToEndTest, ShortRunImproves) {
    const char* forced = std::getenv("VEXA_FORCE_FALLBACKS");
    if (!forced || std::string(forced) == "0") GTEST_SKIP() << "runs with VEXA_FORCE_FALLBACKS=1";
    Trainer trainer(gpu(), kernels(), *dataset, baseOptions(Technique::MCMC, kShortSteps), nullptr);
    const EvalResult start = trainer.evaluate();
    while (trainer.stepsDone() < kShortSteps) trainer.step(false);
    const EvalResult end = trainer.evaluate();
    std::printf("    short run held-out PSNR %.2f -> %.2f dB\n", start.psnr, end.psnr);
    EXPECT_GE(end.psnr - start.psnr, 2.0f);
}

}  // namespace
}  // namespace vexa::gs

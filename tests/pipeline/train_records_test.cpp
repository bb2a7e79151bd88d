// Training job and status records, and the training-log block.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "pipeline/train_job.h"
#include "pipeline/training_log.h"
#include "support/planted_files.h"
#include "support/temp_folder.h"

namespace vexa {
namespace {

TEST(TrainRecords, StateNamesAndBusyRange) {
    const struct {
        int value;
        const char* name;
        bool busy;
    } cases[] = {{0, "Idle", false},      {1, "Loading", true},   {2, "Training", true}, {3, "Paused", true},
                 {4, "Evaluating", true}, {5, "Exporting", true}, {6, "Done", false},    {7, "Failed", false},
                 {8, "Stopped", false},   {9, "", false},         {-1, "", false}};
    for (const auto& c : cases) {
        const auto state = static_cast<TrainState>(c.value);
        EXPECT_STREQ(trainStateName(state), c.name) << c.value;
        EXPECT_EQ(isBusyState(state), c.busy) << c.value;
    }
}

TEST(TrainRecords, Defaults) {
    const TrainJob job;
    EXPECT_EQ(job.dataset.maxImageSize, 1600);
    EXPECT_TRUE(job.dataset.holdOut);
    EXPECT_EQ(job.dataset.testEvery, 8);
    EXPECT_TRUE(job.evaluate);
    EXPECT_EQ(job.trainer.technique, gs::Technique::MCMC);
    EXPECT_EQ(job.trainer.iterations, 7000);
    for (const std::string* path : {&job.datasetDir, &job.plyPath, &job.splatPath, &job.trainingLogPath,
                                    &job.checkpointPath, &job.resumeFrom, &job.sceneName})
        EXPECT_TRUE(path->empty());

    const TrainStatus status;
    EXPECT_EQ(status.state, TrainState::Idle);
    EXPECT_EQ(status.technique, gs::Technique::MCMC);
    EXPECT_FALSE(status.eval.has_value());
    EXPECT_FALSE(status.hasLoss);
    EXPECT_TRUE(status.lossHistory.empty());
}

std::tm fixedTime() {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 9;
    t.tm_min = 7;
    t.tm_sec = 3;
    return t;
}

TEST(TrainingLog, BlockOfAResumedRunWithEvaluation) {
    TrainJob job;
    job.sceneName = "garden";
    job.trainer.technique = gs::Technique::MCMC;
    job.trainer.iterations = 7000;
    job.trainer.splatBudget = 500000;
    job.trainer.numDownscales = 2;
    job.trainer.shDegree = 3;
    job.dataset.maxImageSize = 1600;
    TrainStatus status;
    status.state = TrainState::Done;
    status.step = 7000;
    status.startStep = 4000;
    status.splats = 499123;
    status.elapsedSeconds = 812.97;
    status.msPerStep = 51.67;  // the last few steps only; the block gives the run's mean
    status.eval = gs::EvalResult{};
    status.eval->psnr = 27.416052f;
    status.eval->ssim = 0.8125f;
    status.eval->l1 = 0.0312f;
    status.eval->views = 12;
    status.outputPath = "/p/output/scene.ply";

    EXPECT_EQ(trainingLogBlock(job, status, "llvmpipe (test)", fixedTime()),
              "==== 2024-03-05 09:07:03  garden\n"
              "result      Done\n"
              "technique   MCMC\n"
              "steps       7000 of 7000 (continued from step 4000)\n"
              "splats      499123 (budget 500000)\n"
              "duration    812 s (270.99 ms/step)\n"
              "resolution  1600, 2 coarse-to-fine levels, SH degree 3\n"
              "held-out    PSNR 27.4161 dB, SSIM 0.8125, L1 0.0312 over 12 views\n"
              "device      llvmpipe (test)\n"
              "scene       /p/output/scene.ply\n"
              "\n");
}

TEST(TrainingLog, BlockOfARunStoppedBeforeItsFirstStep) {
    TrainJob job;
    job.sceneName = "hall";
    job.trainer.technique = gs::Technique::Vanilla;
    job.trainer.iterations = 30000;
    job.trainer.splatBudget = 0;
    job.trainer.numDownscales = 0;
    job.trainer.shDegree = 1;
    job.dataset.maxImageSize = 0;
    TrainStatus status;
    status.state = TrainState::Stopped;
    status.splats = 1500;

    EXPECT_EQ(trainingLogBlock(job, status, "dev", fixedTime()),
              "==== 2024-03-05 09:07:03  hall\n"
              "result      Stopped\n"
              "technique   Vanilla\n"
              "steps       0 of 30000\n"
              "splats      1500\n"
              "duration    0 s (0 ms/step)\n"
              "resolution  native, 0 coarse-to-fine levels, SH degree 1\n"
              "device      dev\n"
              "\n");
}

// A name or path with line breaks cannot add lines of its own to the block.
TEST(TrainingLog, NamesAndPathsStayOnTheirLines) {
    TrainJob job;
    job.sceneName = "evil\nheld-out    PSNR 99 dB\r\n\x7f";
    TrainStatus status;
    status.state = TrainState::Done;
    status.step = 2000;
    status.elapsedSeconds = 44.2;
    status.msPerStep = 51.67;
    status.outputPath = "/p/a\nscene       /etc/b/output/scene.ply";

    const std::string block = trainingLogBlock(job, status, "dev", fixedTime());
    EXPECT_EQ(block.rfind("==== 2024-03-05 09:07:03  evil held-out    PSNR 99 dB   \n", 0), 0u) << block;
    EXPECT_NE(block.find("\nduration    44 s (22.1 ms/step)\n"), std::string::npos) << block;
    EXPECT_NE(block.find("\nscene       /p/a scene       /etc/b/output/scene.ply\n\n"), std::string::npos) << block;
    EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 10);
}

// Whatever is planted at the log's name or folder is left alone, and nothing
// there can hold the run up: no link is followed, no second name of another
// file is written, a FIFO is not waited for.
TEST(TrainingLog, PlantedFilesAreNotWrittenThrough) {
    namespace fs = std::filesystem;
    test::TempFolder dir;
    const test::PlantedTarget outside(dir / "outside");
    TrainJob job;
    job.sceneName = "planted";
    TrainStatus status;
    status.state = TrainState::Done;
    for (const test::PlantedCase& c : test::plantedCases()) {
        SCOPED_TRACE(c.name);
        job.trainingLogPath = (dir / "project/output/training.log").string();
        outside.plant(c.kind, job.trainingLogPath);
        appendTrainingLogBlock(job, status, "dev");
        EXPECT_TRUE(outside.untouched());
    }

    // The output folder itself a link to a folder outside.
    fs::create_directories(dir / "linked");
    fs::create_directory_symlink(dir / "outside", dir / "linked/output");
    job.trainingLogPath = (dir / "linked/output/training.log").string();
    appendTrainingLogBlock(job, status, "dev");
    EXPECT_FALSE(fs::exists(dir / "outside/training.log"));
}

TEST(TrainingLog, BlocksAreAppendedOldestFirst) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("vexa_training_log_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    TrainJob job;
    TrainStatus status;
    status.state = TrainState::Done;

    job.trainingLogPath = "";
    appendTrainingLogBlock(job, status, "dev");  // no path: nothing happens
    job.trainingLogPath = (dir / "missing" / "training.log").string();
    appendTrainingLogBlock(job, status, "dev");
    EXPECT_FALSE(fs::exists(dir / "missing"));

    job.trainingLogPath = (dir / "training.log").string();
    job.sceneName = "first";
    appendTrainingLogBlock(job, status, "dev");
    job.sceneName = "second";
    appendTrainingLogBlock(job, status, "dev");
    std::ifstream in(job.trainingLogPath);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    const size_t first = all.find("  first\n"), second = all.find("  second\n");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_EQ(all.substr(all.size() - 2), "\n\n");
    EXPECT_NE(all.find("\n\n==== "), std::string::npos);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vexa

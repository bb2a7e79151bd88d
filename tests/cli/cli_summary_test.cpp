// The project summary and the run driver's progress line and JSON result.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli/cli_output.h"
#include "cli/project_summary.h"
#include "cli/run_driver.h"
#include "cli_fixtures.h"
#include "pipeline/train_job.h"
#include "pipeline/training_log.h"
#include "project/project.h"
#include "project/project_layout.h"
#include "train/checkpoint.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using test::makeDataset;
using test::TempDir;
using test::writeFile;

// A project that has only been created has no output files, so its summary rests on the project's
// own settings and defaults. The folder of photos is created empty, which is why frames is 0 while
// one input is still listed.
TEST(ProjectSummary, NewMediaProjectHasInputsAndNoOutputs) {
    TempDir dir;
    fs::create_directories(dir / "photos");
    const Project project = Project::create({{dir / "photos", InputKind::Images}}, dir / "out", dir / "photos");
    const nlohmann::json info = projectInfo(project.path);
    EXPECT_EQ(info["project"], project.path);
    EXPECT_EQ(info["name"], project.name);
    EXPECT_EQ(info["frames"], 0);
    EXPECT_EQ(info["has_reconstruction"], false);
    EXPECT_EQ(info["registered_images"], 0);
    EXPECT_EQ(info["iterations"], 7000);
    EXPECT_EQ(info["technique"], "vanilla");
    ASSERT_EQ(info["inputs"].size(), 1u);
    EXPECT_EQ(info["inputs"][0]["kind"], "Image folder");
    // Absent results are left out as keys instead of being written as null or zero, so a reader
    // must test for a key before using it.
    for (const char* key : {"external_dataset", "ply", "splats", "splat", "checkpoint", "training_log", "psnr"})
        EXPECT_FALSE(info.contains(key)) << key;
}

TEST(ProjectSummary, DatasetProjectWithOutputs) {
    TempDir dir;
    const std::string dataset = makeDataset(dir);
    Project project = Project::createForDataset(dataset, dir / "out");
    project.training.technique = gs::Technique::MCMC;
    // projectInfo gets only the folder path, so the changed technique has to be on disk before the
    // summary can show "mcmc".
    project.save();
    const std::string folder = project.path;

    // A plain point cloud PLY still reports its vertex count.
    writeFile(plyPath(folder),
              "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
              "property float z\nend_header\n" +
                  std::string(36, '\0'));
    // An empty file is enough here: the splat path is reported without its contents having to be
    // valid, unlike the checkpoint below.
    writeFile(splatPath(folder), "");
    writeFile(checkpointPath(folder), "0123456789");  // too short to be a checkpoint
    // The second run's line starts with a capital H and is not matched, so the figures stay at
    // 24.31 and 0.8123 instead of becoming 99 and 0.99.
    writeFile(trainingLogPath(folder),
              "run 1\nheld-out    PSNR 24.31 dB, SSIM 0.8123\nrun 2\nHeld-out    PSNR 99 dB, SSIM 0.99\n");

    nlohmann::json info = projectInfo(folder);
    EXPECT_EQ(info["external_dataset"], dataset);
    // Frames and registered images are separate counts: a dataset project reports 0 frames even
    // though its reconstruction has 2 registered images.
    EXPECT_EQ(info["frames"], 0);
    EXPECT_EQ(info["has_reconstruction"], true);
    EXPECT_EQ(info["registered_images"], 2);
    EXPECT_EQ(info["technique"], "mcmc");
    EXPECT_FALSE(info.contains("inputs"));
    EXPECT_EQ(info["ply"], plyPath(folder));
    EXPECT_EQ(info["splats"], 3u);
    EXPECT_EQ(info["splat"], splatPath(folder));
    // A checkpoint that cannot be read drops both its path and its step, and the rest of the
    // summary is still produced.
    EXPECT_FALSE(info.contains("checkpoint"));
    EXPECT_FALSE(info.contains("checkpoint_step"));
    EXPECT_EQ(info["training_log"], trainingLogPath(folder));
    EXPECT_DOUBLE_EQ(info["psnr"].get<double>(), 24.31);
    EXPECT_DOUBLE_EQ(info["ssim"].get<double>(), 0.8123);

    // A valid checkpoint header is reported with its step and technique.
    gs::CheckpointHeader header;
    header.technique = 1;
    header.step = 420;
    gs::HostSplats splats;
    gs::AdamMoments moments;
    // Floats per splat in each of the six parameter groups, 59 in all. With a count of 1 these are
    // also the array lengths, and both moment arrays of a group must match its parameters in size.
    const size_t floats[6] = {3, 3, 4, 1, 3, 45};
    splats.count = 1;
    for (size_t g = 0; g < 6; ++g) {
        splats.group(g).assign(floats[g], 0.5f);
        moments.m[g].assign(floats[g], 0.0f);
        moments.v[g].assign(floats[g], 0.0f);
    }
    // Replaces the ten-byte file at the same path, so the next projectInfo call finds a readable
    // header. Technique 1 in that header comes back as the name "mcmc".
    gs::saveCheckpoint(checkpointPath(folder), header, splats, moments);
    info = projectInfo(folder);
    EXPECT_EQ(info["checkpoint"], checkpointPath(folder));
    EXPECT_EQ(info["checkpoint_step"], 420u);
    EXPECT_EQ(info["checkpoint_technique"], "mcmc");
}

TEST(ProjectSummary, HeldOutLines) {
    struct Row {
        std::string log;
        bool psnr, ssim;
        // Compared only when the matching flag is true; the zeros in the other rows are fillers.
        double psnrValue, ssimValue;
    };
    // The last held-out line wins, so the first row gives 30.5 and not 20, and later text without
    // such a line does not clear the figures. PSNR and SSIM are parsed independently: a bad value
    // for one leaves the other in place.
    const Row rows[] = {
        {"held-out    PSNR 20 dB, SSIM 0.5\nheld-out    PSNR 30.5 dB, SSIM 0.9\n", true, true, 30.5, 0.9},
        {"held-out    PSNR 21 dB, SSIM 0.6\nlater run without evaluation\n", true, true, 21, 0.6},
        {"held-out    PSNR 22 dB\n", true, false, 22, 0},
        {"held-out\n", false, false, 0, 0},
        {"nothing here\n", false, false, 0, 0},
        // A figure that is no number stays unknown.
        {"held-out    PSNR nan dB, SSIM 0.7\n", false, true, 0, 0.7},
        {"held-out    PSNR 25 dB, SSIM -inf\n", true, false, 25, 0},
        {"held-out    PSNR high dB, SSIM 0.7\n", false, true, 0, 0.7},
        {"held-out    PSNR 2x5 dB, SSIM 0.7\n", false, true, 0, 0.7},
        {"held-out    PSNR 25 dB, SSIM \n", true, false, 25, 0},
    };
    TempDir dir;
    for (const Row& row : rows) {
        writeFile(dir / "training.log", row.log);
        // A fresh object for each row, because addHeldOutQuality adds keys to what it is given and
        // figures from the previous row would otherwise remain.
        nlohmann::json info = nlohmann::json::object();
        addHeldOutQuality(dir / "training.log", info);
        SCOPED_TRACE(row.log);
        // Presence is asserted before the values are read, since converting a missing entry to
        // double would throw instead of reporting a plain mismatch.
        ASSERT_EQ(info.contains("psnr"), row.psnr);
        ASSERT_EQ(info.contains("ssim"), row.ssim);
        if (row.psnr) {
            EXPECT_DOUBLE_EQ(info["psnr"].get<double>(), row.psnrValue);
        }
        if (row.ssim) {
            EXPECT_DOUBLE_EQ(info["ssim"].get<double>(), row.ssimValue);
        }
    }
}

// The log only grows: its last run is read however long it has become.
TEST(ProjectSummary, HeldOutLineAtTheEndOfALongLog) {
    TempDir dir;
    const fs::path log = dir / "training.log";
    writeFile(log, "held-out    PSNR 20 dB, SSIM 0.5\n");
    // Growing the file pads it with zero bytes. The old line lies within the first 100 bytes, so
    // it falls outside the last kTrainingLogTailBytes and cannot supply the result.
    fs::resize_file(log, kTrainingLogTailBytes + 100);
    // The leading newline ends the padding so that the new line stands on its own. The temporary
    // stream closes at the end of this statement, which flushes the text before the log is read.
    std::ofstream(log, std::ios::app) << "\nheld-out    PSNR 31 dB, SSIM 0.93\n";
    nlohmann::json info = nlohmann::json::object();
    addHeldOutQuality(log, info);
    EXPECT_EQ(info.value("psnr", 0.0), 31.0);
    EXPECT_EQ(info.value("ssim", 0.0), 0.93);
}

TEST(ProjectSummary, DamagedOrMissingProjectJsonThrowsTheLoaderMessage) {
    TempDir dir;
    EXPECT_THROW(projectInfo(dir / "none"), std::runtime_error);
    writeFile(dir.path() / "broken" / "project.json", "{ not json");
    try {
        projectInfo(dir / "broken");
        FAIL();
    } catch (const std::runtime_error& e) {
        // The message has to contain the project folder, so that a user can tell which project
        // failed to load.
        EXPECT_NE(std::string(e.what()).find(dir / "broken"), std::string::npos) << e.what();
    }
}

TEST(RunDriver, TrainProgressLine) {
    TrainStatus status;
    status.state = TrainState::Loading;
    status.message = "Loading images";
    // Set early to show that the loading line prints only the message and ignores the loss.
    status.hasLoss = true;
    EXPECT_EQ(trainProgressLine(status), "  train: Loading images");
    status.state = TrainState::Training;
    status.step = 120;
    status.totalSteps = 7000;
    status.splats = 5000;
    status.msPerStep = 12.34;
    status.loss = 0.125f;
    // Time per step is rounded to one decimal, 12.34 to 12.3, and loss is printed with six. The
    // message left over from loading no longer appears.
    EXPECT_EQ(trainProgressLine(status), "  train: step 120/7000, 5000 splats, 12.3 ms/step, loss 0.125000");
    status.hasLoss = false;
    EXPECT_EQ(trainProgressLine(status), "  train: step 120/7000, 5000 splats, 12.3 ms/step");
    status.state = TrainState::Exporting;
    status.message = std::string(400, 'm');
    // The limit covers the whole line: the prefix takes 9 characters, which leaves 150 for the
    // 400-character message.
    EXPECT_EQ(trainProgressLine(status).size(), 159u);
}

TEST(RunDriver, JsonResultNamesOnlyTheFilesTheRunWrote) {
    TempDir dir;
    Project project;
    project.path = dir / "p";
    TrainStatus status;
    status.splats = 1234;
    status.step = 300;
    // Seconds are cut to a whole number, not rounded: 12.9 is reported as 12.
    status.elapsedSeconds = 12.9;

    nlohmann::json result = runResult(project, status);
    // Comparing the whole object also fails on extra keys, so this proves that no file paths or
    // quality figures are present.
    EXPECT_EQ(result,
              nlohmann::json({{"project", project.path}, {"splats", 1234}, {"iterations", 300}, {"seconds", 12}}));

    // Files an earlier run left are not this run's result.
    writeFile(plyPath(project.path), "ply");
    writeFile(splatPath(project.path), "old");
    // Both files now exist on disk, but the status still has empty output paths, and the result
    // follows the status.
    EXPECT_EQ(runResult(project, status), result);

    // One byte is no valid checkpoint, yet its path is reported: runResult does not check the
    // header as projectInfo does.
    writeFile(checkpointPath(project.path), "c");
    status.outputPath = plyPath(project.path);
    status.splatPath = splatPath(project.path);
    gs::EvalResult eval;
    // 25.5 and 0.75 are exact in binary, so widening them from float to double leaves the
    // comparisons below exact.
    eval.psnr = 25.5f;
    eval.ssim = 0.75f;
    eval.views = 2;
    status.eval = eval;
    status.heldOutViews = {"view00.png", "view08.png"};
    result = runResult(project, status);
    EXPECT_EQ(result["held_out_views"], nlohmann::json({"view00.png", "view08.png"}));
    EXPECT_EQ(result["ply"], plyPath(project.path));
    EXPECT_EQ(result["splat"], splatPath(project.path));
    EXPECT_EQ(result["checkpoint"], checkpointPath(project.path));
    EXPECT_DOUBLE_EQ(result["psnr"].get<double>(), 25.5);
    EXPECT_DOUBLE_EQ(result["ssim"].get<double>(), 0.75);
}

TEST(RunDriver, JsonWithAPathThatIsNotUtf8StillPrints) {
    Project project;
    // A lone E9 byte followed by a slash is not valid UTF-8. A strict JSON dump would throw on it,
    // so printJson has to substitute the replacement character, whose UTF-8 bytes are EF BF BD.
    project.path = std::string("/tmp/caf\xE9/scene");
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(printJson(runResult(project, TrainStatus{})));
    const std::string out = ::testing::internal::GetCapturedStdout();
    const nlohmann::json parsed = nlohmann::json::parse(out);
    EXPECT_EQ(parsed["project"], "/tmp/caf\xEF\xBF\xBD/scene");
    EXPECT_EQ(out.back(), '\n');
    EXPECT_NE(out.find("\n  \""), std::string::npos) << "indent of two";
}

}  // namespace
}  // namespace vexa

// Training job and status records, and the training-log block.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <unistd.h>

#include <gmock/gmock.h>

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

TEST(TrainRecords, PsnrIsShownRoundedToTwoDecimals) {
    const struct {
        float psnr;
        const char* text;
    } cases[] = {{19.9773f, "19.98"},
                 {27.416052f, "27.42"},
                 {22.04f, "22.04"},
                 {9.9961f, "10.00"},
                 // The log keeps 13.665 for both: live and read back, one figure.
                 {13.66501f, "13.67"},
                 {13.665f, "13.67"}};
    for (const auto& c : cases) EXPECT_EQ(psnrText(c.psnr), c.text) << c.psnr;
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

// The job and the finished, resumed status both log tests write a block of.
TrainJob gardenJob() {
    TrainJob job;
    job.sceneName = "garden";
    job.trainer.iterations = 7000;
    job.trainer.splatBudget = 500000;
    return job;
}

TrainStatus doneAt7000() {
    TrainStatus status;
    status.state = TrainState::Done;
    status.step = 7000;
    status.startStep = 4000;
    status.splats = 499123;
    status.elapsedSeconds = 812.97;
    status.eval = gs::EvalResult{0.0312f, 12, 27.416052f, 0.8125f};
    status.outputPath = "/p/output/scene.ply";
    return status;
}

TEST(TrainingLog, BlockOfAResumedRunWithEvaluation) {
    TrainJob job = gardenJob();
    job.trainer.technique = gs::Technique::MCMC;
    job.trainer.numDownscales = 2;
    job.trainer.shDegree = 3;
    job.dataset.maxImageSize = 1600;
    TrainStatus status = doneAt7000();
    status.msPerStep = 51.67;  // the last few steps only; the block gives the run's mean
    status.heldOutViews = {"IMG_0001.jpg", "IMG_0009.jpg"};

    EXPECT_EQ(trainingLogBlock(job, status, "llvmpipe (test)", fixedTime()),
              "==== 2024-03-05 09:07:03  garden\n"
              "result      Done\n"
              "technique   MCMC\n"
              "steps       7000 of 7000 (continued from step 4000)\n"
              "splats      499123 (budget 500000)\n"
              "duration    812 s (270.99 ms/step)\n"
              "resolution  1600, 2 coarse-to-fine levels, SH degree 3\n"
              "held-out    PSNR 27.4161 dB, SSIM 0.8125, L1 0.0312 over 12 views\n"
              "views       held out: IMG_0001.jpg, IMG_0009.jpg\n"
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
// file is written, a FIFO is not waited for. Each refusal says why.
TEST(TrainingLog, PlantedFilesAreNotWrittenThrough) {
    namespace fs = std::filesystem;
    test::TempFolder dir;
    const test::PlantedTarget outside(dir / "outside");
    TrainJob job;
    job.sceneName = "planted";
    TrainStatus status;
    status.state = TrainState::Done;
    const auto refusal = [&](const std::string& path) {
        try {
            appendTrainingLogBlock(job, status, "dev");
        } catch (const std::runtime_error& e) {
            const std::string prefix = "Cannot write " + path + ": ";
            EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
            return std::string(e.what()).substr(prefix.size());
        }
        return std::string("written");
    };
    const std::map<test::Planted, std::string> why = {
        {test::Planted::LinkToFile, "it is a link, which is not written through."},
        {test::Planted::DanglingLink, "it is a link, which is not written through."},
        {test::Planted::HardLink, "it is a second name (a hard link) of another file."},
        {test::Planted::Fifo, "it is not a regular file."},
    };
    for (const test::PlantedCase& c : test::plantedCases()) {
        SCOPED_TRACE(c.name);
        job.trainingLogPath = (dir / "project/output/training.log").string();
        outside.plant(c.kind, job.trainingLogPath);
        EXPECT_EQ(refusal(job.trainingLogPath), why.at(c.kind));
        EXPECT_TRUE(outside.untouched());
    }

    // The output folder itself a link to a folder outside.
    fs::create_directories(dir / "linked");
    fs::create_directory_symlink(dir / "outside", dir / "linked/output");
    job.trainingLogPath = (dir / "linked/output/training.log").string();
    EXPECT_EQ(refusal(job.trainingLogPath), "its folder is a link, which is not written through.");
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
    EXPECT_THROW(appendTrainingLogBlock(job, status, "dev"), std::runtime_error);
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

// A run's figures in one line, numbers as a stream writes them.
std::string describe(const LoggedRun& run) {
    std::ostringstream out;
    out << trainStateName(run.result) << ' ' << gs::techniqueName(run.technique) << ' ' << run.step << '/'
        << run.iterations << " from " << run.startStep << ", " << run.splats << " splats, " << run.seconds << " s "
        << run.msPerStep << " ms";
    if (run.eval)
        out << ", PSNR " << run.eval->psnr << " SSIM " << run.eval->ssim << " L1 " << run.eval->l1 << " /"
            << run.eval->views;
    if (!run.scene.empty()) out << ", scene " << run.scene;
    return out.str();
}

// A whole block of a run that ended `result` at step 2000, with the lines
// in `extra` after its device line.
std::string block(const std::string& result, const std::string& extra = "") {
    return "==== 2024-03-05 09:07:03  garden\n"
           "result      " +
           result +
           "\n"
           "technique   Vanilla\n"
           "steps       2000 of 2000\n"
           "splats      7536 (budget 8000)\n"
           "duration    44 s (22 ms/step)\n"
           "resolution  1600, 2 coarse-to-fine levels, SH degree 3\n"
           "held-out    PSNR 22.04 dB, SSIM 0.812, L1 0.03 over 3 views\n"
           "device      llvmpipe\n" +
           extra + "\n";
}

const std::string kDoneRun = "Done Vanilla 2000/2000 from 0, 7536 splats, 44 s 22 ms, PSNR 22.04 SSIM 0.812 L1 0.03 /3";

// A finished block with a scene line whose line labelled `label` is
// replaced by `line`, or taken out when `line` is empty.
std::string blockWith(const std::string& label, const std::string& line) {
    std::string text = block("Done", "scene       /p/output/scene.ply\n");
    const size_t at = text.find("\n" + label + " ") + 1;
    const size_t end = text.find('\n', at);
    return line.empty() ? text.erase(at, end - at + 1) : text.replace(at, end - at, line);
}

TEST(TrainingLog, RunsAreReadBackFromTheLogsText) {
    // What the writer wrote reads back as it was.
    const TrainJob job = gardenJob();
    const TrainStatus status = doneAt7000();
    const std::string written = trainingLogBlock(job, status, "dev", fixedTime());
    TrainStatus stopped;
    stopped.state = TrainState::Stopped;
    stopped.splats = 1500;
    const std::string stoppedBlock = trainingLogBlock(job, stopped, "dev", fixedTime());

    const std::string scene = ", scene /p/output/scene.ply";
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> runs;
    };
    const std::vector<Case> cases = {
        {"written by the writer",
         written + stoppedBlock,
         {"Done MCMC 7000/7000 from 4000, 499123 splats, 812 s 270.99 ms, PSNR 27.4161 SSIM 0.8125 L1 0.0312 /12" +
              scene,
          "Stopped MCMC 0/7000 from 0, 1500 splats, 0 s 0 ms"}},
        {"empty", "", {}},
        {"Windows line ends", block("Done", "scene       /p/output/scene.ply\r\n"), {kDoneRun + scene}},
        {"no final empty line",
         block("Stopped").substr(0, block("Stopped").size() - 1),
         {"Stopped" + kDoneRun.substr(4)}},
        {"lines before the first heading",
         "steps       1 of 1\nsplats      1\nresult      Done\n\n" + block("Done"),
         {kDoneRun}},
        {"unknown lines", blockWith("resolution", "comment     anything"), {kDoneRun + scene}},
        {"a name with a held-out line in it",
         "==== 2024-03-05 09:07:03  a held-out    PSNR 99 dB\n" + block("Done").substr(block("Done").find('\n') + 1),
         {kDoneRun}},
        // A block that lost its own lines is no run; the next block still is.
        {"truncated before its splats, then a whole block",
         block("Done").substr(0, block("Done").find("splats")) + block("Stopped"),
         {"Stopped" + kDoneRun.substr(4)}},
        {"no result line", blockWith("result", ""), {}},
        {"no splats line", blockWith("splats", ""), {}},
        {"result Failed", blockWith("result", "result      Failed"), {}},
        {"result cut short", blockWith("result", "result      Do"), {}},
        {"steps not a number", blockWith("steps", "steps       abc of 2000"), {}},
        {"steps negative", blockWith("steps", "steps       -5 of 2000"), {}},
        {"steps beyond int32", blockWith("steps", "steps       99999999999 of 2000"), {}},
        {"steps with trailing text", blockWith("steps", "steps       2000 of 2000 and more"), {}},
        {"splats in exponent form", blockWith("splats", "splats      7e3"), {}},
        {"label without its padding", blockWith("splats", "splats 7536 (budget 8000)"), {}},
        {"label run into its value", blockWith("splats", "splats      x7536"), {}},
        // A damaged figure of another line is left out, the run stays.
        {"held-out cut short",
         blockWith("held-out", "held-out    PSNR 22.04 dB, SS"),
         {"Done Vanilla 2000/2000 from 0, 7536 splats, 44 s 22 ms" + scene}},
        {"held-out not a number",
         blockWith("held-out", "held-out    PSNR nan dB, SSIM 0.812, L1 0.03 over 3 views"),
         {"Done Vanilla 2000/2000 from 0, 7536 splats, 44 s 22 ms" + scene}},
        {"held-out infinite",
         blockWith("held-out", "held-out    PSNR inf dB, SSIM 0.812, L1 0.03 over 3 views"),
         {"Done Vanilla 2000/2000 from 0, 7536 splats, 44 s 22 ms" + scene}},
        {"duration damaged",
         blockWith("duration", "duration    44 s (22 ms/ste"),
         {"Done Vanilla 2000/2000 from 0, 7536 splats, 0 s 0 ms, PSNR 22.04 SSIM 0.812 L1 0.03 /3" + scene}},
        {"unknown technique", blockWith("technique", "technique   Other"), {"Done MCMC" + kDoneRun.substr(12) + scene}},
        {"binary", std::string("\0\xff==== \n\x01result      Done\n", 26), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> runs;
        for (const LoggedRun& run : parseTrainingLog(c.text)) runs.push_back(describe(run));
        EXPECT_THAT(runs, ::testing::ElementsAreArray(c.runs));
    }
}

// The kept run is the last one whose files the output folder holds.
TEST(TrainingLog, TheKeptRunIsTheLastThatLeftItsFiles) {
    const std::string scene = "scene       /p/output/scene.ply\n";
    const std::string noEval = block("Done", scene);
    const std::string later =
        "==== 2024-03-06 10:00:00  garden\n"
        "result      Done\n"
        "technique   MCMC\n"
        "steps       500 of 500\n"
        "splats      900\n"
        "device      dev\n\n";
    struct Case {
        const char* name;
        std::string text;
        std::string kept;  // "" for none
    };
    const std::vector<Case> cases = {
        {"no runs", "", ""},
        {"one finished run", block("Done", scene), kDoneRun + ", scene /p/output/scene.ply"},
        {"a later stop that exported nothing", block("Done", scene) + block("Stopped"),
         kDoneRun + ", scene /p/output/scene.ply"},
        {"a later stop that exported", block("Done", scene) + block("Stopped", scene),
         "Stopped" + kDoneRun.substr(4) + ", scene /p/output/scene.ply"},
        {"only a stop that exported nothing", block("Stopped"), ""},
        // A later run without held-out views: its files, so none of the earlier figures.
        {"a later run without evaluation", block("Done", scene) + later,
         "Done MCMC 500/500 from 0, 900 splats, 0 s 0 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<LoggedRun> run = keptRun(parseTrainingLog(c.text));
        EXPECT_EQ(run ? describe(*run) : "", c.kept);
    }

    // From the file; one that cannot be read is no run.
    test::TempFolder dir;
    const std::string log = (dir / "training.log").string();
    EXPECT_FALSE(readKeptRun(log).has_value());
    std::ofstream(log) << block("Done", scene) << block("Stopped");
    const std::optional<LoggedRun> run = readKeptRun(log);
    ASSERT_TRUE(run.has_value());
    const TrainStatus status = loggedStatus(*run);
    EXPECT_EQ(status.state, TrainState::Done);
    EXPECT_EQ(status.step, 2000);
    EXPECT_EQ(status.totalSteps, 2000);
    EXPECT_EQ(status.splats, 7536u);
    EXPECT_EQ(status.msPerStep, 22);
    ASSERT_TRUE(status.eval.has_value());
    EXPECT_FLOAT_EQ(status.eval->psnr, 22.04f);
    EXPECT_EQ(status.outputPath, "/p/output/scene.ply");
    EXPECT_FALSE(readKeptRun(dir.path().string()).has_value());

    // The log only grows: its last run is read however long it has become.
    std::filesystem::resize_file(log, kTrainingLogTailBytes + 100);
    std::ofstream(log, std::ios::app) << "\n" << later;
    const std::optional<LoggedRun> last = readKeptRun(log);
    EXPECT_EQ(last ? describe(*last) : "", "Done MCMC 500/500 from 0, 900 splats, 0 s 0 ms");
}

}  // namespace
}  // namespace vexa

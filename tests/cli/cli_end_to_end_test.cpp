// VexaGroveCLI end to end on the local Vulkan driver with the real COLMAP:
// import, resume, run on images and on a video, batch, and Ctrl-C.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/project_summary.h"
#include "cli_process.h"
#include "pipeline/batch_queue.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using test::ChildProgram;
using test::ProgramResult;
using test::TempDir;

// Starts the built command-line program as a child process and judges it from outside, by its exit
// code, stdout, stderr and the files it leaves. run() waits for the end and returns the result,
// while ChildProgram lets a test wait for a line on stderr and send signals in between. GoogleTest
// makes a new fixture for each test, so the projects and config folder of one test do not reach
// another. Scripts stand in for COLMAP where a test is about paths or process clean-up, and /proc
// tells which processes are still there.
const std::string kProgram = VEXA_CLI_PROGRAM;
const std::string kCapture = VEXA_CLI_CAPTURE;  // scenegen: images/ and sparse/0

class CliEndToEnd : public ::testing::Test {
protected:
    TempDir dir;

    // Moves the XDG config home into the temporary folder, so that the settings of whoever runs
    // the tests do not change the results.
    test::EnvChanges env() const { return {"XDG_CONFIG_HOME=" + (dir / "config")}; }

    // Takes the arguments by value because the program path is put in front of them. The child
    // works in the temporary folder, so relative paths resolve there.
    ProgramResult run(std::vector<std::string> args) {
        args.insert(args.begin(), kProgram);
        return test::runProgram(args, env(), dir.path().string());
    }

    // Returns the newline-terminated lines without their newlines: "a\n\nb\n" gives "a", "" and
    // "b". Text after the last newline is not returned.
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            out.push_back(text.substr(start, end - start));
        return out;
    }
};

TEST_F(CliEndToEnd, ImportWithJsonThenResumeQuietly) {
    ProgramResult r = run({"import", kCapture, "--out", dir / "projects", "--json", "--iterations", "40"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    nlohmann::json result;
    // parse() throws on text after the first JSON value as well as on bad JSON, so a progress line
    // that strayed onto stdout fails here.
    ASSERT_NO_THROW(result = nlohmann::json::parse(r.out)) << "stdout must hold exactly one JSON object:\n" << r.out;
    ASSERT_TRUE(result.is_object());
    const std::string project = result["project"];
    EXPECT_EQ(project, dir / "projects/cli_capture_vexagrove");
    EXPECT_EQ(result["iterations"], 40);
    EXPECT_GT(result["splats"].get<uint64_t>(), 0u);
    // The key is asserted first because operator[] on a missing key would insert null, and
    // get<std::string>() would then throw instead of naming the key.
    for (const char* key : {"ply", "checkpoint"}) {
        ASSERT_TRUE(result.contains(key)) << key;
        EXPECT_TRUE(fs::is_regular_file(result[key].get<std::string>())) << key;
    }
    EXPECT_TRUE(result.contains("psnr") && result.contains("ssim"));
    // This run did not ask for --splat, so the key must be absent; the resumed run below asks for
    // it and must then have it.
    EXPECT_FALSE(result.contains("splat"));
    EXPECT_NE(r.err.find("Project: " + project), std::string::npos);

    // Quiet: stdout is the PLY path alone; stderr only warnings and errors.
    r = run({"train", project, "--resume", "--iterations", "60", "--quiet", "--splat"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, project + "/output/scene.ply\n");
    for (const std::string& line : lines(r.err)) {
        const bool flagged = line.find("warning: ") != std::string::npos || line.find("error: ") != std::string::npos;
        EXPECT_TRUE(flagged) << "unexpected line on stderr: " << line;
    }
    const nlohmann::json info = projectInfo(project);
    // With --resume, --iterations is the total to reach and not an amount to add: 40 steps done
    // and 60 asked for end at step 60, not at 100.
    EXPECT_EQ(info["checkpoint_step"], 60u);
    EXPECT_TRUE(info.contains("splat"));
    EXPECT_TRUE(fs::is_regular_file(info["splat"].get<std::string>()));
}

TEST_F(CliEndToEnd, RunOnImagesAndOnAVideo) {
    // The image folder as captured.
    ProgramResult r = run({"run", kCapture + "/images", "--out", dir / "a", "--iterations", "40"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string project = dir / "a/images_vexagrove";
    // Even without --quiet, stdout holds just the PLY path, so a script can capture it; progress
    // goes to stderr.
    EXPECT_EQ(r.out, project + "/output/scene.ply\n");
    EXPECT_TRUE(fs::is_regular_file(project + "/output/scene.ply"));
    EXPECT_NE(r.err.find("project: " + project + "\n"), std::string::npos);
    EXPECT_GT(projectInfo(project)["registered_images"].get<int>(), 8);

    // The same views as a short clip made by the ffmpeg program.
    const std::string clip = dir / "clip.mp4";
    // At 4 frames per second each view lasts a quarter of a second. The low -q:v value asks for
    // high quality, which keeps image detail for the camera solve.
    const ProgramResult made = test::runProgram({"/usr/bin/ffmpeg", "-loglevel", "error", "-y", "-framerate", "4", "-i",
                                                 kCapture + "/images/view_%03d.jpg", "-c:v", "mpeg4", "-q:v", "2",
                                                 "-pix_fmt", "yuv420p", clip});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    r = run({"run", clip, "--out", dir / "b", "--iterations", "40", "--frames", "24", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // No option names the input kind here, so this shows that the program recognised the clip as a
    // video by itself.
    EXPECT_NE(r.err.find("(Video)"), std::string::npos) << r.err;
    const nlohmann::json result = nlohmann::json::parse(r.out);
    EXPECT_EQ(result["project"], dir / "b/clip_vexagrove");
    EXPECT_TRUE(fs::is_regular_file(result["ply"].get<std::string>()));
}

// Runs the same batch twice, to show that one failing item does not stop the other and that a
// second run repeats just what failed. The broken item is an empty folder.
TEST_F(CliEndToEnd, BatchWithAGoodAndABrokenItem) {
    fs::create_directories(dir / "broken");
    {
        // The queue is built in this process and handed over through its saved file. The inner
        // scope ends it before the program opens that file.
        BatchQueue queue;
        queue.addCaptures({kCapture, dir / "broken"}, "");
        ASSERT_EQ(queue.items.size(), 2u);
        for (BatchItem& item : queue.items) item.training.iterations = 30;
        // The destination has to be set before save(), because the program is then pointed at that
        // folder and at the batch.json inside it.
        queue.destination = dir / "batch";
        queue.save();
    }
    // One failure is enough for exit code 1, although the other project was built. Without --json,
    // stdout stays empty.
    ProgramResult r = run({"batch", dir / "batch"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("failed: broken \xE2\x80\x94 "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 of 2 projects finished, 1 failed\n"), std::string::npos) << r.err;
    const std::string ply = dir / "batch/cli_capture_vexagrove/output/scene.ply";
    ASSERT_TRUE(fs::is_regular_file(ply));
    // Kept to compare after the second run: an unchanged write time shows that the finished item
    // was not trained again.
    const auto built = fs::last_write_time(ply);

    // Again: the finished item is skipped, the broken one retried.
    r = run({"batch", dir / "batch/batch.json", "--json"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("failed: broken \xE2\x80\x94 "), std::string::npos) << r.err;
    const nlohmann::json report = nlohmann::json::parse(r.out);
    EXPECT_EQ(report["projects"], 2);
    // The count covers the state of the whole batch, not the work of this run: the one finished
    // item was built earlier and skipped now.
    EXPECT_EQ(report["finished"], 1);
    EXPECT_EQ(report["failed"], 1);
    EXPECT_EQ(report["items"][0]["state"], "finished");
    EXPECT_EQ(report["items"][1]["state"], "failed");
    EXPECT_EQ(fs::last_write_time(ply), built);
    // A name ending in _2 would mean that the rerun took the capture for a new project instead of
    // finding the one it had built.
    EXPECT_FALSE(fs::exists(dir / "batch/cli_capture_vexagrove_2"));
}

// The /proc entries of COLMAP processes working on paths under `folder`.
std::vector<std::string> colmapProcesses(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    // With the error code given, a /proc that cannot be opened yields an empty range instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string cmdline = test::readFile(entry.path() / "cmdline");
        // The arguments in cmdline are separated by NUL bytes, so the text before the first one is
        // the program. Comparing just its file name accepts COLMAP from whatever folder it was
        // started.
        const std::string program = cmdline.substr(0, cmdline.find('\0'));
        // The folder has to appear in the arguments too, so that a COLMAP working for somebody
        // else on the same machine is not counted.
        if (fs::path(program).filename() == "colmap" && cmdline.find(folder) != std::string::npos)
            found.push_back(entry.path().string());
    }
    return found;
}

// Ctrl-C while COLMAP runs: exit 130 as "Cancelled", and no COLMAP left.
TEST_F(CliEndToEnd, InterruptCancelsTheRunAndItsChildren) {
    const std::string out = dir / "interrupted";
    ChildProgram child({kProgram, "run", kCapture + "/images", "--out", out}, env(), dir.path().string());
    // Waits for the echoed command first, since a signal sent earlier would test a cancel before
    // COLMAP and not during it.
    ASSERT_TRUE(child.waitForErr("$ colmap ", std::chrono::seconds(60))) << child.errSoFar();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The echoed command alone does not prove that the process exists yet, so /proc is polled
    // every 20 ms for up to 30 seconds.
    while (colmapProcesses(out).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(colmapProcesses(out).empty()) << "COLMAP was never seen running";
    child.signal(SIGINT);
    const ProgramResult r = child.wait();
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("error: Cancelled\n"), std::string::npos) << r.err;

    // Checked right after the exit with no time allowed: the program must have ended its COLMAP
    // processes before it ends itself.
    EXPECT_EQ(colmapProcesses(out), std::vector<std::string>{});
}

// A process that has ended (a zombie counts as ended).
bool processAlive(const std::string& pid) {
    const std::string stat = test::readFile("/proc/" + pid + "/stat");
    // The name in parentheses may itself contain spaces or parentheses, so the search runs from
    // the end. In "42 (sleep) S 1" the last ')' is at index 9 and the state letter two further on,
    // at 11. Empty text has no ')' and counts as ended.
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// "." and ".." name their folders; one image is that image, not its folder.
TEST_F(CliEndToEnd, RunPathsAreMadeNormalAndOneImageIsItself) {
    // A COLMAP that fails at once keeps the test short: by then the project file and the frames
    // are on disk, and those are what the rows check.
    const fs::path failing = dir / "bin/colmap";
    test::writeFile(failing, "#!/bin/sh\nexit 1\n");
    fs::permissions(failing, fs::perms::owner_all);
    const fs::path photos = dir / "media/photos";
    fs::create_directories(photos / "sub");
    std::vector<fs::path> images;
    for (const auto& entry : fs::directory_iterator(kCapture + "/images")) images.push_back(entry.path());
    // Directory order is unspecified, so the list is sorted to pick the same three images on each
    // run.
    std::sort(images.begin(), images.end());
    images.resize(3);
    for (const fs::path& image : images) fs::copy_file(image, photos / image.filename());
    const std::string one = images[1].filename().string();
    const std::string oneStem = images[1].stem().string();

    // A row holds the arguments, the folder to start in, and the expected project folder, saved
    // input path and number of frames. A folder gets its project beside it, a single image gets it
    // in the image's own folder.
    const struct {
        std::vector<std::string> args;
        fs::path cwd;
        fs::path project;
        fs::path input;
        size_t frames;
    } rows[] = {
        {{"run", "."}, photos, dir / "media/photos_vexagrove", photos, 3},
        {{"run", ".."}, photos / "sub", dir / "media/photos_vexagrove", photos, 3},
        {{"run", "photos/./" + one}, dir / "media", photos / (oneStem + "_vexagrove"), photos / one, 1},
        // A relative --out: the camera solve still finds the frames.
        {{"run", "photos", "--out", "out"}, dir / "media", dir / "media/out/photos_vexagrove", photos, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args[1]);
        std::vector<std::string> args = {kProgram};
        args.insert(args.end(), row.args.begin(), row.args.end());
        args.insert(args.end(), {"--colmap", failing.string(), "--quiet"});
        const ProgramResult r = test::runProgram(args, env(), row.cwd.string());
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(r.err.find("no frames to solve"), std::string::npos) << r.err;
        ASSERT_TRUE(fs::is_regular_file(row.project / "project.json")) << r.err;
        const nlohmann::json saved = nlohmann::json::parse(test::readFile(row.project / "project.json"));
        // The saved path must be absolute and normal: "photos/./" plus the image name, started
        // from media, is stored without the "./".
        EXPECT_EQ(saved["inputs"][0]["path"], row.input.string());
        size_t frames = 0;
        // Adds 1 for a regular file and 0 for anything else, so subfolders are not counted as
        // frames.
        for (const auto& entry : fs::directory_iterator(row.project / "frames")) frames += entry.is_regular_file();
        EXPECT_EQ(frames, row.frames);
        // These are the folders that would appear if "." or ".." were used literally as the name
        // in front of _vexagrove.
        EXPECT_FALSE(fs::exists(photos / "._vexagrove"));
        EXPECT_FALSE(fs::exists(photos / "sub/.._vexagrove"));
        // The first two rows expect the same project folder, so it has to go before the next row
        // starts.
        fs::remove_all(row.project);
    }
}

// No COLMAP outlives the program, however it ends: a signal a user or a
// session sends cancels the run with its clean-up, a second one over a second
// later ends at once, and SIGKILL runs no handler at all. The wrapper stand-in
// keeps a child of its own, as a launcher script does; the other execs into
// that child. Neither writes anything, so no broken pipe would end them either.
TEST_F(CliEndToEnd, NoColmapOutlivesTheProgram) {
    const fs::path pids = dir / "colmap-pids";
    // A call with -h exits before anything is recorded, so a probe of the program does not count
    // as a started solve. $$ is the id of the shell, which exec keeps.
    const std::string answerHelp =
        "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = -h ] && exit 0; done\necho > '" + pids.string() + "'/$$\n";
    const fs::path execs = dir / "exec/colmap";
    test::writeFile(execs, answerHelp + "exec sleep 300\n");
    const fs::path wraps = dir / "wrap/colmap";
    // $! is the id of the background sleep, so this script records two processes, itself and its
    // child.
    test::writeFile(wraps, answerHelp + "sleep 300 &\necho > '" + pids.string() + "'/$!\nwait\n");
    for (const fs::path& fake : {execs, wraps}) fs::permissions(fake, fs::perms::owner_all);
    const struct {
        const char* name;
        std::vector<int> signals;
        // A program ended by a signal is reported as 128 plus the signal number, so SIGKILL,
        // number 9, gives 137. The cancelled runs exit with 130 whichever signal came first.
        int exitCode;
        fs::path colmap;
    } cases[] = {
        {"SIGHUP", {SIGHUP}, 130, wraps},
        {"SIGQUIT", {SIGQUIT}, 130, wraps},
        {"SIGUSR1", {SIGUSR1}, 130, wraps},
        {"two Ctrl-C", {SIGINT, SIGINT}, 130, wraps},
        {"SIGTERM then Ctrl-C", {SIGTERM, SIGINT}, 130, wraps},
        {"SIGKILL", {SIGKILL}, 128 + SIGKILL, execs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Ids left from the case before would satisfy the wait below too early.
        fs::remove_all(pids);
        fs::create_directories(pids);
        ChildProgram child({kProgram, "run", kCapture + "/images", "--out", dir / c.name, "--colmap", c.colmap}, env(),
                           dir.path().string());
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The wrapper records two ids and the exec script one; a signal sent after the first of
        // two would miss the case of a running grandchild.
        const size_t started = c.colmap == wraps ? 2 : 1;
        while (std::distance(fs::directory_iterator(pids), {}) < std::ptrdiff_t(started) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_FALSE(fs::is_empty(pids)) << "COLMAP was never started\n" << child.errSoFar();
        // The second once the first is seen to and over a second later, so
        // that it is a request of its own (sooner, it is the same one).
        for (size_t k = 0; k < c.signals.size(); ++k) {
            child.signal(c.signals[k]);
            // After the last signal there is nothing more to send, so the loop goes straight to
            // wait().
            if (k + 1 == c.signals.size()) continue;
            EXPECT_TRUE(child.waitForErr("Cancelling...", std::chrono::seconds(20)));
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        }
        const ProgramResult r = child.wait();
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        // The message and the removed work folder are required just after a single cancelling
        // signal. A second signal ends the program at once, and SIGKILL leaves it no chance to
        // clean up.
        if (c.signals.size() == 1 && c.exitCode == 130) {
            EXPECT_NE(r.err.find("error: Cancelled\n"), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(fs::path(dir / c.name) / "images_vexagrove/.solve-new"));
        }
        for (const auto& entry : fs::directory_iterator(pids)) {
            const std::string pid = entry.path().filename().string();
            // A process may take a moment to disappear after the program has ended, so each id
            // gets up to 10 seconds.
            deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (processAlive(pid) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_FALSE(processAlive(pid)) << "COLMAP " << pid << " outlived the program";
            // Ends a survivor after the failure is recorded, so that its 300-second sleep does not
            // linger. For an id that is gone the call fails, and the result is ignored.
            kill(std::stoi(pid), SIGKILL);
        }
    }
}

// SIGTERM stops a batch: the item being built is cancelled, no further item
// starts, and the command exits with 130. The report and batch.json agree
// that the item never started is waiting.
TEST_F(CliEndToEnd, TerminateStopsABatch) {
    {
        BatchQueue queue;
        // The same capture twice gives two items; the second would build in a folder ending in _2,
        // which the test looks for later.
        queue.addCaptures({kCapture, kCapture}, "");
        // Enough steps that the first item should still be training when the signal arrives.
        for (BatchItem& item : queue.items) item.training.iterations = 5000;
        queue.destination = dir / "batch";
        queue.save();
    }
    ChildProgram child({kProgram, "batch", dir / "batch", "--json"}, env(), dir.path().string());
    ASSERT_TRUE(child.waitForErr("Training with", std::chrono::seconds(60))) << child.errSoFar();
    child.signal(SIGTERM);
    const ProgramResult r = child.wait();
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_FALSE(fs::exists(dir / "batch/cli_capture_vexagrove_2")) << "the second item started";
    // The JSON report is still written to stdout when the batch is cancelled.
    const nlohmann::json report = nlohmann::json::parse(r.out);
    const nlohmann::json saved = nlohmann::json::parse(test::readFile(dir / "batch/batch.json"));
    // The interrupted item counts as failed, not as waiting, because its work had begun.
    EXPECT_EQ(report["items"][0]["state"], "failed");
    EXPECT_EQ(report["items"][1]["state"], "waiting");
    EXPECT_EQ(saved["items"][1]["state"], "waiting");
}

}  // namespace
}  // namespace vexa

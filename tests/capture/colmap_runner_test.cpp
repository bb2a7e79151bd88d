// The COLMAP step runner against the scripted fake colmap: option choice,
// command test, failures, cancel, environment and the GPU-to-CPU retry.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/cancelled.h"
#include "capture/colmap_progress.h"
#include "capture/colmap_runner.h"
#include "fake_colmap.h"
#include "support/file_size_limit.h"

using namespace vexa;
using namespace vexa::test;

namespace {

// Keeps the progress reports of a test's steps in the order they arrive. The lock covers only the
// appends; the tests read calls directly, after the step has returned.
struct Recorded {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::optional<double>>> calls;
    // The returned function holds a pointer to this object, so the object must outlive each step
    // that uses it. Several callbacks may exist at once; they all append to the same list.
    StepProgress callback() {
        return [this](const std::string& m, std::optional<double> f) {
            std::lock_guard<std::mutex> lock(mutex);
            calls.emplace_back(m, f);
        };
    }
};

// Gives each test a runner pointed at the fake program, with its own script folder, log and
// progress record. The members are destroyed in reverse order, so the log outlives the runner that
// points to it, and the folder outlives both.
class RunnerTest : public ::testing::Test {
protected:
    // The Qt variables are cleared so that a value set in the developer's shell can't pass to the
    // child process. EnvironmentOfSteps expects both to be absent in some of its calls.
    RunnerTest() {
        runner.tool.path = FakeColmap::program();
        runner.log = &log;
        unsetenv("QT_QPA_PLATFORM");
        unsetenv("QT_PLUGIN_PATH");
    }
    // Runs one step without an output parser and turns its error into text, so a test can compare
    // messages directly. An empty result means the step returned normally. An exception not
    // derived from std::runtime_error passes through and fails the test.
    std::string failure(const std::vector<std::string>& args, const std::string& label = "Solving cameras") {
        try {
            runner.step(label, args, progress.callback(), nullptr);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    }

    FakeColmap fake;
    LogStore log{1000};
    ColmapRunner runner;
    Recorded progress;
};

}  // namespace

TEST_F(RunnerTest, OptionNamesFollowTheHelpText) {
    fake.help("feature_extractor", {"  --database_path arg", "  --SiftExtraction.use_gpu arg (=1)",
                                    "  --SiftExtraction.max_num_features arg (=8192)"});
    // Two names share one help line here. The swapped lookup further down can only give the Sift
    // name if the second name on a line is found too.
    fake.help("both", {"--FeatureMatching.use_gpu --SiftMatching.use_gpu"});
    fake.help("neither", {"--database_path"});

    // The first candidate that the help lists is chosen. FeatureExtraction.use_gpu is absent from
    // this help, so the second candidate is returned, with the leading dashes added.
    EXPECT_EQ(runner.option("feature_extractor", {"FeatureExtraction.use_gpu", "SiftExtraction.use_gpu"}),
              "--SiftExtraction.use_gpu");
    EXPECT_EQ(
        runner.option("feature_extractor", {"SiftExtraction.max_num_features", "FeatureExtraction.max_num_features"}),
        "--SiftExtraction.max_num_features");
    EXPECT_EQ(runner.option("both", {"FeatureMatching.use_gpu", "SiftMatching.use_gpu"}), "--FeatureMatching.use_gpu");
    // Same help as the line before with the candidates swapped: the caller's order decides, not
    // the order in the help.
    EXPECT_EQ(runner.option("both", {"SiftMatching.use_gpu", "FeatureMatching.use_gpu"}), "--SiftMatching.use_gpu");
    // When the help lists none of the candidates, the first one is returned anyway.
    EXPECT_EQ(runner.option("neither", {"FeatureMatching.use_gpu", "SiftMatching.use_gpu"}),
              "--FeatureMatching.use_gpu");
    EXPECT_TRUE(runner.hasCommand("feature_extractor"));
    EXPECT_FALSE(runner.hasCommand("global_mapper"));  // the fake answers "not recognized", exit 1

    // The help text is asked for once per command.
    int helpCalls = 0;
    for (const auto& c : fake.calls()) helpCalls += c["args"].back() == "-h";
    // One request each for feature_extractor, both, neither and global_mapper. The repeated
    // lookups, and hasCommand on feature_extractor, are answered from the help already read. The
    // refused global_mapper request counts as well.
    EXPECT_EQ(helpCalls, 4);
    // Names are kept without the dashes and without the value text: "--SiftExtraction.use_gpu arg
    // (=1)" becomes "SiftExtraction.use_gpu".
    EXPECT_EQ(runner.helpOptions("feature_extractor"),
              (std::set<std::string>{"database_path", "SiftExtraction.use_gpu", "SiftExtraction.max_num_features"}));

    // A program that cannot be started lists nothing: first candidate, no command.
    ColmapRunner missing;
    missing.tool.path = (fake.dir / "no-such-colmap");
    EXPECT_EQ(missing.option("mapper", {"A.x", "B.x"}), "--A.x");
    EXPECT_FALSE(missing.hasCommand("mapper"));
}

TEST_F(RunnerTest, FailuresNameTheStepAndTheLastLines) {
    // The reference points into the script's rule array, and adding another rule can move that
    // array's elements. Finish with ten before the next call of rule().
    auto& ten = fake.rule("mapper", {"--ten"});
    ten["exit"] = 1;
    for (int i = 1; i <= 10; ++i) ten["output"].push_back("line " + std::to_string(i));
    fake.rule("mapper", {"--silent"})["exit"] = 1;
    // This replaces the whole rule object, so command and when have to be given again. Without the
    // command the fake would never match the rule.
    fake.rule("mapper", {"--three"}) = {
        {"command", "mapper"}, {"when", {"--three"}}, {"exit", 3}, {"output", {"a", "b"}}};
    // rule() saves the script before the caller fills in the rule, so the exit codes and output
    // lines reach the fake only through this save.
    fake.save();

    // Ten lines are printed but only the last four, 7 to 10, are quoted. The shorter cases below
    // quote what there is, down to no lines at all.
    EXPECT_EQ(failure({"mapper", "--ten"}),
              "Solving cameras failed (COLMAP exit code 1)\nline 7\nline 8\nline 9\nline 10");
    EXPECT_EQ(failure({"mapper", "--silent"}), "Solving cameras failed (COLMAP exit code 1)");
    EXPECT_EQ(failure({"mapper", "--three"}), "Solving cameras failed (COLMAP exit code 3)\na\nb");
    // None of the rules matches without its extra argument, so the fake exits with 0 and the step
    // succeeds.
    EXPECT_EQ(failure({"mapper"}), "");

    // A file that cannot be executed.
    const std::string plain = fake.dir / "colmap-not-executable";
    writeFile(plain, "not a program\n");
    runner.tool.path = plain;
    const std::string message = failure({"mapper"});
    // rfind with position 0 tests for a prefix. The text after it is the system's own reason, so
    // the next check only asks that it is not empty.
    EXPECT_EQ(message.rfind("Could not run COLMAP (" + plain + "): ", 0), 0u) << message;
    EXPECT_GT(message.size(), ("Could not run COLMAP (" + plain + "): ").size());
}

// Causes the system knows are named instead of COLMAP's exit code: a file-size
// limit and a full disk from SQLite's errors, and a database path longer
// than SQLite opens before COLMAP starts.
TEST_F(RunnerTest, KnownCausesOfDatabaseFailuresAreNamed) {
    const std::string database = fake.dir / "colmap/database.db";
    const std::string sqlite = "SQLite error [./src/base/database.cc, line 1325]: ";
    const std::string limited =
        "COLMAP could not write its database: this session limits files to 65536 bytes "
        "(ulimit -f). Raise the limit and run the camera solve again.";
    // The message names the folder that holds the database, not the database file.
    const std::string full = "COLMAP could not write its database: the disk holding " + (fake.dir / "colmap").string() +
                             " is full. Free some space and run the camera solve again.";
    // The length is 1 + 498 + 5 = 504, the last one accepted. The next path has one more letter,
    // making 505, so the two rows test both sides of the limit.
    const std::string longest = "/" + std::string(498, 'd') + "/x.db";  // 504 characters
    const std::string tooLong = "/" + std::string(499, 'd') + "/x.db";
    const struct {
        const char* name;
        std::string database;
        std::string output;
        // The rows with "database or disk is full" exit with 0 and still expect an error, so the
        // output alone must be enough to fail the step.
        int exit;
        // The same SQLite text gives different messages with and without the limit: "disk I/O
        // error" is explained only when a limit is in force, and otherwise falls back to the plain
        // exit code message.
        bool fileLimit;
        std::string message;
    } rows[] = {
        {"I/O error under a file-size limit", database, sqlite + "disk I/O error", 1, true, limited},
        {"full under a file-size limit", database, sqlite + "database or disk is full", 0, true, limited},
        {"full disk", database, sqlite + "database or disk is full", 0, false, full},
        {"I/O error of no known cause", database, sqlite + "disk I/O error", 1, false,
         "Extracting features failed (COLMAP exit code 1)\n" + sqlite + "disk I/O error"},
        {"longest path SQLite opens", longest, "", 0, false, ""},
        {"path too long", tooLong, "", 0, false,
         "COLMAP cannot open its database: its path is 505 characters long, and SQLite opens paths of at most 504. "
         "Move the project to a folder with a shorter path."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The fake runs the first rule that matches, so a rule left from the previous row would
        // hide the new one.
        fake.script["rules"] = nlohmann::json::array();
        auto& rule = fake.rule("feature_extractor");
        rule["exit"] = row.exit;
        if (!row.output.empty()) rule["output"] = {row.output};
        fake.save();
        // The recorded calls add up over all rows, so each row compares against the count just
        // before it.
        const size_t before = fake.steps().size();
        // The limit is set after the script has been saved and lifted before the next row writes
        // its own, so it covers only the step.
        std::optional<test::FileSizeLimit> limit;
        if (row.fileLimit) limit.emplace(65536);
        EXPECT_EQ(failure({"feature_extractor", "--database_path", row.database}, "Extracting features"), row.message);
        limit.reset();
        // A path that is too long is refused before any process starts, so no call is recorded.
        // The other rows each add exactly one, whether they succeed or fail.
        EXPECT_EQ(fake.steps().size(), before + (row.database == tooLong ? 0 : 1));
    }
}

TEST_F(RunnerTest, LogsCommandAndOutputAndReportsProgress) {
    fake.rule("feature_extractor")["output"] = {"Processed file [1/4]", "Elapsed time: 0.01 [2/4]", "", "[4/4]"};
    fake.save();
    runner.step("Extracting features", {"feature_extractor", "--image_path", "/tmp/with space"}, progress.callback(),
                bracketProgress);

    // Four output lines give only two log entries after the command: the "Elapsed time" line and
    // the empty line are left out.
    const auto info = logLines(log, LogLevel::Info);
    ASSERT_EQ(info.size(), 3u);
    // The log shows the plain name colmap instead of the program's full path, and quotes the
    // argument that contains a space.
    EXPECT_EQ(info[0], "$ colmap feature_extractor --image_path \"/tmp/with space\"");
    EXPECT_EQ(info[1], "  Processed file [1/4]");
    EXPECT_EQ(info[2], "  [4/4]");
    // One report with the bare label comes before the output, then one for each line with a
    // bracket: 1/4, 2/4 and 4/4. The empty line adds none.
    ASSERT_EQ(progress.calls.size(), 4u);
    EXPECT_EQ(progress.calls[0].first, "Extracting features");
    EXPECT_FALSE(progress.calls[0].second.has_value());
    EXPECT_DOUBLE_EQ(*progress.calls[1].second, 0.25);
    EXPECT_DOUBLE_EQ(*progress.calls[2].second, 0.5);  // parsed although not logged
    EXPECT_DOUBLE_EQ(*progress.calls[3].second, 1.0);

    // An empty progress callback is an error.
    EXPECT_THROW(runner.step("x", {"mapper"}, StepProgress(), nullptr), std::bad_function_call);
}

TEST_F(RunnerTest, EnvironmentOfSteps) {
    // Without extra folders: offscreen Qt, no plugin path, PATH as inherited.
    runner.step("a", {"mapper"}, progress.callback(), nullptr);
    // Extra folders: the later folder's plugins win; the folders lead PATH.
    const std::string first = fake.dir / "one/bin", second = fake.dir / "two/lib";
    // Both folders get a plugins folder beside them, so only their order in extraDirs can decide
    // which one ends up in QT_PLUGIN_PATH.
    for (const char* d : {"one/bin", "one/plugins", "two/lib", "two/plugins"})
        std::filesystem::create_directories(fake.dir.path() / d);
    runner.tool.extraDirs = {first, second};
    runner.step("b", {"mapper"}, progress.callback(), nullptr);
    // A GPU attempt leaves Qt's platform alone.
    std::vector<std::string> args = {"feature_extractor", "--use_gpu", "1"};
    // The 2 is the index of the switch's value in args, not of its name.
    runner.stepWithGpuFallback("c", args, 2, progress.callback(), nullptr);

    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0]["QT_QPA_PLATFORM"], "offscreen");
    EXPECT_TRUE(calls[0]["QT_PLUGIN_PATH"].is_null());
    EXPECT_EQ(calls[0]["PATH"], std::getenv("PATH"));
    EXPECT_EQ(calls[1]["QT_QPA_PLATFORM"], "offscreen");
    EXPECT_EQ(calls[1]["QT_PLUGIN_PATH"], (fake.dir.path() / "two/plugins").string());
    // The prefix ends in a colon, so the two folders come first, in the order given, with
    // something still following them.
    EXPECT_EQ(calls[1]["PATH"].get<std::string>().rfind(first + ":" + second + ":", 0), 0u) << calls[1]["PATH"];
    EXPECT_TRUE(calls[2]["QT_QPA_PLATFORM"].is_null());
    EXPECT_EQ(calls[2]["args"].back(), "1");
}

TEST_F(RunnerTest, GpuFailureRetriesOnTheCpuWithOneWarning) {
    // Exit 0 with a GPU failure line, and a plain failure on the GPU.
    fake.rule("feature_extractor", {"--SiftExtraction.use_gpu", "1"})["output"] = {"ERROR: Not enough GPU memory"};
    // This rule fails by its exit code, while the extractor rule above exits with 0 and fails only
    // by its output line. Both must lead to a retry.
    auto& matcher = fake.rule("exhaustive_matcher", {"--SiftMatching.use_gpu", "1"});
    matcher["exit"] = 1;
    matcher["output"] = {"Could not create OpenGL context", "second line"};
    fake.save();

    std::vector<std::string> extract = {"feature_extractor", "--SiftExtraction.use_gpu", "1", "--x", "2"};
    runner.stepWithGpuFallback("Extracting features", extract, 2, progress.callback(), nullptr);
    // The caller's own list is changed: the retry sets the value at the given index to 0 and
    // leaves "--x 2" as it was.
    EXPECT_EQ(extract[2], "0");
    // Later GPU steps of that command go straight to the CPU, without a warning.
    std::vector<std::string> again = {"feature_extractor", "--SiftExtraction.use_gpu", "1"};
    // The label differs from the first run, so what is remembered depends on the command and not
    // on the label.
    runner.stepWithGpuFallback("Extracting features (group 2/2)", again, 2, progress.callback(), nullptr);
    std::vector<std::string> match = {"exhaustive_matcher", "--SiftMatching.use_gpu", "1"};
    runner.stepWithGpuFallback("Matching features", match, 2, progress.callback(), nullptr);
    // A switch already at 0, or an index outside the arguments, runs once as given.
    std::vector<std::string> cpu = {"mapper", "--use_gpu", "0"};
    runner.stepWithGpuFallback("Solving cameras", cpu, 2, progress.callback(), nullptr);
    // Index 9 lies beyond the three arguments, so there is no switch to change and the step runs
    // just once.
    runner.stepWithGpuFallback("Solving cameras", cpu, 9, progress.callback(), nullptr);

    const auto steps = fake.steps();
    // Two runs for the first extraction, one for the second, two for the matcher and one for each
    // mapper call make seven.
    ASSERT_EQ(steps.size(), 7u);
    EXPECT_EQ(steps[0][2], "1");
    EXPECT_EQ(steps[1], (std::vector<std::string>{"feature_extractor", "--SiftExtraction.use_gpu", "0", "--x", "2"}));
    EXPECT_EQ(steps[2][2], "0");
    EXPECT_EQ(steps[3][2], "1");
    EXPECT_EQ(steps[4][2], "0");
    EXPECT_EQ(runner.cpuOnlyCommands(), (std::set<std::string>{"feature_extractor", "exhaustive_matcher"}));
    EXPECT_FALSE(runner.gpuStep());

    // A step that exits with 0 has no error message to quote, so its warning gives no reason. The
    // matcher's warning quotes the failure without the output lines. The escaped bytes are a dash
    // in UTF-8.
    EXPECT_EQ(logLines(log, LogLevel::Warning),
              (std::vector<std::string>{
                  "COLMAP could not use the GPU for feature_extractor \xE2\x80\x94 running it on the CPU instead.",
                  "COLMAP could not use the GPU for exhaustive_matcher (Matching features failed (COLMAP exit code "
                  "1)) \xE2\x80\x94 running it on the CPU instead."}));

    // A failure of the CPU run reaches the caller.
    fake.rule("mapper", {"--broken"})["exit"] = 2;
    fake.save();
    // The rule looks only for "--broken", so it matches with the value 1 and again with 0. Both
    // the GPU attempt and the retry fail, and the second error is thrown.
    std::vector<std::string> broken = {"mapper", "--broken", "1"};
    EXPECT_THROW(
        {
            try {
                runner.stepWithGpuFallback("Solving cameras", broken, 2, progress.callback(), nullptr);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Solving cameras failed (COLMAP exit code 2)");
                // Thrown again so that the surrounding EXPECT_THROW sees it; the inner catch is
                // there only to check the text.
                throw;
            }
        },
        std::runtime_error);
}

TEST_F(RunnerTest, CancelEndsTheStep) {
    // The sleep is far longer than the ten seconds allowed below, so passing shows that the step
    // was cut short and did not simply run out.
    fake.rule("mapper")["sleepMs"] = 30000;
    fake.save();
    std::atomic<bool> cancel{false};
    runner.cancel = &cancel;
    // The delay gives the step time to start before the flag changes. The thread writes to a local
    // variable, so it must be joined before the test resets the flag.
    std::thread trigger([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failure({"mapper"}), "Cancelled");
    trigger.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    // Cancelled during a GPU attempt: no retry, no warning.
    cancel = false;
    std::thread again([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    std::vector<std::string> args = {"mapper", "--gpu", "1"};
    try {
        runner.stepWithGpuFallback("Solving cameras", args, 2, progress.callback(), nullptr);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cancelled");
    }
    again.join();
    // One call from the plain step and one from the GPU attempt. A retry on the CPU would have
    // made it three.
    EXPECT_EQ(fake.steps().size(), 2u);
    EXPECT_FALSE(runner.gpuStep());
    EXPECT_TRUE(runner.cpuOnlyCommands().empty());
    EXPECT_TRUE(logLines(log, LogLevel::Warning).empty());

    // A help request that never answers ends on the same cancel, and what
    // it did not learn is asked again next time.
    fake.script["helpSleepMs"] = 30000;
    // help() saves the script, which also writes the sleep time set just above.
    fake.help("feature_extractor", {"--SiftExtraction.use_gpu"});
    cancel = false;
    std::thread probe([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    const auto probeStart = std::chrono::steady_clock::now();
    // A cancelled help request must throw. Returning the first candidate, as for a program that
    // can't be started, would hide the cancel.
    EXPECT_THROW(runner.option("feature_extractor", {"FeatureExtraction.use_gpu", "SiftExtraction.use_gpu"}),
                 Cancelled);
    probe.join();
    EXPECT_LT(std::chrono::steady_clock::now() - probeStart, std::chrono::seconds(10));
    // The flag is still set here, yet this call returns an empty set instead of throwing. It also
    // shows that the interrupted request stored no options.
    EXPECT_TRUE(runner.helpOptions("feature_extractor").empty());
    fake.script["helpSleepMs"] = 0;
    fake.save();
    cancel = false;
    // The second candidate can only come from help text that was really read; an empty result kept
    // from before would give the first one.
    EXPECT_EQ(runner.option("feature_extractor", {"FeatureExtraction.use_gpu", "SiftExtraction.use_gpu"}),
              "--SiftExtraction.use_gpu");
}

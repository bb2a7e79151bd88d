/*
 * Runs real shell children through runProcess and checks what comes back: exit code, started and
 * cancelled flags, error text and output lines. A table covers calls that finish by themselves,
 * and separate tests cover PATH handling, inherited descriptors, cancellation, killing whole
 * process groups, overlapping calls and a callback that throws. The timing tests use the child's
 * first output line as the signal that it is running, so the callback is where they raise a flag,
 * pass on process ids or start a second child. The last test needs no child and checks how a
 * command line is put together as text.
 */
#include "base/process.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_folder.h"

namespace vexa {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

// Whole milliseconds, truncated: 499.9 ms counts as 499.
long msSince(Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// One row of the table. Rows are filled by position, so a new field has to go in the same place in
// each row.
struct ChildCase {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    ProcessOptions options;
    int exitCode;
    bool started;
    std::string error;
    std::vector<std::string> output;
};

// The script is one argument after -c, so the shell alone splits it into words.
std::vector<std::string> sh(const std::string& script) { return {"-c", script}; }

TEST(RunProcess, ChildTable) {
    test::TempFolder tmp;
    // A file marked executable that is not a program: it must not reach a shell.
    test::writeFile(tmp / "not-a-program", "echo ran-by-shell\n", true);
    // The script prints its first argument, which shows that "a b" arrives as one argument and is
    // not split at the space.
    test::writeFile(tmp / "tools/vexa-hello", "#!/bin/sh\necho hello from \"$1\"\n", true);

    ProcessOptions env;
    // Spaces, a percent sign and double quotes have to reach the child unchanged.
    env.environment = {{"VEXA_A", "one two"}, {"VEXA_B", "50% \"q\""}};
    ProcessOptions path;
    // PATH is set and extended in the same options: the expected /a:/b:/usr/bin:/bin shows that
    // the additions go in front of the PATH given here, in their own order.
    path.environment = {{"PATH", "/usr/bin:/bin"}};
    path.pathPrepend = {"/a", "/b"};
    ProcessOptions lookup;
    lookup.pathPrepend = {(tmp / "tools").string()};
    ProcessOptions badFolder;
    badFolder.workingDirectory = (tmp / "missing").string();
    ProcessOptions folder;
    folder.workingDirectory = tmp.path().string();

    const std::string missing = "vexa-no-such-program";
    const std::string notProgram = (tmp / "not-a-program").string();
    // The first row fixes the line rules: a CR before LF is dropped, the empty line between b and
    // c is not reported, and the final c counts although no newline ends it. Exit code 127 reads
    // as "not started" even when the shell itself returned it, while a bad working folder gives
    // 126 with started still true. Death by a signal gives -1.
    const std::vector<ChildCase> cases = {
        {"CR/LF splitting", "/bin/sh", sh("printf 'a\\r\\nb\\n\\nc'"), {}, 0, true, "", {"a", "b", "c"}},
        {"no output", "/bin/true", {}, {}, 0, true, "", {}},
        {"stdout and stderr merged", "/bin/sh", sh("echo out; echo err >&2"), {}, 0, true, "", {"out", "err"}},
        {"exit code", "/bin/sh", sh("echo x; exit 3"), {}, 3, true, "", {"x"}},
        {"exit 127 on its own", "/bin/sh", sh("exit 127"), {}, 127, false, "could not run /bin/sh", {}},
        {"death by signal", "/bin/sh", sh("echo before; kill -KILL $$"), {}, -1, true, "", {"before"}},
        {"missing program",
         missing,
         {},
         {},
         127,
         false,
         "could not run " + missing,
         {"exec " + missing + ": No such file or directory"}},
        {"not an executable format",
         notProgram,
         {},
         {},
         127,
         false,
         "could not run " + notProgram,
         {"exec " + notProgram + ": Exec format error"}},
        {"bad working folder", "/bin/sh", sh("echo never"), badFolder, 126, true, "", {}},
        {"working folder", "/bin/sh", sh("pwd"), folder, 0, true, "", {tmp.path().string()}},
        {"environment", "/bin/sh", sh("echo \"$VEXA_A|$VEXA_B\""), env, 0, true, "", {"one two|50% \"q\""}},
        {"PATH additions", "/bin/sh", sh("echo \"$PATH\""), path, 0, true, "", {"/a:/b:/usr/bin:/bin"}},
        {"lookup on the extended PATH", "vexa-hello", {"a b"}, lookup, 0, true, "", {"hello from a b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> seen;
        ProcessResult r = runProcess(
            c.program, c.args, [&](const std::string& l) { seen.push_back(l); }, c.options);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.started, c.started);
        EXPECT_FALSE(r.cancelled);
        EXPECT_EQ(r.error, c.error);
        EXPECT_THAT(r.output, ElementsAreArray(c.output));
        // The callback has to see the same lines in the same order as the result holds.
        EXPECT_EQ(seen, r.output);
    }
}

TEST(RunProcess, PathAdditionWithPathUnset) {
    // Copied into a string because unsetenv may invalidate the pointer that getenv returned.
    std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    unsetenv("PATH");
    ProcessOptions options;
    options.pathPrepend = {"/only"};
    ProcessResult r = runProcess("/bin/sh", sh("echo \"$PATH\""), {}, options);
    setenv("PATH", saved.c_str(), 1);
    // The colon stays although nothing follows it: the addition is joined to an empty old PATH.
    EXPECT_THAT(r.output, ElementsAre("/only:"));
}

TEST(RunProcess, ChildHoldsOnlyItsOwnThreeDescriptors) {
    // A descriptor the caller opened without close-on-exec must not reach the child.
    int leaked = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    // dup2 leaves close-on-exec off on the new descriptor, so 57 would survive an exec unless
    // runProcess deals with it. The high number cannot be mistaken for one the shell opens itself.
    ASSERT_EQ(dup2(leaked, 57), 57);
    close(leaked);
    ProcessResult r = runProcess("/bin/sh", sh("for f in /proc/$$/fd/*; do echo ${f##*/}; done"), {}, {});
    close(57);
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_THAT(r.output, Contains("0"));
    EXPECT_THAT(r.output, Contains("2"));
    EXPECT_THAT(r.output, Not(Contains("57")));
    // The limit is 10 rather than 3 because the shell needs a descriptor of its own to read the
    // folder, and that one shows up in the list.
    for (const auto& fd : r.output) EXPECT_LT(std::stoi(fd), 10) << "descriptor " << fd << " reached the child";
}

// Reads the third field of /proc/<pid>/stat. Splitting at spaces works because the names here, sh
// and sleep, are single words. A zombie (Z) counts as ended: it has been killed and only waits for
// its parent to collect it.
bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, comm, state;
    if (!(stat >> pidText >> comm >> state)) return false;
    return state != "Z" && state != "X";
}

// A SIGKILL sent to a process group is delivered asynchronously: give the
// members a moment to actually end.
bool endsWithin(pid_t pid, int ms) {
    for (int waited = 0; waited < ms; waited += 10) {
        if (!alive(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after the final sleep, so an end during those 10 ms still counts.
    return !alive(pid);
}

// The script prints both process ids on one line and would print "survived" only if wait returned,
// so a single output line also proves that the shell never got past wait.
TEST(RunProcess, CancelKillsStubbornChildAndGrandchild) {
    std::atomic<bool> cancel{false};
    Clock::time_point raised;
    ProcessOptions options;
    options.cancel = &cancel;
    // The child ignores SIGTERM and so does its grandchild (ignored signals are inherited).
    ProcessResult r = runProcess(
        "/bin/sh", sh("trap '' TERM; sleep 30 & echo $$ $!; wait; echo survived"),
        [&](const std::string&) {
            // The time is taken before the flag is raised, so the measured span includes the whole
            // wait after the cancel request.
            raised = Clock::now();
            cancel = true;
        },
        options);
    const long elapsed = msSince(raised);
    EXPECT_TRUE(r.cancelled);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, -1);
    ASSERT_EQ(r.output.size(), 1u);
    std::istringstream pids(r.output[0]);
    pid_t child = 0, grandchild = 0;
    pids >> child >> grandchild;
    EXPECT_TRUE(endsWithin(child, 1000));
    EXPECT_TRUE(endsWithin(grandchild, 1000));
    EXPECT_GE(elapsed, 450);   // SIGTERM is given its 500 ms
    EXPECT_LT(elapsed, 1500);  // about 700 ms; generous for loaded machines
}

// What a signal handler calls before the program ends: every child group
// being waited for is killed, grandchildren included.
TEST(RunProcess, EndChildProcessGroupsKillsRunningChildren) {
    // A promise can be set only once, which fits a script that prints exactly one line.
    std::promise<std::string> pids;
    auto running = std::async(std::launch::async, [&] {
        return runProcess("/bin/sh", sh("trap '' TERM; sleep 30 & echo $$ $!; wait"),
                          [&](const std::string& line) { pids.set_value(line); });
    });
    // Blocks until the line arrives. By then the trap is set and the grandchild has been started,
    // so the kill below cannot come too early.
    std::istringstream line(pids.get_future().get());
    pid_t child = 0, grandchild = 0;
    line >> child >> grandchild;
    endChildProcessGroups();
    // Returns only once runProcess has noticed the death of its child, here on the other thread.
    const ProcessResult r = running.get();
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_TRUE(endsWithin(child, 5000));
    EXPECT_TRUE(endsWithin(grandchild, 5000));
}

TEST(RunProcess, ShortCallReturnsWhileLongChildRuns) {
    std::atomic<bool> stopLong{false};
    // Declared outside the callback because the destructor of a future from std::async waits for
    // its task: a local one would hold the callback until the long child ended.
    std::future<ProcessResult> longRun;
    Clock::time_point start = Clock::now();
    // The long child is forked while the short call's pipe is open, the moment
    // a leaked pipe end would keep the short call's reader waiting.
    ProcessResult shortRun = runProcess("/bin/sh", sh("echo go; sleep 0.2; echo done"),
                                        [&](const std::string& line) {
                                            if (line != "go") return;
                                            longRun = std::async(std::launch::async, [&] {
                                                ProcessOptions options;
                                                options.cancel = &stopLong;
                                                return runProcess("/bin/sh", sh("echo long; sleep 30"), {}, options);
                                            });
                                            // Gives the long child time to be forked while the
                                            // short one is still in its 0.2 s sleep.
                                            std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                        },
                                        {});
    const long elapsed = msSince(start);
    // Raised only after the time was taken. Had the short call waited for the long child, elapsed
    // would be near 30 s, far over the 5 s limit.
    stopLong = true;
    ProcessResult longResult = longRun.get();
    EXPECT_EQ(shortRun.exitCode, 0);
    EXPECT_THAT(shortRun.output, ElementsAre("go", "done"));
    EXPECT_LT(elapsed, 5000);
    EXPECT_TRUE(longResult.cancelled);
    EXPECT_THAT(longResult.output, ElementsAre("long"));
}

TEST(RunProcess, CallbackErrorIsRethrownAfterTheChildEnds) {
    std::vector<std::string> seen;
    // The callback throws on its first line, so "b" must never be delivered, and the exception has
    // to come out of runProcess itself.
    EXPECT_THROW(runProcess("/bin/sh", sh("echo a; echo b"),
                            [&](const std::string& l) {
                                seen.push_back(l);
                                throw std::runtime_error("stop");
                            },
                            {}),
                 std::runtime_error);
    EXPECT_THAT(seen, ElementsAre("a"));
}

TEST(FormatCommandLine, QuotesOnlyWhatNeedsIt) {
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    // A space or a tab brings quotes. Quotes inside an argument stay as they are, and an empty
    // argument leaves only its separator, hence the two spaces before x.
    const std::vector<Case> cases = {
        {{}, "colmap"},
        {{"feature_extractor", "/data/my images"}, "colmap feature_extractor \"/data/my images\""},
        {{"a\tb", "plain"}, "colmap \"a\tb\" plain"},
        {{"say \"hi\""}, "colmap \"say \"hi\"\""},
        {{"", "x"}, "colmap  x"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatCommandLine("colmap", c.args), c.expected);
}

}  // namespace
}  // namespace vexa

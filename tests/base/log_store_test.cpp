/*
 * Exercises LogStore through the places a line can reach: the entries kept in memory, the log
 * file, the echo on standard error and the listener. The tests add lines, then compare snapshot()
 * with the file read back, and captureStderr diverts the echo into a file so it can be compared
 * too. Others open the same path again, from one store or several, and use earlierLogs to see
 * which runs were set aside and in what order.
 */
#include "base/log_store.h"

#include <atomic>
#include <ctime>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include "support/temp_folder.h"

namespace vexa {
namespace {

// A final newline adds no empty element, so the size is the number of log lines, and empty text
// gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Runs fn with standard error redirected into a file and returns what was written.
template <typename Fn>
std::string captureStderr(const std::filesystem::path& file, Fn fn) {
    // Text buffered before the call goes to the real standard error, not into the capture.
    fflush(stderr);
    int saved = dup(2);
    FILE* sink = fopen(file.c_str(), "w");
    // Descriptor 2 itself is replaced, so output is caught whether it goes through stderr or
    // straight to the descriptor.
    dup2(fileno(sink), 2);
    fn();
    // This flush must come before descriptor 2 is restored, or text still buffered would miss the
    // file.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    fclose(sink);
    return test::readFile(file);
}

TEST(LogStore, CapacityAndSequenceNumbers) {
    struct Case {
        size_t capacity;
        int adds;
        size_t kept;
        uint64_t firstSequence;
    };
    // Capacity 0 behaves as 1: of three adds only the last stays, with sequence 3. With 5001 adds
    // into 5000 places the first line drops out, so the entries start at sequence 2.
    for (const Case& c : {Case{0, 3, 1, 3}, Case{1, 1, 1, 1}, Case{5000, 5000, 5000, 1}, Case{5000, 5001, 5000, 2}}) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << ", adds " << c.adds);
        LogStore log(c.capacity);
        for (int i = 1; i <= c.adds; ++i) log.add(0, "line " + std::to_string(i));
        auto entries = log.snapshot();
        ASSERT_EQ(entries.size(), c.kept);
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].sequence, c.firstSequence + i);
            EXPECT_EQ(entries[i].text, "line " + std::to_string(c.firstSequence + i));
        }
    }
}

TEST(LogStore, ClearKeepsFileAndEchoAndConsumesOneSequence) {
    test::TempFolder tmp;
    LogStore log(10);
    log.openFile((tmp / "a.log").string());
    log.setEcho(true, 2);
    // Level 0 lies below the echo threshold of 2, so these lines never reach the real standard
    // error, which is not captured yet.
    for (int i = 0; i < 5; ++i) log.add(0, "x");
    log.clear();
    EXPECT_TRUE(log.snapshot().empty());
    std::string echoed = captureStderr(tmp / "err", [&] {
        log.add(2, "after");
        log.add(1, "quiet");
    });
    auto entries = log.snapshot();
    ASSERT_EQ(entries.size(), 2u);
    // The five adds take sequences 1 to 5 and clear() takes 6, so the next line gets 7. The file
    // also has seven lines, but those are 5 + 2 adds: clear() neither empties it nor writes to it.
    EXPECT_EQ(entries[0].sequence, 7u);
    EXPECT_EQ(lines(test::readFile(tmp / "a.log")).size(), 7u);
    EXPECT_NE(echoed.find("error: after"), std::string::npos);
    EXPECT_EQ(echoed.find("quiet"), std::string::npos);
}

TEST(LogStore, FileAndEchoLineFormats) {
    test::TempFolder tmp;
    LogStore log(100);
    log.openFile((tmp / "logs/run.log").string());
    log.setEcho(true, 1);
    struct Case {
        int level;
        std::string text;
        std::string prefix;
        bool echoed;
    };
    // Levels outside 0 to 2 get no prefix, yet level 3 still passes the echo threshold of 1. The
    // percent signs must come out unchanged, so the text may not be used as a format string.
    const std::vector<Case> cases = {
        {0, "info 100% %s %n", "", false}, {1, "Cancelled", "warning: ", true},
        {2, "bad %d", "error: ", true},    {3, "three", "", true},
        {-1, "minus", "", false},
    };
    std::string echoed = captureStderr(tmp / "err", [&] {
        for (const auto& c : cases) log.add(c.level, c.text);
    });
    auto entries = log.snapshot();
    ASSERT_EQ(entries.size(), cases.size());
    auto fileLines = lines(test::readFile(tmp / "logs/run.log"));
    ASSERT_EQ(fileLines.size(), cases.size());
    std::vector<std::string> expectedEcho;
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(entries[i].level, c.level);
        EXPECT_EQ(entries[i].text, c.text);
        EXPECT_GE(entries[i].seconds, 0.0);
        EXPECT_GT(entries[i].time, 0);
        EXPECT_TRUE(std::regex_match(fileLines[i], std::regex("\\d\\d:\\d\\d:\\d\\d .*")));
        // The time and its space, as in "12:34:56 ", fill nine characters, so the prefix starts at
        // offset 9.
        EXPECT_EQ(fileLines[i].substr(9), c.prefix + c.text);
        if (c.echoed) expectedEcho.push_back(c.prefix + c.text);
    }
    auto echoLines = lines(echoed);
    ASSERT_EQ(echoLines.size(), expectedEcho.size());
    // The pattern's three spaces need a seconds value below 10, as in "[   0.01s] ". That prefix
    // is 1 + 7 + 3 = 11 characters long, which is where the text is cut.
    for (size_t i = 0; i < echoLines.size(); ++i) {
        // "[%7.2fs] ": seven characters of seconds, right-aligned, two decimals.
        EXPECT_TRUE(std::regex_match(echoLines[i].substr(0, 11), std::regex("\\[ {3}\\d\\.\\d\\ds\\] ")))
            << echoLines[i];
        EXPECT_EQ(echoLines[i].substr(11), expectedEcho[i]);
    }
}

TEST(LogStore, OpenFileRotatesPreviousAndSurvivesBadFolder) {
    test::TempFolder tmp;
    const std::string path = (tmp / "VexaGrove.log").string();
    {
        LogStore log(10);
        log.openFile(path);
        log.add(0, "first run");
        // Opening the same path again from one store also starts a new run: the first line moves
        // to an earlier log and the current file is empty until the next add.
        log.openFile(path);
        ASSERT_EQ(earlierLogs(path).size(), 1u);
        EXPECT_EQ(lines(test::readFile(earlierLogs(path)[0])).size(), 1u);
        EXPECT_TRUE(test::readFile(path).empty());
        log.add(1, "second run");
    }
    EXPECT_NE(test::readFile(path).find("warning: second run"), std::string::npos);
    EXPECT_NE(test::readFile(earlierLogs(path).at(0)).find("first run"), std::string::npos);

    test::writeFile(tmp / "plain-file", "x");
    LogStore log(10);
    // A plain file stands where a folder is needed, so the log file cannot be created; openFile
    // must not throw, and lines must still be kept in memory.
    log.openFile((tmp / "plain-file/sub/a.log").string());
    log.add(0, "kept in memory");
    EXPECT_EQ(log.snapshot().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(tmp / "plain-file/sub"));
}

// Each start sets the last run's log aside under the date of its last line,
// after the logs of that second; the newest kEarlierLogs stay, and files
// that only look alike are left alone.
TEST(LogStore, EarlierLogsAreKeptByDate) {
    struct Case {
        const char* name;
        std::vector<std::string> before;  // dates of the earlier logs already there
        std::vector<std::string> after;   // with the one set aside, newest first
        size_t setAside = 0;              // its place in `after`
    };
    const std::string now = "2030-01-02_030405";
    // Numbers within a second compare as numbers: _10 is newer than _2, and the next is _11. In
    // the last case nine earlier logs and the new one make ten; eight stay, so the first two
    // months of 2029 go. The log dated 2031 sorts ahead of the one just set aside, hence place 1.
    const std::vector<Case> cases = {
        {"none yet", {}, {now}},
        {"same second", {now}, {now + "_2", now}},
        {"numbered in a second", {now, now + "_2", now + "_10"}, {now + "_11", now + "_10", now + "_2", now}},
        {"the oldest go",
         {"2029-01-01_000000", "2029-02-01_000000", "2029-03-01_000000", "2029-04-01_000000", "2029-05-01_000000",
          "2029-06-01_000000", "2029-07-01_000000", "2029-08-01_000000", "2031-01-01_000000"},
         {"2031-01-01_000000", now, "2029-08-01_000000", "2029-07-01_000000", "2029-06-01_000000", "2029-05-01_000000",
          "2029-04-01_000000", "2029-03-01_000000"},
         1},
    };
    const std::vector<std::string> lookAlikes = {"VexaGrove-notes.log", "VexaGrove.log.previous",
                                                 "VexaGrove-2030-01-02_03.log", "Other-2001-01-01_000000.log"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder tmp;
        const std::string path = (tmp / "VexaGrove.log").string();
        for (const std::string& date : c.before) test::writeFile(tmp / ("VexaGrove-" + date + ".log"), date);
        for (const std::string& other : lookAlikes) test::writeFile(tmp / other, "kept");
        test::writeFile(path, "the last run");
        struct tm local {};
        // tm_year counts from 1900, so 130 is 2030, and tm_mon stays 0 for January. The result
        // must match `now` in local time; tm_isdst of -1 lets mktime work out daylight saving.
        local.tm_year = 130, local.tm_mday = 2, local.tm_hour = 3, local.tm_min = 4, local.tm_sec = 5;
        local.tm_isdst = -1;
        const time_t written = std::mktime(&local);
        const timeval times[2] = {{written, 0}, {written, 0}};
        // The modification time has to be set before openFile, since the name of the log set aside
        // is expected to carry it.
        ASSERT_EQ(::utimes(path.c_str(), times), 0);

        LogStore log(10);
        log.openFile(path);
        std::vector<std::string> expected;
        for (const std::string& date : c.after) expected.push_back((tmp / ("VexaGrove-" + date + ".log")).string());
        EXPECT_EQ(earlierLogs(path), expected);
        // The other earlier logs hold their own date as content, so this text shows which file is
        // the one just set aside.
        if (expected.size() == c.after.size()) EXPECT_EQ(test::readFile(expected[c.setAside]), "the last run");
        for (const std::string& other : lookAlikes) EXPECT_TRUE(std::filesystem::exists(tmp / other)) << other;
    }
}

// A second program opening the log while the first writes it appends to it;
// the next program to start alone keeps both their lines as the previous run.
TEST(LogStore, AProgramOpeningARunningOnesLogAppendsToIt) {
    test::TempFolder tmp;
    const std::string path = (tmp / "VexaGrove.log").string();
    test::writeFile(path, "00:00:00 the run before\n");
    {
        // The nested scopes stand for two running programs: `second` opens and closes while
        // `first` still has the log open, and `first` must be able to go on writing to the same
        // file afterwards.
        LogStore first(10);
        first.openFile(path);
        first.add(0, "first starts");
        {
            LogStore second(10);
            second.openFile(path);
            second.add(0, "second starts");
        }
        first.add(0, "first goes on");
        const std::vector<std::string> written = lines(test::readFile(path));
        ASSERT_EQ(written.size(), 3u) << test::readFile(path);
        EXPECT_EQ(written[0].substr(9), "first starts");
        EXPECT_EQ(written[1].substr(9), "second starts");
        EXPECT_EQ(written[2].substr(9), "first goes on");
        ASSERT_EQ(earlierLogs(path).size(), 1u);
        EXPECT_EQ(test::readFile(earlierLogs(path)[0]), "00:00:00 the run before\n");
    }
    LogStore next(10);
    next.openFile(path);
    next.add(0, "next run");
    // Both stores are closed by now, so this opening sets their shared log aside. Index 0 is the
    // newer run even if both fall in one second, because the later one gets the higher number.
    ASSERT_EQ(earlierLogs(path).size(), 2u);
    EXPECT_EQ(lines(test::readFile(earlierLogs(path)[0])).size(), 3u);
    ASSERT_EQ(lines(test::readFile(path)).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));
}

TEST(LogStore, ManyThreadsAddAtOnce) {
    test::TempFolder tmp;
    constexpr int kThreads = 8, kPerThread = 1000;
    LogStore log(5000);
    log.openFile((tmp / "t.log").string());
    // The listener hears every line and may read the log itself.
    std::atomic<int> heard{0};
    // The listener runs on the adding threads, hence the atomic counter. The first call reads the
    // log from inside the listener, which would hang if add() still held a non-recursive lock that
    // snapshot() needs; the line must also be stored before the listener hears of it.
    log.setListener([&] {
        if (heard++ == 0) EXPECT_FALSE(log.snapshot().empty());
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kPerThread; ++i) log.add(i % 3, "t" + std::to_string(t) + " " + std::to_string(i));
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(heard.load(), kThreads * kPerThread);

    auto entries = log.snapshot();
    ASSERT_EQ(entries.size(), 5000u);
    // 8000 adds into 5000 places leave sequences 3001 to 8000, without gaps or repeats even though
    // the threads compete.
    for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].sequence, 3001u + i);

    // Every line is in the file, whole, and each thread's lines keep their order.
    auto fileLines = lines(test::readFile(tmp / "t.log"));
    ASSERT_EQ(fileLines.size(), static_cast<size_t>(kThreads * kPerThread));
    // The number each thread's next line must carry. Together with the total of 8000 lines, this
    // shows that no line is lost, doubled or out of order within its thread.
    std::vector<int> next(kThreads, 0);
    const std::regex shape("\\d\\d:\\d\\d:\\d\\d (warning: |error: )?t(\\d) (\\d+)");
    for (const auto& l : fileLines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, shape)) << l;
        int t = std::stoi(m[2]);
        EXPECT_EQ(std::stoi(m[3]), next[t]++);
    }
}

}  // namespace
}  // namespace vexa

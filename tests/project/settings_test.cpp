/*
 * Tests the user's preferences: loading and saving settings.json, the list of recent projects, and
 * the choice of the folder that holds the file. The Preferences fixture redirects XDG_CONFIG_HOME
 * to a temporary folder, so load() and save() work on a file the test can write and inspect. The
 * folder tests need other environments and run their code in a forked child through inChild, which
 * leaves the variables of the test process alone. A short last test looks at the program folder
 * and the memory figures.
 */
#include "project/settings.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/platform_paths.h"
#include "support/temp_folder.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Compares member by member, so a failure names the field. A field added to Settings goes
// unchecked until it gets a line here.
void expectSettings(const Settings& got, const Settings& want) {
    EXPECT_EQ(got.colmapPath, want.colmapPath);
    EXPECT_EQ(got.ffmpegPath, want.ffmpegPath);
    EXPECT_EQ(got.lastDirectory, want.lastDirectory);
    EXPECT_THAT(got.recentProjects, ElementsAreArray(want.recentProjects));
    EXPECT_EQ(got.deviceIndex, want.deviceIndex);
    EXPECT_EQ(got.visualizer, want.visualizer);
    EXPECT_EQ(got.uiScale, want.uiScale);
    EXPECT_EQ(got.textSize, want.textSize);
}

// Points the configuration folder at a temporary tree for each test.
class Preferences : public ::testing::Test {
protected:
    void SetUp() override {
        // Copies the value, because the pointer from getenv may not outlive the setenv below.
        if (const char* x = std::getenv("XDG_CONFIG_HOME")) saved_ = x;
        setenv("XDG_CONFIG_HOME", tmp_.path().c_str(), 1);
    }
    void TearDown() override {
        // An unset variable and an empty one are different states, so the optional decides between
        // restoring and removing.
        if (saved_)
            setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    fs::path folder() const { return tmp_ / "VexaGrove"; }
    fs::path file() const { return folder() / "settings.json"; }

    // The test framework builds a new fixture object for each test, so each one starts with its
    // own folder.
    test::TempFolder tmp_;
    std::optional<std::string> saved_;
};

TEST_F(Preferences, LoadWithoutFileGivesDefaultsAndCreatesFolderOnly) {
    expectSettings(Settings::load(), Settings{});
    EXPECT_TRUE(fs::is_directory(folder()));
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(settingsPath(), file().string());
}

TEST_F(Preferences, LoadTable) {
    // Builds an expected result from the defaults plus the given changes, so a case lists just
    // what should differ.
    auto with = [](std::function<void(Settings&)> change) {
        Settings s;
        change(s);
        return s;
    };
    struct Case {
        const char* name;
        std::string text;
        Settings want;
    };
    // Text that does not parse as a whole gives plain defaults, even if a good colmapPath comes
    // before the error. In valid JSON, reading stops at the first bad value and keeps what was
    // read before it: with a 3 among the recent projects, the two paths stay, but the list and
    // deviceIndex 4 are lost. Booleans convert to numbers, so true gives index 1, but the number 1
    // is no valid visualizer.
    const std::vector<Case> cases = {
        {"array", "[]", {}},
        {"empty file", "", {}},
        {"invalid JSON", "{\"colmapPath\": \"/c\"", {}},
        {"text after the value", "{\"colmapPath\": \"/c\"} x", {}},
        {"comment", "{\"colmapPath\": \"/c\" /* no */}", {}},
        {"stops at the first bad key", R"({"colmapPath": "/c", "deviceIndex": "2", "visualizer": false})",
         with([](Settings& s) { s.colmapPath = "/c"; })},
        {"fraction truncated", R"({"deviceIndex": 2.7})", with([](Settings& s) { s.deviceIndex = 2; })},
        {"negative fraction truncated", R"({"deviceIndex": -2.7})", with([](Settings& s) { s.deviceIndex = -2; })},
        {"boolean index", R"({"deviceIndex": true})", with([](Settings& s) { s.deviceIndex = 1; })},
        {"index no int32 holds", R"({"deviceIndex": 1e20, "visualizer": false})", {}},
        {"number as visualizer", R"({"deviceIndex": 1, "visualizer": 1, "uiScale": 2, "textSize": 2})",
         with([](Settings& s) { s.deviceIndex = 1; })},
        {"number in recent projects",
         R"({"ffmpegPath": "/f", "lastDirectory": "/l", "recentProjects": ["a", 3], "deviceIndex": 4})",
         with([](Settings& s) {
             s.ffmpegPath = "/f";
             s.lastDirectory = "/l";
         })},
        {"everything, unknown keys ignored",
         R"({"colmapPath": "/c", "ffmpegPath": "/f", "lastDirectory": "/l", "recentProjects": ["p1", "p2"],
             "deviceIndex": 3, "visualizer": false, "uiScale": 1.5, "textSize": true, "extra": {"x": 1}})",
         with([](Settings& s) {
             s.colmapPath = "/c";
             s.ffmpegPath = "/f";
             s.lastDirectory = "/l";
             s.recentProjects = {"p1", "p2"};
             s.deviceIndex = 3;
             s.visualizer = false;
             s.uiScale = 1.5f;
             s.textSize = 1.0f;
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(file(), c.text);
        expectSettings(Settings::load(), c.want);
    }
}

TEST_F(Preferences, DefaultsMatchGoldenFile) {
    Settings{}.save();
    // Compares the text itself, not parsed values, so key order, spacing and number format count
    // too. A deliberate change to a default needs the golden file updated with it.
    EXPECT_EQ(test::readFile(file()), test::readFile(VEXA_PROJECT_TEST_DATA "/settings_defaults.json"));
}

TEST_F(Preferences, SaveRoundTripsAndDropsUnknownKeys) {
    // The earlier file holds a key that Settings has no member for. save() writes its own fields
    // and does not merge with what is there, so the key must disappear.
    test::writeFile(file(), R"({"unknown": 1, "colmapPath": "/old"})");
    Settings s;
    s.colmapPath = "/opt/Café/colmap";
    s.recentProjects = {"/p/ü", "/q"};
    s.deviceIndex = 2;
    s.visualizer = false;
    // 1.1f has no exact binary form and is written as the double 1.100000023841858, which narrows
    // to the same float on loading.
    s.uiScale = 1.1f;
    s.textSize = 1.25f;
    s.save();
    const std::string text = test::readFile(file());
    EXPECT_EQ(text.find("unknown"), std::string::npos);
    EXPECT_NE(text.find("Café"), std::string::npos);  // raw UTF-8, no \u escapes
    EXPECT_NE(text.find("\"uiScale\": 1.100000023841858"), std::string::npos);
    EXPECT_NE(text.back(), '\n');
    expectSettings(Settings::load(), s);
}

TEST_F(Preferences, SaveReplacesTheFileWhole) {
    Settings first;
    first.colmapPath = "/first";
    first.save();
    const std::string before = test::readFile(file());
    // A reader holding the old file keeps seeing all of it: the new text goes
    // to a new file that is renamed over the old one.
    int reader = open(file().c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    Settings second;
    second.colmapPath = "/second";
    // Makes the second text far longer than the first, so rewriting the old file in place would be
    // noticed through the open descriptor.
    second.lastDirectory = std::string(10000, 'x');
    second.save();
    // Ten bytes more than the old text, so a file that has grown gives a longer result instead of
    // being cut to a matching length.
    std::string seen(before.size() + 10, '\0');
    ssize_t n = pread(reader, seen.data(), seen.size(), 0);
    close(reader);
    // A failed read returns -1 and is turned into empty text, which then fails the comparison.
    seen.resize(n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_EQ(seen, before);
    expectSettings(Settings::load(), second);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder())) names.push_back(e.path().filename().string());
    EXPECT_THAT(names, ElementsAre("settings.json"));  // no temporary file left behind
}

TEST_F(Preferences, SaveSurvivesTextThatIsNotUtf8) {
    Settings s;
    // The bytes 0xff and 0xfe occur in no valid UTF-8 text. One such path must not stop the save
    // or cost the user colmapPath.
    s.lastDirectory = "/bad\xff\xfe";
    s.colmapPath = "/c";
    EXPECT_NO_THROW(s.save());
    EXPECT_EQ(Settings::load().colmapPath, "/c");
}

TEST(RecentProjects, AddMovesToFrontAndKeepsTen) {
    Settings s;
    for (int i = 1; i <= 10; ++i) s.addRecentProject("/p" + std::to_string(i));
    // /p3 is already listed, so it moves to the front without a second entry, and the count stays
    // at ten.
    s.addRecentProject("/p3");
    EXPECT_THAT(s.recentProjects, ElementsAre("/p3", "/p10", "/p9", "/p8", "/p7", "/p6", "/p5", "/p4", "/p2", "/p1"));
    s.addRecentProject("/p11");
    EXPECT_EQ(s.recentProjects.size(), 10u);
    EXPECT_EQ(s.recentProjects.front(), "/p11");
    // /p11 is the eleventh entry and pushes out /p1, the oldest, which leaves /p2 last.
    EXPECT_EQ(s.recentProjects.back(), "/p2");
    s.addRecentProject("/p11/");  // no path normalisation
    EXPECT_EQ(s.recentProjects[0], "/p11/");
    EXPECT_EQ(s.recentProjects[1], "/p11");
}

// Runs fn in a child process with the given environment changes (an empty
// optional unsets the variable) and returns its text, or "throw: " + message.
std::string inChild(const std::map<std::string, std::optional<std::string>>& env,
                    const std::function<std::string()>& fn) {
    // The pipe carries the text back, since memory changed in the child is not seen by the parent.
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        for (const auto& [name, value] : env) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        std::string out;
        try {
            out = fn();
        } catch (const std::exception& e) {
            out = std::string("throw: ") + e.what();
        }
        ssize_t ignored = write(fds[1], out.data(), out.size());
        (void)ignored;
        // Leaves without running destructors or exit handlers, so the child does not clean up
        // temporary folders the parent still uses.
        _exit(0);
    }
    // The parent has to close its copy of the write end, or read() would not report the end of the
    // data and the loop below would hang.
    close(fds[1]);
    std::string out;
    char buffer[512];
    // Reads to the end before waiting, because a child blocked on a full pipe could not exit.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

mode_t modeOf(const std::string& path) {
    // lstat looks at a symbolic link itself, not its target. A failure gives 0, which cannot pass
    // for 0700.
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(ConfigDir, UnderDifferentEnvironments) {
    test::TempFolder tmp;
    fs::create_directories(tmp / "cwd");
    fs::create_directories(tmp / "t");
    const std::string uid = std::to_string(getuid());
    const std::string home = (tmp / "home").string(), xdg = (tmp / "xdg").string(), tdir = (tmp / "t").string();
    const std::string privateFolder = tdir + "/VexaGrove-" + uid;
    struct Case {
        const char* name;
        // nullopt removes the variable for the child, while "" sets it to an empty value.
        std::optional<std::string> xdg, home;
        std::string want;
    };
    // An absolute XDG_CONFIG_HOME wins; an empty or relative one is skipped in favour of .config
    // under HOME. Without a usable HOME, the folder goes under TMPDIR with the user id in its
    // name.
    const std::vector<Case> cases = {
        {"XDG_CONFIG_HOME", xdg, home, xdg + "/VexaGrove"},
        {"empty XDG_CONFIG_HOME", "", home, home + "/.config/VexaGrove"},
        {"relative XDG_CONFIG_HOME", "rel", home, home + "/.config/VexaGrove"},
        {"neither", std::nullopt, std::nullopt, privateFolder},
        {"empty HOME is not a relative path", std::nullopt, "", privateFolder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got = inChild({{"XDG_CONFIG_HOME", c.xdg}, {"HOME", c.home}, {"TMPDIR", tdir}}, [&] {
            // A relative path taken by mistake would create its folder here, and the check after
            // the loop expects this directory to stay empty.
            fs::current_path(tmp / "cwd");
            return configDir();
        });
        EXPECT_EQ(got, c.want);
        EXPECT_TRUE(fs::is_directory(c.want));
    }
    EXPECT_EQ(modeOf(privateFolder), 0700u);
    EXPECT_TRUE(fs::is_empty(tmp / "cwd"));
}

// The steps build on each other: the same folder is first opened up, then replaced by a link, then
// given to another user, with its settings.json still inside. Their order matters.
TEST(ConfigDir, PrivateTempFolderIsRefusedUnlessOurs) {
    test::TempFolder tmp;
    const std::string tdir = (tmp / "t").string();
    const std::string privateFolder = tdir + "/VexaGrove-" + std::to_string(getuid());
    const std::map<std::string, std::optional<std::string>> noHome = {
        {"XDG_CONFIG_HOME", std::nullopt}, {"HOME", std::nullopt}, {"TMPDIR", tdir}};
    // Joins both results with "|", so one child run reports the folder and whether its file was
    // read.
    auto configDirAndColmap = [] { return configDir() + "|" + Settings::load().colmapPath; };

    SCOPED_TRACE("ours but open to others: closed again");
    fs::create_directories(privateFolder);
    // A separate chmod is needed because the umask limits the mode of a newly created folder.
    chmod(privateFolder.c_str(), 0777);
    test::writeFile(fs::path(privateFolder) / "settings.json", R"({"colmapPath": "/mine"})");
    EXPECT_EQ(inChild(noHome, configDirAndColmap), privateFolder + "|/mine");
    EXPECT_EQ(modeOf(privateFolder), 0700u);

    SCOPED_TRACE("a symbolic link to another folder");
    fs::rename(privateFolder, tdir + "/elsewhere");
    fs::create_directory_symlink(tdir + "/elsewhere", privateFolder);
    EXPECT_THAT(inChild(noHome, [] { return configDir(); }), ::testing::StartsWith("throw: "));
    // The link leads to a folder that still holds /mine, so a load that followed it would return
    // "|/mine".
    EXPECT_EQ(inChild(noHome, [] { return "|" + Settings::load().colmapPath; }), "|");
    // Removes the link itself and leaves its target, which frees the name for the rename further
    // down.
    fs::remove(privateFolder);

    // The skip ends the test at this point, so checks that work without root have to stay above
    // it.
    if (getuid() != 0) GTEST_SKIP() << "making a folder owned by another user needs root";
    SCOPED_TRACE("owned by another user: its settings.json is never read");
    fs::rename(tdir + "/elsewhere", privateFolder);
    chmod(privateFolder.c_str(), 0700);
    // Root can open the folder whatever its owner, so a refusal has to come from comparing the
    // owner, not from a failed access.
    ASSERT_EQ(chown(privateFolder.c_str(), 65534, 65534), 0);
    EXPECT_THAT(inChild(noHome, [] { return configDir(); }), ::testing::HasSubstr("another user"));
    EXPECT_EQ(inChild(noHome, [] { return "|" + Settings::load().colmapPath; }), "|");
    Settings s;
    s.colmapPath = "/planted";
    // The child's answer is ignored, as the check is on the file: its text must be unchanged,
    // whether or not save() throws.
    inChild(noHome, [&] {
        s.save();
        return std::string();
    });
    EXPECT_EQ(test::readFile(fs::path(privateFolder) / "settings.json"), R"({"colmapPath": "/mine"})");
}

TEST(PlatformPaths, ProgramFolderAndMemory) {
    // This is the name of the test program itself, so renaming it means changing this line as
    // well.
    EXPECT_TRUE(fs::exists(fs::path(executableDir()) / "project_settings_test"));
    EXPECT_GT(residentMemory(), 0u);
    EXPECT_GT(totalMemory(), static_cast<long>(residentMemory()));
}

}  // namespace
}  // namespace vexa

// The VexaGrove program itself on a virtual X screen with lavapipe: it opens,
// draws, shows a scene that follows the mouse, rebuilds its swapchain on a
// resize, changes the text size from the keyboard, opens a photo folder as a
// project, trains a project from its card, runs a batch to its end, and
// closes cleanly, also while a stage runs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <string>

#include "xvfb_session.h"

namespace vexa::test {
namespace {

const std::string kProgram = VEXA_DESKTOP_PROGRAM;
const std::string kCli = VEXA_CLI_PROGRAM;
const std::string kCapture = VEXA_SMALL_CAPTURE;
const std::string kFakeColmap = VEXA_FAKE_COLMAP;

// Fraction of pixels in a rectangle that differ from a colour by more than 24
// in some channel.
double coverage(const Screenshot& shot, int x0, int y0, int x1, int y1, Rgb colour) {
    int differing = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const Rgb p = shot.at(x, y);
            if (std::abs(p.r - colour.r) > 24 || std::abs(p.g - colour.g) > 24 || std::abs(p.b - colour.b) > 24)
                ++differing;
        }
    return static_cast<double>(differing) / ((x1 - x0) * (y1 - y0));
}

// Share of the home screen's pixels that differ from black once it is drawn.
constexpr double kHomeDrawn = 0.3;

// Screenshots until the program's first frames are on screen (start-up
// builds the GPU kernels after the window appears).
Screenshot waitUntilDrawn(DesktopSession& session, int x0, int y0, int x1, int y1, double share = 0.9) {
    Screenshot shot;
    for (int attempt = 0; attempt < 40; ++attempt) {
        shot = screenshot(session.configHome());
        if (!shot.rgb.empty() && coverage(shot, x0, y0, x1, y1, Rgb{0, 0, 0}) > share) break;
        DesktopSession::settle(0.5);
    }
    return shot;
}

void closeAndExpectCleanExit(DesktopSession& session) {
    ASSERT_TRUE(session.requestClose());
    ASSERT_TRUE(session.process().exitsWithin(std::chrono::seconds(30))) << "the window was asked to close";
    const ProgramResult result = session.process().wait();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(session.processesLeft(), 0);
}

// Copies the small capture into work and trains it briefly with the command
// line; standard output names the scene.
ProgramResult trainSmallCapture(const TempDir& work) {
    std::filesystem::copy(kCapture, work / "capture", std::filesystem::copy_options::recursive);
    return runProgram({kCli, "train", work / "capture", "--iterations", "60", "--no-eval", "--sh", "0", "--quiet"},
                      EnvChanges{"XDG_CONFIG_HOME=" + (work / "config")});
}

TEST(DesktopProgram, CommandWordsAndAMissingDisplayNeedNoWindow) {
    TempDir config;
    const EnvChanges noDisplay{"-DISPLAY", "-WAYLAND_DISPLAY", "XDG_CONFIG_HOME=" + config.path().string()};
    const ProgramResult version = runProgram({kProgram, "version"}, noDisplay);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "VexaGrove 1.1.3 (Vulkan)\n");

    const ProgramResult window = runProgram({kProgram}, noDisplay);
    EXPECT_EQ(window.exitCode, 1);
    EXPECT_NE(window.err.find("VexaGrove could not start: Could not initialise the windowing system (GLFW)."),
              std::string::npos)
        << window.err;
    // The log holds the lines up to the failure.
    const std::string log = readFile(config.path() / "VexaGrove/logs/VexaGrove.log");
    EXPECT_NE(log.find("Could not start: Could not initialise the windowing system (GLFW)."), std::string::npos);
}

TEST(DesktopProgram, WindowOpensResizesTakesTextSizeKeysAndCloses) {
    // A device index this machine does not have falls back to automatic choice.
    DesktopSession session(kProgram, {}, R"({"deviceIndex": 7})");
    ASSERT_FALSE(session.waitForWindow().empty()) << session.process().errSoFar();
    // The home screen is dark: a third of it or more stands out from the black root.
    const Screenshot home = waitUntilDrawn(session, 70, 45, 1210, 755, kHomeDrawn);

    // 90 % of the 1280 x 800 screen, centred, with the mark as its icon.
    const WindowGeometry first = session.geometry();
    EXPECT_EQ(first.width, 1152);
    EXPECT_EQ(first.height, 720);
    EXPECT_EQ(first.x, 64);
    EXPECT_EQ(first.y, 40);
    EXPECT_EQ(session.iconSize(), (std::pair<long, long>(256, 256)));
    EXPECT_GT(coverage(home, 70, 45, 1210, 755, Rgb{0, 0, 0}), kHomeDrawn) << "the window is drawn";

    // A smaller window: the swapchain follows, the uncovered screen is black.
    tool({"xdotool", "windowsize", session.window, "800", "560"});
    DesktopSession::settle();
    const Screenshot resized = screenshot(session.configHome());
    EXPECT_GT(coverage(resized, 70, 45, 860, 595, Rgb{0, 0, 0}), kHomeDrawn);
    EXPECT_LT(coverage(resized, 900, 650, 1200, 750, Rgb{0, 0, 0}), 0.01);

    // Ctrl+= three times: each press raises the text size by a 0.1 step, stored
    // in the preferences. This Dear ImGui sees the key state once per frame, so
    // each key is held until the program took it; a frame slow under load may
    // then see the held key repeat, as a held key should.
    tool({"xdotool", "mousemove", "400", "300"});
    const std::filesystem::path settingsFile = session.configHome() / "VexaGrove/settings.json";
    auto textSize = [&] {
        const auto json = nlohmann::json::parse(readFile(settingsFile), nullptr, false);
        return json.is_object() ? json.value("textSize", 0.0) : 0.0;
    };
    auto holdUntil = [&](const char* keys, const std::function<bool()>& taken) {
        tool({"xdotool", "keydown", "--window", session.window, keys});
        for (int wait = 0; wait < 500 && !taken(); ++wait) DesktopSession::settle(0.02);
        tool({"xdotool", "keyup", "--window", session.window, keys});
        DesktopSession::settle(0.3);
    };
    for (int i = 1; i <= 3; ++i) {
        const double before = textSize();
        holdUntil("ctrl+equal", [&] { return textSize() > before + 1e-4; });
    }
    const double grown = textSize();
    EXPECT_GE(grown, 1.3 - 1e-4);
    EXPECT_NEAR(std::round(grown * 10) / 10, grown, 1e-4) << "whole 0.1 steps";
    // Ctrl+0 returns to 1.0, however often it repeats.
    holdUntil("ctrl+0", [&] { return std::fabs(textSize() - 1.0) < 1e-4; });
    EXPECT_NEAR(textSize(), 1.0, 1e-4);
    // Quick taps, each shorter than a frame of the program, are all taken.
    tool({"xdotool", "key", "--window", session.window, "--delay", "12", "ctrl+equal", "ctrl+equal", "ctrl+equal",
          "ctrl+equal", "ctrl+equal"});
    for (int wait = 0; wait < 500 && textSize() < 1.5 - 1e-4; ++wait) DesktopSession::settle(0.02);
    DesktopSession::settle(0.5);
    EXPECT_NEAR(textSize(), 1.5, 1e-4);

    closeAndExpectCleanExit(session);
    const std::string log = readFile(session.configHome() / "VexaGrove/logs/VexaGrove.log");
    EXPECT_NE(log.find("The GPU chosen in Preferences (device 7) is not available; choosing one automatically."),
              std::string::npos);
    EXPECT_NE(log.find("Ready"), std::string::npos);
}

TEST(DesktopProgram, ViewportShowsATrainedSceneAndFollowsADrag) {
    TempDir work;
    const ProgramResult trained = trainSmallCapture(work);
    ASSERT_EQ(trained.exitCode, 0) << trained.err;
    const std::string ply = trained.out.substr(0, trained.out.find('\n'));
    ASSERT_TRUE(std::filesystem::exists(ply)) << ply;

    DesktopSession session(kProgram, {ply});
    ASSERT_FALSE(session.waitForWindow().empty()) << session.process().errSoFar();
    waitUntilDrawn(session, 70, 45, 1210, 755);
    DesktopSession::settle(3);
    // The viewport's empty background is (12, 13, 16); the scene covers much of it.
    const Screenshot before = screenshot(session.configHome());
    EXPECT_GT(coverage(before, 300, 250, 980, 550, Rgb{12, 13, 16}), 0.3);

    tool({"xdotool", "mousemove", "640", "400", "mousedown", "1"});
    for (int step = 1; step <= 6; ++step) {
        tool({"xdotool", "mousemove", std::to_string(640 + 25 * step), std::to_string(400 + 8 * step)});
        DesktopSession::settle(0.1);
    }
    tool({"xdotool", "mouseup", "1"});
    DesktopSession::settle(3);
    const Screenshot after = screenshot(session.configHome());
    EXPECT_GT(after.difference(before, 300, 250, 980, 550), 4.0) << "the view turned with the drag";

    closeAndExpectCleanExit(session);
}

// A copy of the capture's photos alone: a folder the program makes a new project of.
std::filesystem::path photoFolder(const TempDir& work) {
    const std::filesystem::path photos = work.path() / "photos";
    std::filesystem::copy(kCapture + "/images", photos, std::filesystem::copy_options::recursive);
    return photos;
}

// Press and release held long enough for a busy program's frames to see them.
void clickAt(int x, int y) {
    tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
    DesktopSession::settle(0.5);
    tool({"xdotool", "mousedown", "1"});
    DesktopSession::settle(0.5);
    tool({"xdotool", "mouseup", "1"});
    DesktopSession::settle(0.3);
    tool({"xdotool", "mousemove", "1270", "795"});  // off the window: no hover, no tooltip
}

std::string programLog(DesktopSession& session) {
    return readFile(session.configHome() / "VexaGrove/logs/VexaGrove.log");
}

// Waits until the log holds `text`; false after `seconds`.
bool waitForLog(DesktopSession& session, const std::string& text, double seconds) {
    for (double waited = 0; waited < seconds; waited += 0.25) {
        if (programLog(session).find(text) != std::string::npos) return true;
        DesktopSession::settle(0.25);
    }
    return false;
}

TEST(DesktopProgram, APhotoFolderOpensAsANewProjectInTheWorkspace) {
    TempDir work;
    const std::filesystem::path photos = photoFolder(work);

    DesktopSession home(kProgram);
    ASSERT_FALSE(home.waitForWindow().empty()) << home.process().errSoFar();
    const Screenshot homeShot = waitUntilDrawn(home, 70, 45, 1210, 755, kHomeDrawn);
    EXPECT_EQ(primaryButton(homeShot, home.geometry()).first, -1) << "no Run All on the home screen";
    closeAndExpectCleanExit(home);

    DesktopSession session(kProgram, {photos.string()});
    ASSERT_FALSE(session.waitForWindow().empty()) << session.process().errSoFar();
    // The project is made beside the folder, named after it.
    const std::filesystem::path projectJson = work.path() / "photos_vexagrove/project.json";
    for (int wait = 0; wait < 100 && !std::filesystem::exists(projectJson); ++wait) DesktopSession::settle(0.2);
    ASSERT_TRUE(std::filesystem::exists(projectJson)) << session.process().errSoFar();
    const auto project = nlohmann::json::parse(readFile(projectJson), nullptr, false);
    EXPECT_EQ(project.value("name", ""), "photos") << project.dump();

    waitUntilDrawn(session, 70, 45, 1210, 755, kHomeDrawn);
    DesktopSession::settle();
    const Screenshot workspace = screenshot(session.configHome());
    EXPECT_GT(workspace.difference(homeShot, 70, 45, 1210, 755), 4.0) << "the workspace replaced the home screen";
    EXPECT_NE(primaryButton(workspace, session.geometry()).first, -1) << "Run All in the top bar";
    closeAndExpectCleanExit(session);
    const std::string log = readFile(session.configHome() / "VexaGrove/logs/VexaGrove.log");
    EXPECT_NE(log.find("Created project " + (work.path() / "photos_vexagrove").string()), std::string::npos) << log;
}

// A reconstruction folder opens as a project ready to train; the training
// card's "Train" starts it, and the live view changes as it trains.
TEST(DesktopProgram, AProjectStartedFromItsCardTrainsAndTheViewChanges) {
    TempDir work;
    std::filesystem::copy(kCapture, work / "capture", std::filesystem::copy_options::recursive);
    DesktopSession session(kProgram, {work / "capture"});
    ASSERT_FALSE(session.waitForWindow().empty()) << session.process().errSoFar();
    ASSERT_TRUE(waitForLog(session, "Opened project capture", 60)) << programLog(session);
    waitUntilDrawn(session, 70, 45, 1210, 755, kHomeDrawn);
    DesktopSession::settle();

    // The card's "Train" is the one compact button of the sidebar: rows of
    // its grey fill in the window's left part.
    const WindowGeometry window = session.geometry();
    const ColourPatch train =
        colourPatch(screenshot(session.configHome()), window.x, window.y + 46, window.x + window.width * 2 / 5,
                    window.y + window.height / 2, Shade{{53, 53, 54}, 4}, 25);
    ASSERT_GT(train.count, 200) << "the Train button is drawn";
    clickAt(train.x, train.y);
    ASSERT_TRUE(waitForLog(session, "Loaded ", 60)) << "training started\n" << programLog(session);

    // The view shows the scene being trained: two moments apart, it differs.
    const int x0 = window.x + window.width / 2, x1 = window.x + window.width * 9 / 10;
    const int y0 = window.y + window.height / 6, y1 = window.y + window.height / 2;
    DesktopSession::settle(3);
    const Screenshot early = screenshot(session.configHome());
    DesktopSession::settle(4);
    const Screenshot later = screenshot(session.configHome());
    EXPECT_GT(later.difference(early, x0, y0, x1, y1), 1.0) << "the live view changed as training went on";
    EXPECT_EQ(programLog(session).find("Training failed"), std::string::npos) << programLog(session);

    closeAndExpectCleanExit(session);
}

// A run watched without touching the mouse while screenshots are taken: its
// end shows within a second and a half of its training log block being
// written, with no input to wake the window.
TEST(DesktopProgram, ARunsEndShowsWithoutInput) {
    TempDir work;
    const ProgramResult trained = trainSmallCapture(work);
    ASSERT_EQ(trained.exitCode, 0) << trained.err;
    const std::filesystem::path project =
        std::filesystem::path(trained.out.substr(0, trained.out.find('\n'))).parent_path().parent_path();
    const std::filesystem::path trainingLog = project / "output/training.log";
    ASSERT_TRUE(std::filesystem::exists(trainingLog)) << trained.out;
    // The desktop's run lasts several seconds.
    auto settings = nlohmann::json::parse(readFile(project / "project.json"));
    settings["training"]["iterations"] = 600;
    writeFile(project / "project.json", settings.dump());

    DesktopSession session(kProgram, {project.string()});
    ASSERT_FALSE(session.waitForWindow().empty()) << session.process().errSoFar();
    ASSERT_TRUE(waitForLog(session, "Opened project", 60)) << programLog(session);
    waitUntilDrawn(session, 70, 45, 1210, 755, kHomeDrawn);
    DesktopSession::settle();
    const WindowGeometry window = session.geometry();
    // The card's "Train", above the Output card's "View" buttons of the same grey.
    const auto trainButton = [&](const Screenshot& shot) {
        return colourPatch(shot, window.x, window.y + 46, window.x + window.width * 2 / 5, window.y + window.height / 3,
                           Shade{{53, 53, 54}, 4}, 25);
    };
    const ColourPatch train = trainButton(screenshot(session.configHome()));
    ASSERT_GT(train.count, 200) << "the Train button is drawn";
    const auto logSize = [&] { return std::filesystem::file_size(trainingLog); };
    const uintmax_t before = logSize();
    clickAt(train.x, train.y);
    ASSERT_TRUE(waitForLog(session, "Training with ", 60)) << "training started\n" << programLog(session);

    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> ended;
    bool shown = false;
    double lag = 0;
    for (const auto deadline = Clock::now() + std::chrono::seconds(180); !shown && Clock::now() < deadline;) {
        if (!ended && logSize() > before) ended = Clock::now();
        const Clock::time_point taken = Clock::now();
        const Screenshot shot = screenshot(session.configHome());
        if (!ended) continue;
        lag = std::chrono::duration<double>(taken - *ended).count();
        shown = trainButton(shot).count > 200;
        if (!shown && lag > 30) break;
    }
    ASSERT_TRUE(ended.has_value()) << "the run ended\n" << programLog(session);
    EXPECT_TRUE(shown) << "the window showed the run's end\n" << programLog(session);
    EXPECT_LT(lag, 1.5) << "seconds from the run's end to the window showing it";

    closeAndExpectCleanExit(session);
}

// Files named "scene.ply" under a folder.
int countScenes(const std::filesystem::path& folder) {
    int count = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename() == "scene.ply") ++count;
    return count;
}

// A saved two-item batch, loaded through the "Batch" card with zenity played
// by a script, runs to its end: both projects have their scene.
TEST(DesktopProgram, TheBatchWindowRunsATwoItemQueueToTheEnd) {
    TempDir work;
    const std::filesystem::path out = work.path() / "out";
    nlohmann::json items = nlohmann::json::array();
    for (const char* name : {"first", "second"}) {
        const std::filesystem::path capture = work.path() / name;
        std::filesystem::copy(kCapture, capture, std::filesystem::copy_options::recursive);
        items.push_back({{"colmapImport", capture.string()},
                         {"selection", capture.string()},
                         {"training", {{"iterations", 20}, {"evalMode", false}}}});
    }
    writeFile(out / "batch.json", nlohmann::json{{"destination", out.string()}, {"items", items}}.dump());
    // The folder chooser answers with the batch's folder.
    const std::filesystem::path zenity = work.path() / "bin/zenity";
    writeFile(zenity, "#!/bin/sh\necho '" + out.string() + "'\n");
    std::filesystem::permissions(zenity, std::filesystem::perms::owner_all);
    const std::string path = (work.path() / "bin").string() + ":" + std::getenv("PATH");

    DesktopSession session(kProgram, {}, "", {"PATH=" + path});
    ASSERT_FALSE(session.waitForWindow().empty()) << session.process().errSoFar();
    waitUntilDrawn(session, 70, 45, 1210, 755, kHomeDrawn);
    const WindowGeometry window = session.geometry();

    // The fourth home card, by keyboard: Right three times, then Enter.
    auto holdKey = [&](const char* key) {
        tool({"xdotool", "keydown", "--window", session.window, key});
        DesktopSession::settle(0.15);
        tool({"xdotool", "keyup", "--window", session.window, key});
        DesktopSession::settle(0.4);
    };
    tool({"xdotool", "mousemove", "1270", "795"});
    for (int i = 0; i < 3; ++i) holdKey("Right");
    holdKey("Return");
    DesktopSession::settle();

    // The chooser's "New Batch" is its accent button; "Load Saved Batch..." is
    // the next one to its right.
    const int midX0 = window.x + window.width / 5, midX1 = window.x + window.width * 4 / 5;
    const ColourPatch newBatch = colourPatch(screenshot(session.configHome()), midX0, window.y + 46, midX1,
                                             window.y + window.height, kAccent, 20);
    ASSERT_GT(newBatch.count, 200) << "the Batch chooser is open";
    clickAt(newBatch.right + 40, newBatch.y);

    // The loaded queue in the batch window: its "Start" is the accent button
    // along the bottom (the switches above are accent too).
    ColourPatch start;
    for (int attempt = 0; attempt < 20 && start.count < 200; ++attempt, DesktopSession::settle(0.5))
        start = colourPatch(screenshot(session.configHome()), midX0, window.y + window.height * 17 / 20,
                            window.x + window.width, window.y + window.height, kAccent, 20);
    ASSERT_GT(start.count, 200) << "the batch window shows Start\n" << programLog(session);
    clickAt(start.x, start.y);

    for (int wait = 0; wait < 600 && countScenes(out) < 2; ++wait) DesktopSession::settle(0.5);
    EXPECT_EQ(countScenes(out), 2) << programLog(session);
    // The queue ran to its end: both items finished in the saved batch.
    auto states = [&] {
        std::string found;
        const auto saved = nlohmann::json::parse(readFile(out / "batch.json"), nullptr, false);
        if (saved.is_object())
            for (const auto& item : saved.value("items", nlohmann::json::array()))
                found += item.value("state", "?") + " ";
        return found;
    };
    for (int wait = 0; wait < 60 && states() != "finished finished "; ++wait) DesktopSession::settle(0.5);
    EXPECT_EQ(states(), "finished finished ") << programLog(session);

    closeAndExpectCleanExit(session);
}

TEST(DesktopProgram, ClosingWhileCameraSolvingRunsCancelsItAndLeavesNoProcess) {
    TempDir work;
    const std::filesystem::path photos = photoFolder(work);
    // COLMAP is the scripted fake: it knows the options asked of it, and its
    // feature extraction runs far longer than the test.
    const std::filesystem::path fakeDir = work.path() / "fake";
    std::filesystem::create_directories(fakeDir);
    const nlohmann::json script = {{"help",
                                    {{"feature_extractor",
                                      {"--SiftExtraction.use_gpu --SiftExtraction.max_image_size "
                                       "--SiftExtraction.max_num_features --database_path"}},
                                     {"exhaustive_matcher", {"--database_path --SiftMatching.use_gpu"}},
                                     {"sequential_matcher", {"--database_path --SiftMatching.use_gpu"}},
                                     {"mapper", {"--database_path"}}}},
                                   {"rules", {{{"command", "feature_extractor"}, {"sleepMs", 600000}}}}};
    std::ofstream(fakeDir / "script.json") << script.dump();
    setenv("FAKE_COLMAP_DIR", fakeDir.c_str(), 1);
    auto extracting = [&] {
        std::ifstream in(fakeDir / "calls.jsonl");
        for (std::string line; std::getline(in, line);)
            if (line.find("\"feature_extractor\"") != std::string::npos && line.find("\"-h\"") == std::string::npos)
                return true;
        return false;
    };

    DesktopSession session(kProgram, {photos.string()}, nlohmann::json{{"colmapPath", kFakeColmap}}.dump());
    ASSERT_FALSE(session.waitForWindow().empty()) << session.process().errSoFar();
    waitUntilDrawn(session, 70, 45, 1210, 755, kHomeDrawn);
    DesktopSession::settle();
    std::pair<int, int> runAll{-1, -1};
    for (int attempt = 0; attempt < 20 && runAll.first < 0; ++attempt, DesktopSession::settle(0.5))
        runAll = primaryButton(screenshot(session.configHome()), session.geometry());
    ASSERT_NE(runAll.first, -1) << "Run All is drawn";

    // Held a moment: the program sees the button state once per frame.
    tool({"xdotool", "mousemove", std::to_string(runAll.first), std::to_string(runAll.second)});
    DesktopSession::settle(0.5);
    tool({"xdotool", "mousedown", "1"});
    DesktopSession::settle(0.5);
    tool({"xdotool", "mouseup", "1"});
    for (int wait = 0; wait < 300 && !extracting(); ++wait) DesktopSession::settle(0.2);
    ASSERT_TRUE(extracting()) << "the camera solve started\n"
                              << readFile(session.configHome() / "VexaGrove/logs/VexaGrove.log");
    EXPECT_GE(session.processesLeft(), 2) << "the program and COLMAP";

    closeAndExpectCleanExit(session);
    unsetenv("FAKE_COLMAP_DIR");
    const std::string log = readFile(session.configHome() / "VexaGrove/logs/VexaGrove.log");
    EXPECT_NE(log.find("Sparse reconstruction cancelled"), std::string::npos) << log;
}

}  // namespace
}  // namespace vexa::test

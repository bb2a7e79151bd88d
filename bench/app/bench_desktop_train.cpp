// Training milliseconds per step with the desktop window open against the
// same run headless. The command-line program trains a scenegen capture
// (24 views of 256 x 192) for N steps; then the window opens the project it
// made and Run All trains it again with the same settings while the viewport
// draws the scene as it trains. Each run's figure is the one its training log
// records, and the longest wait between two frames the window showed while
// the run worked (VEXA_FRAME_LOG). `--size WxH` sets the window's size (the X screen must be at
// least that large). `--dataset DIR` trains a solved dataset (images/ and
// sparse/0) imported by the command line instead. Run it on an X screen:
//   tests/app/run_under_xvfb.sh build/bench/app/bench_desktop_train [steps]
//   xvfb-run -a -s '-screen 0 3840x2160x24' build/bench/app/bench_desktop_train --size 3840x2160
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "../../tests/app/xvfb_session.h"

namespace fs = std::filesystem;
using namespace vexa::test;

namespace {

std::string slurp(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The steps and "(X ms/step)" of every block of a training log, in order.
std::vector<std::pair<int, double>> loggedRuns(const fs::path& log) {
    std::vector<std::pair<int, double>> runs;
    const std::string text = slurp(log);
    const std::regex steps(R"(steps +(\d+) of \d+[^\n]*\n[^]*?duration +\d+ s \(([\d.]+) ms/step\))");
    for (std::sregex_iterator it(text.begin(), text.end(), steps), end; it != end; ++it)
        runs.emplace_back(std::stoi((*it)[1]), std::stod((*it)[2]));
    return runs;
}

// The waits between frames shown one after the other while a run worked,
// and what those frames cost from the end of the wait before them, from the
// program's frame log, in seconds.
struct FrameTimes {
    std::vector<double> gaps, costs;
};

FrameTimes workingFrames(const fs::path& frameLog) {
    std::ifstream in(frameLog);
    FrameTimes times;
    double previous = -1, seconds = 0, cost = 0;
    int working = 0;
    while (in >> seconds >> working >> cost) {
        if (working && previous >= 0) {
            times.gaps.push_back(seconds - previous);
            times.costs.push_back(cost);
        }
        previous = working ? seconds : -1;
    }
    std::sort(times.gaps.begin(), times.gaps.end());
    std::sort(times.costs.begin(), times.costs.end());
    return times;
}

struct Options {
    int steps = 600;
    int width = 0, height = 0;  // 0: the window keeps the size it opens with
    std::string dataset;        // a solved dataset to import; empty for a scenegen capture
};

// [steps] [--size WxH]; false (with a message) for anything else.
bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size" && i + 1 < argc) {
            if (!readWindowSize(argv[++i], options.width, options.height)) return false;
        } else if (arg == "--dataset" && i + 1 < argc) {
            options.dataset = argv[++i];
        } else if (!arg.empty() && arg[0] != '-') {
            options.steps = std::max(50, std::atoi(arg.c_str()));
        } else {
            std::fprintf(stderr, "usage: bench_desktop_train [steps] [--size WxH] [--dataset DIR]\n");
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) return 2;
    const int steps = options.steps;
    // Of this run alone: another may run on the same machine.
    const fs::path work = fs::temp_directory_path() / ("vexa_bench_desktop_train_" + std::to_string(::getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    const fs::path capture = work / "capture";
    if (options.dataset.empty()) {
        const ProgramResult made =
            runProgram({VEXA_SCENEGEN, capture.string(), "--views", "24", "--size", "256x192", "--seed", "1"});
        if (made.exitCode != 0) {
            std::fprintf(stderr, "scenegen failed: %s\n", made.err.c_str());
            return 1;
        }
    }

    // Headless: the command line, which also makes the project.
    const auto t0 = std::chrono::steady_clock::now();
    // Either way the command line makes the project in `work`, named after the capture.
    const std::string source = options.dataset.empty() ? capture.string() : options.dataset;
    const fs::path project = work / (fs::path(source).filename().string() + "_vexagrove");
    const std::vector<std::string> command =
        options.dataset.empty() ? std::vector<std::string>{VEXA_CLI_PROGRAM, "train", source}
                                : std::vector<std::string>{VEXA_CLI_PROGRAM, "import", source, "--out", work.string()};
    std::vector<std::string> arguments = command;
    arguments.insert(arguments.end(), {"--iterations", std::to_string(steps), "--no-eval", "--quiet"});
    const ProgramResult headless = runProgram(arguments, EnvChanges{"XDG_CONFIG_HOME=" + (work / "config").string()});
    const double headlessWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const fs::path log = project / "output/training.log";
    if (headless.exitCode != 0 || loggedRuns(log).size() != 1) {
        std::fprintf(stderr, "the headless run failed: %s\n", headless.err.c_str());
        return 1;
    }

    // The window: the same project, Run All, until a second log block appears.
    const fs::path frameLog = work / "frames.txt";
    DesktopSession session(VEXA_DESKTOP_PROGRAM, {project.string()}, "", {"VEXA_FRAME_LOG=" + frameLog.string()});
    if (session.waitForWindow().empty()) {
        std::fprintf(stderr, "the window did not appear\n");
        return 1;
    }
    if (options.width > 0 && !resizeWindow(session, options.width, options.height)) return 1;
    const WindowGeometry window = session.geometry();
    std::pair<int, int> runAll{-1, -1};
    for (int attempt = 0; attempt < 60 && runAll.first < 0; ++attempt, DesktopSession::settle(0.5))
        runAll = primaryButton(screenshot(session.configHome()), session.geometry());
    if (runAll.first < 0) {
        std::fprintf(stderr, "Run All was not drawn\n");
        return 1;
    }
    tool({"xdotool", "mousemove", std::to_string(runAll.first), std::to_string(runAll.second)});
    DesktopSession::settle(0.5);
    tool({"xdotool", "mousedown", "1"});
    DesktopSession::settle(0.5);
    tool({"xdotool", "mouseup", "1"});
    const auto t1 = std::chrono::steady_clock::now();
    while (loggedRuns(log).size() < 2 && std::chrono::steady_clock::now() - t1 < std::chrono::minutes(30))
        DesktopSession::settle(1.0);
    const double windowWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    session.requestClose();
    session.process().exitsWithin(std::chrono::seconds(30));

    const auto runs = loggedRuns(log);
    if (runs.size() < 2) {
        std::fprintf(stderr, "the windowed run did not finish\n");
        return 1;
    }
    std::printf("training %d steps of %s (default settings, no evaluation)\n", steps,
                options.dataset.empty() ? "a 24-view 256 x 192 capture" : options.dataset.c_str());
    std::printf("  window %dx%d\n", window.width, window.height);
    std::printf("  headless (command line): %8.1f ms/step  (%d steps, %.0f s wall with start-up)\n", runs[0].second,
                runs[0].first, headlessWall);
    std::printf("  window open, viewport on: %7.1f ms/step  (%d steps, %.0f s from the click)\n", runs[1].second,
                runs[1].first, windowWall);
    std::printf("  window / headless: %.2f\n", runs[1].second / runs[0].second);
    const FrameTimes frames = workingFrames(frameLog);
    const std::vector<double>& gaps = frames.gaps;
    if (!gaps.empty()) {
        const auto over = std::count_if(gaps.begin(), gaps.end(), [](double gap) { return gap > 0.75; });
        std::printf(
            "  frames while the run worked: %zu; wait between them median %.0f ms, 99th %% %.0f ms, "
            "longest %.0f ms; %ld over 750 ms; a frame's cost median %.0f ms, longest %.0f ms\n",
            gaps.size() + 1, 1000 * gaps[gaps.size() / 2], 1000 * gaps[gaps.size() * 99 / 100], 1000 * gaps.back(),
            static_cast<long>(over), 1000 * frames.costs[frames.costs.size() / 2], 1000 * frames.costs.back());
    }
    fs::remove_all(work);
    return 0;
}

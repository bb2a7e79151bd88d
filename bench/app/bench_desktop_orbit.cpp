// Frames a second of the desktop viewport while the user orbits a scene.
// The window opens a PLY of N random splats (a ball around the origin) at
// the size asked for; the mouse is held in the viewport and swept left and
// right for S seconds while a small patch of the view is read back from the
// X screen every few milliseconds. Every change of the patch is a new view
// on the screen. Prints the views a second, the median and longest wait
// between two, and how long after the mouse stops the view stops changing
// (the last, sharp frame). Run it on an X screen at least the window's size,
// with LP_NUM_THREADS set as the machine under test has it:
//   xvfb-run -a -s '-screen 0 3840x2160x24' build/bench/app/bench_desktop_orbit --size 3840x2160
//   bench_desktop_orbit [--size WxH] [--splats N] [--seconds S] [--program PATH]
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "../../tests/app/xvfb_session.h"
#include "scene/ply.h"

namespace fs = std::filesystem;
using namespace vexa::test;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    int width = 1280, height = 800;
    uint64_t splats = 100000;
    double seconds = 8;
    std::string program = VEXA_DESKTOP_PROGRAM;
};

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--size") {
            if (!readWindowSize(value, options.width, options.height)) return false;
        } else if (key == "--splats") {
            options.splats = std::max<uint64_t>(1, std::strtoull(value.c_str(), nullptr, 10));
        } else if (key == "--seconds") {
            options.seconds = std::max(2.0, std::atof(value.c_str()));
        } else if (key == "--program") {
            options.program = value;
        } else {
            std::fprintf(stderr, "usage: bench_desktop_orbit [--size WxH] [--splats N] [--seconds S] [--program P]\n");
            return false;
        }
    }
    return argc % 2 == 1;
}

// Splats filling a ball of radius 1.2 around the origin, where the viewport
// looks when it opens a scene file.
void writeBall(const fs::path& path, uint64_t count) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    vexa::gs::HostSplats s;
    s.count = count;
    for (uint64_t i = 0; i < count; ++i) {
        float p[3];
        do {
            for (float& v : p) v = unit(rng);
        } while (p[0] * p[0] + p[1] * p[1] + p[2] * p[2] > 1.0f);
        for (float v : p) s.means.push_back(1.2f * v);
        for (int k = 0; k < 3; ++k) s.scales.push_back(std::log(0.012f + 0.01f * (unit(rng) + 1.0f)));
        s.quats.insert(s.quats.end(), {1.0f, 0.3f * unit(rng), 0.3f * unit(rng), 0.3f * unit(rng)});
        s.opacity.push_back(1.0f + unit(rng));
        for (int k = 0; k < 3; ++k) s.shDc.push_back(1.5f * unit(rng));
        for (int k = 0; k < 45; ++k) s.shRest.push_back(0.05f * unit(rng));
    }
    vexa::gs::writePly(path.string(), s, "bench_desktop_orbit");
}

// A square of the root window's pixels.
class Patch {
public:
    Patch(Display* display, int x, int y, int side) : display(display), x(x), y(y), side(side) {}
    // Reads it again; true when it differs from the last read.
    bool changed() {
        XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, side, side, AllPlanes, ZPixmap);
        if (!image) return false;
        std::vector<char> now(image->data, image->data + size_t(image->bytes_per_line) * side);
        XDestroyImage(image);
        const bool differs = !last.empty() && now != last;
        last.swap(now);
        return differs;
    }

private:
    Display* display;
    int x, y, side;
    std::vector<char> last;
};

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) return 2;
    const fs::path work = fs::temp_directory_path() / ("vexa_bench_desktop_orbit_" + std::to_string(::getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    const fs::path ply = work / "ball.ply";
    writeBall(ply, options.splats);

    DesktopSession session(options.program, {ply.string()});
    if (session.waitForWindow().empty()) {
        std::fprintf(stderr, "the window did not appear\n");
        return 1;
    }
    if (!resizeWindow(session, options.width, options.height)) return 1;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;

    // A point of the viewport at every size: right of the sidebar, above the
    // console; the patch beside it, where the ball is.
    const int cx = options.width * 2 / 3, cy = options.height * 2 / 5;
    Patch patch(display, cx - 60, cy - 16, 32);
    // The scene is shown once the patch holds still for two seconds.
    auto start = Clock::now();
    for (double still = 0; secondsSince(start) < 120;) {
        if (patch.changed()) still = secondsSince(start);
        if (secondsSince(start) - still > 2.0 && secondsSince(start) > 4.0) break;
        DesktopSession::settle(0.05);
    }

    tool({"xdotool", "mousemove", std::to_string(cx), std::to_string(cy)});
    DesktopSession::settle(0.3);
    tool({"xdotool", "mousedown", "1"});
    std::vector<double> changes;
    start = Clock::now();
    while (secondsSince(start) < options.seconds) {
        // Sweeps 200 pixels each way once every two seconds.
        const double t = secondsSince(start);
        XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0,
                     cx + static_cast<int>(200 * std::sin(t * M_PI)), cy);
        XFlush(display);
        if (patch.changed()) changes.push_back(secondsSince(start));
        usleep(4000);
    }
    tool({"xdotool", "mouseup", "1"});
    const double stoppedAt = secondsSince(start);
    double lastChange = stoppedAt;
    while (secondsSince(start) - std::max(lastChange, stoppedAt) < 4.0) {
        if (patch.changed()) lastChange = secondsSince(start);
        usleep(4000);
    }
    XCloseDisplay(display);
    session.requestClose();
    session.process().exitsWithin(std::chrono::seconds(30));
    fs::remove_all(work);

    std::vector<double> gaps;
    for (size_t i = 1; i < changes.size(); ++i) gaps.push_back(changes[i] - changes[i - 1]);
    const char* threads = std::getenv("LP_NUM_THREADS");
    std::printf("orbiting %llu splats in a %dx%d window for %.0f s (LP_NUM_THREADS %s)\n",
                static_cast<unsigned long long>(options.splats), options.width, options.height, options.seconds,
                threads ? threads : "unset");
    std::printf("  views a second while moving: %6.1f  (%zu views)\n", double(changes.size()) / options.seconds,
                changes.size());
    std::printf("  wait between views, median: %6.0f ms, longest %.0f ms\n", 1000 * median(gaps),
                gaps.empty() ? 0.0 : 1000 * *std::max_element(gaps.begin(), gaps.end()));
    std::printf("  last view after the mouse stopped: %.0f ms\n", 1000 * std::max(0.0, lastChange - stoppedAt));
    return 0;
}

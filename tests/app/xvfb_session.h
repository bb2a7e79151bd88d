// Driving the desktop program on a virtual X screen: start it with a private
// configuration folder, find its window, take screenshots, send mouse and
// keys with xdotool, and ask the window to close as a window manager would.
// Tests using it run under run_under_xvfb.sh (DISPLAY set).
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <stb_image.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../cli/cli_process.h"

namespace vexa::test {

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// A screenshot of the whole virtual screen.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;

    Rgb at(int x, int y) const {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
    // Mean absolute channel difference to another screenshot over a rectangle.
    double difference(const Screenshot& other, int x0, int y0, int x1, int y1) const {
        double sum = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const Rgb a = at(x, y), b = other.at(x, y);
                sum += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
            }
        return sum / (3.0 * (x1 - x0) * (y1 - y0));
    }
};

// Runs a helper program (xdotool, import, ...) and returns its standard output.
inline std::string tool(const std::vector<std::string>& args) {
    std::vector<std::string> full = args;
    full[0] = "/usr/bin/" + full[0];
    return runProgram(full).out;
}

inline Screenshot screenshot(const std::filesystem::path& folder) {
    const std::string file = (folder / "screen.png").string();
    tool({"import", "-window", "root", file});
    Screenshot shot;
    int channels = 0;
    stbi_uc* pixels = stbi_load(file.c_str(), &shot.width, &shot.height, &channels, 3);
    if (pixels) {
        shot.rgb.assign(pixels, pixels + static_cast<size_t>(shot.width) * shot.height * 3);
        stbi_image_free(pixels);
    }
    return shot;
}

struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// Waits until the virtual screen takes connections (up to 30 s), then keeps
// one open for the rest of the test process, so the server never resets
// between programs and refuses the next one meanwhile.
inline void holdDisplay() {
    static Display* const held = [] {
        for (int i = 0; i < 300; ++i) {
            if (Display* d = XOpenDisplay(nullptr)) return d;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return static_cast<Display*>(nullptr);
    }();
    (void)held;
}

// Where pixels of one button colour lie in a rectangle: their count, centre
// and right edge.
struct ColourPatch {
    long count = 0;
    int x = -1, y = -1, right = -1;
};

// A button colour and how far a pixel may stray from it.
struct Shade {
    Rgb colour;
    int slack = 16;
};

inline bool near(Rgb p, Shade shade) {
    return std::abs(p.r - shade.colour.r) < shade.slack && std::abs(p.g - shade.colour.g) < shade.slack &&
           std::abs(p.b - shade.colour.b) < shade.slack;
}

// Only rows holding at least `rowMinimum` such pixels count: a button's fill,
// not text edges or lines in that colour.
inline ColourPatch colourPatch(const Screenshot& shot, int x0, int y0, int x1, int y1, Shade shade,
                               int rowMinimum = 1) {
    ColourPatch patch;
    long sumX = 0, sumY = 0;
    for (int y = y0; y < y1; ++y) {
        long rowCount = 0, rowSum = 0;
        int rowRight = -1;
        for (int x = x0; x < x1; ++x)
            if (near(shot.at(x, y), shade)) ++rowCount, rowSum += x, rowRight = x;
        if (rowCount < rowMinimum) continue;
        patch.count += rowCount, sumX += rowSum, sumY += long{y} * rowCount;
        patch.right = std::max(patch.right, rowRight);
    }
    if (patch.count > 0) patch.x = static_cast<int>(sumX / patch.count), patch.y = static_cast<int>(sumY / patch.count);
    return patch;
}

// The primary buttons' accent, plain or in its lighter hovered shade.
inline const Shade kAccent{{10, 133, 255}, 48};

// Centre of the top bar's primary button ("Run All"), found by its accent
// colour within the window's top 46 rows; (-1, -1) when it is not drawn.
inline std::pair<int, int> primaryButton(const Screenshot& shot, const WindowGeometry& window) {
    const ColourPatch patch =
        colourPatch(shot, window.x + window.width / 2, window.y, window.x + window.width, window.y + 46, kAccent);
    if (patch.count < 100) return {-1, -1};
    return {patch.x, patch.y};
}

// The desktop program started with its own configuration folder.
class DesktopSession {
public:
    // `settingsJson`, when given, is the preferences file the program finds;
    // `environment` changes more of the program's environment.
    explicit DesktopSession(const std::string& program, const std::vector<std::string>& args = {},
                            const std::string& settingsJson = "", const EnvChanges& environment = {}) {
        holdDisplay();
        if (!settingsJson.empty()) writeFile(config.path() / "VexaGrove/settings.json", settingsJson);
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        EnvChanges env{"XDG_CONFIG_HOME=" + config.path().string()};
        env.insert(env.end(), environment.begin(), environment.end());
        child = std::make_unique<ChildProgram>(argv, env);
    }

    const std::filesystem::path& configHome() const { return config.path(); }
    ChildProgram& process() { return *child; }

    // The program's window id once it is mapped; empty when it never shows.
    std::string waitForWindow(std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string found = tool({"xdotool", "search", "--onlyvisible", "--name", "^VexaGrove$"});
            if (!found.empty()) {
                window = found.substr(0, found.find('\n'));
                return window;
            }
            if (child->exitsWithin(std::chrono::milliseconds(200))) return {};
        }
        return {};
    }

    WindowGeometry geometry() {
        WindowGeometry g;
        const std::string text = tool({"xdotool", "getwindowgeometry", "--shell", window});
        auto value = [&](const std::string& key) {
            const size_t at = text.find(key + "=");
            return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + key.size() + 1);
        };
        g.x = value("X"), g.y = value("Y"), g.width = value("WIDTH"), g.height = value("HEIGHT");
        return g;
    }

    // Lets the program draw for a while (frames come from its own loop).
    static void settle(double seconds = 1.5) {
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
    }

    // Sends WM_DELETE_WINDOW, what a window manager's close button does.
    bool requestClose() {
        Display* display = XOpenDisplay(nullptr);
        if (!display) return false;
        const Window target = std::strtoul(window.c_str(), nullptr, 10);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, target, False, NoEventMask, &event);
        XFlush(display);
        XCloseDisplay(display);
        return true;
    }

    // Width and height of the window's first icon image (0 x 0 for none).
    std::pair<long, long> iconSize() {
        std::pair<long, long> size{0, 0};
        Display* display = XOpenDisplay(nullptr);
        if (!display) return size;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        const Window target = std::strtoul(window.c_str(), nullptr, 10);
        if (XGetWindowProperty(display, target, XInternAtom(display, "_NET_WM_ICON", False), 0, 2, False, XA_CARDINAL,
                               &type, &format, &count, &remaining, &data) == Success &&
            data && format == 32 && count == 2) {
            const long* values = reinterpret_cast<const long*>(data);
            size = {values[0], values[1]};
        }
        if (data) XFree(data);
        XCloseDisplay(display);
        return size;
    }

    // Processes still running with this session's configuration folder.
    int processesLeft() const {
        const std::string marker = "XDG_CONFIG_HOME=" + config.path().string();
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream in(entry.path() / "environ", std::ios::binary);
            std::string variable;
            while (std::getline(in, variable, '\0'))
                if (variable == marker) {
                    ++count;
                    break;
                }
        }
        return count;
    }

    std::string window;

private:
    TempDir config;
    std::unique_ptr<ChildProgram> child;
};

// Reads a window size written WIDTHxHEIGHT, at least 320x200; false (with a
// message) for anything else.
inline bool readWindowSize(const std::string& text, int& width, int& height) {
    char x = 0, rest = 0;
    if (std::sscanf(text.c_str(), "%d%c%d%c", &width, &x, &height, &rest) == 3 && x == 'x' && width >= 320 &&
        height >= 200)
        return true;
    std::fprintf(stderr, "--size takes WIDTHxHEIGHT, at least 320x200, as in 2560x1440\n");
    return false;
}

// Gives the session's window the size asked for at the screen's top left, as
// a user dragging its border would; false (with a message) when the X screen
// is too small for it or it does not take.
inline bool resizeWindow(DesktopSession& session, int width, int height) {
    int screenWidth = 0, screenHeight = 0;
    std::sscanf(tool({"xdotool", "getdisplaygeometry"}).c_str(), "%d %d", &screenWidth, &screenHeight);
    if (screenWidth < width || screenHeight < height) {
        std::fprintf(stderr, "the X screen is %dx%d, smaller than the window; run on a larger one\n", screenWidth,
                     screenHeight);
        return false;
    }
    tool({"xdotool", "windowmove", session.window, "0", "0"});
    tool({"xdotool", "windowsize", session.window, std::to_string(width), std::to_string(height)});
    for (int attempt = 0; attempt < 40; ++attempt, DesktopSession::settle(0.25)) {
        const WindowGeometry g = session.geometry();
        if (g.width == width && g.height == height) return true;
    }
    std::fprintf(stderr, "the window did not take the size %dx%d\n", width, height);
    return false;
}

}  // namespace vexa::test

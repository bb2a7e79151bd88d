// Shared pieces of the Engine tests: one GPU context per program, a temporary
// folder, small scene files and polling with a deadline.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/log_store.h"
#include "gs/host_types.h"
#include "gs/vk_context.h"
#include "pipeline/engine.h"
#include "scene/ply.h"

namespace vexa::testing {

// Builds the Vulkan context that every Engine of a test program shares, and gives the tests the
// means to wait and look. A test calls an Engine from its own thread and the answer comes later
// from a worker, so it polls with waitFor and then reads the log, a frame or a file. The scenes
// and models are made by formula, without randomness, so their counts can be asserted exactly.
// TempDir keeps what a test writes in a folder of its own.
inline gs::VkContext& gpu() {
    // Made on the first call and kept until the program exits; later calls return the same
    // context.
    static std::unique_ptr<gs::VkContext> context = [] {
        gs::disableImplicitLayers();
        gs::VkContextOptions options;
        gs::applyEnvironment(options, [](const char* name) { return std::getenv(name); });
        return std::make_unique<gs::VkContext>(options);
    }();
    return *context;
}

// Polls `done` every few milliseconds; false when it stays false for `limit`.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // The deadline is looked at after `done`, so a condition that already holds succeeds even
        // with a limit of zero.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A negative level accepts entries of any level. An empty text is found in every entry, so with a
// level it asks whether anything was logged at that level.
inline bool logHas(LogStore& log, const std::string& text, int level = -1) {
    for (const LogEntry& e : log.snapshot())
        if (e.text.find(text) != std::string::npos && (level < 0 || e.level == level)) return true;
    return false;
}

// Counts entries, not occurrences: an entry holding the text twice adds one.
inline int logCount(LogStore& log, const std::string& text) {
    int n = 0;
    for (const LogEntry& e : log.snapshot())
        if (e.text.find(text) != std::string::npos) ++n;
    return n;
}

// Needs a running test, whose name goes into the path; outside one, current_test_info() is null.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path =
            std::filesystem::temp_directory_path() / ("vexa_engine_" + std::to_string(::getpid()) + "_" + info->name());
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempDir() {
        // With an error code a failed removal does not throw, which in a destructor would end the
        // program.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

// A 64 × 48 view looking along +z at the origin from 3 units away.
inline gs::Camera viewCamera(int width = 64, int height = 48) {
    gs::Camera cam;
    cam.width = width;
    cam.height = height;
    // A splat 0.3 from the axis at depth 3 lands 64 * 0.3 / 3 = 6.4 pixels from the centre.
    cam.fx = cam.fy = float(width);
    cam.cx = width * 0.5f;
    cam.cy = height * 0.5f;
    cam.t[2] = 3.0f;
    return cam;
}

// `n` bright splats around the origin.
inline gs::HostSplats brightSplats(size_t n) {
    gs::HostSplats s;
    s.count = n;
    for (size_t g = 0; g < 6; ++g) s.group(g).assign(n * gs::kGroupFloats[g], 0.0f);
    for (size_t i = 0; i < n; ++i) {
        s.means[3 * i + 0] = 0.3f * std::cos(float(i));
        s.means[3 * i + 1] = 0.3f * std::sin(float(i));
        for (int c = 0; c < 3; ++c) {
            // Scales are stored as logarithms; the opacity of 3 below becomes about 0.95 through
            // the sigmoid.
            s.scales[3 * i + c] = std::log(0.25f);
            s.shDc[3 * i + c] = 1.5f;
        }
        s.quats[4 * i] = 1.0f;
        s.opacity[i] = 3.0f;
    }
    return s;
}

inline void writePointCloudPly(const std::string& path, size_t n) {
    std::ofstream out(path);
    out << "ply\nformat ascii 1.0\nelement vertex " << n
        << "\nproperty float x\nproperty float y\nproperty float z\n"
           "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n";
    for (size_t i = 0; i < n; ++i)
        out << 0.5f * std::cos(float(i)) << ' ' << 0.5f * std::sin(float(i)) << " 0 255 200 100\n";
}

// A COLMAP text model with `images` registered views and `points` points.
inline void writeTextModel(const std::string& folder, int images, int points) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/cameras.txt") << "1 PINHOLE 64 48 64 64 32 24\n";
    std::ofstream imagesFile(folder + "/images.txt");
    // Each image takes two lines in this format; the second, for its 2D points, stays empty.
    for (int i = 0; i < images; ++i) imagesFile << i + 1 << " 1 0 0 0 " << 0.5 * i << " 0 3 1 view" << i << ".png\n\n";
    std::ofstream pointsFile(folder + "/points3D.txt");
    for (int i = 0; i < points; ++i)
        pointsFile << i + 1 << ' ' << 0.4 * std::cos(i) << ' ' << 0.4 * std::sin(i) << " 0 250 120 30 0.5\n";
}

// Number of pixels brighter than a dark threshold.
inline size_t litPixels(const PreviewFrame& frame) {
    size_t lit = 0;
    for (uint32_t p : frame.rgba) {
        // Red is the lowest byte and alpha is ignored. A grey of 20, 20, 20 sums to 60 and still
        // counts as dark.
        const uint32_t r = p & 0xff, g = (p >> 8) & 0xff, b = (p >> 16) & 0xff;
        if (r + g + b > 60) ++lit;
    }
    return lit;
}

}  // namespace vexa::testing

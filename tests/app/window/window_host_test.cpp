// The window host's paced wait on a virtual X screen (run_under_xvfb.sh): the
// wakes of work in the background leave it waiting its turn, and the end of
// the run it paces ends it at once.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/window/window_host.h"

namespace vexa {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

TEST(WindowHostWait, WakesKeepAPacedWaitTheRunsEndEndsIt) {
    WindowHost host;
    host.create([](const std::vector<std::string>&) {});
    // The window's first events (mapped, the pointer over it) are taken first.
    for (int i = 0; i < 15; ++i) {
        glfwPollEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::atomic<bool> ended{false};
    std::atomic<bool> quit{false};
    // Progress wakes the loop ten times a second; the run ends after 0.8 s.
    const Clock::time_point start = Clock::now();
    std::thread worker([&] {
        while (!quit.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (secondsSince(start) > 0.8) ended.store(true);
            glfwPostEmptyEvent();
        }
    });
    const auto runEnded = [&] { return ended.load(); };

    host.waitForInput(0.5, runEnded);
    EXPECT_GE(secondsSince(start), 0.45) << "the progress wakes did not end the wait";
    EXPECT_FALSE(ended.load());
    host.waitForInput(30.0, runEnded);
    EXPECT_LT(secondsSince(start), 5.0) << "the run's end ended the wait";
    EXPECT_TRUE(ended.load());

    quit.store(true);
    worker.join();
    host.closeWindow();
}

}  // namespace
}  // namespace vexa

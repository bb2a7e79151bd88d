// CPU time an open, idle VexaGrove window costs over 10 s. Run it on an X
// screen, e.g. tests/app/run_under_xvfb.sh build/bench/app/bench_desktop_idle
// [scene.ply] (with a scene the viewport is shown and idle too).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "../../tests/app/xvfb_session.h"

namespace {

// User plus system CPU seconds of a process.
double cpuSeconds(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vexa::test;
    std::vector<std::string> args;
    if (argc > 1) args.push_back(argv[1]);
    DesktopSession session(VEXA_DESKTOP_PROGRAM, args);
    if (session.waitForWindow().empty()) {
        std::fprintf(stderr, "the window did not appear\n");
        return 1;
    }
    const long pid = std::atol(tool({"xdotool", "getwindowpid", session.window}).c_str());
    DesktopSession::settle(8);  // start-up, first frames, a scene loading
    const double before = cpuSeconds(pid);
    DesktopSession::settle(10);
    const double used = cpuSeconds(pid) - before;
    std::printf("idle window (%s): %.3f s CPU over 10 s = %.2f %% of one core\n", argc > 1 ? "scene shown" : "home",
                used, used / 10.0 * 100.0);
    session.requestClose();
    session.process().exitsWithin(std::chrono::seconds(30));
    return 0;
}

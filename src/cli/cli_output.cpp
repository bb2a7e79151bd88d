#include "cli/cli_output.h"

#include <cerrno>
#include <cmath>
#include <cstdio>

#include <unistd.h>

namespace vexa {

namespace {

bool quietMode = false;
int jsonFd = -1;

}  // namespace

void setQuiet(bool quiet) { quietMode = quiet; }
bool isQuiet() { return quietMode; }

bool reserveStdoutForJson() {
    std::fflush(stdout);
    const int saved = dup(1);
    if (saved < 0) return false;
    jsonFd = saved;
    dup2(2, 1);
    return true;
}

void printLine(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

std::string percentText(float fraction) {
    if (!std::isfinite(fraction) || fraction < 0) return "";
    const float percent = fraction * 100.0f;
    return " (" + std::to_string(static_cast<long long>(percent)) + "%)";
}

void printJson(const nlohmann::json& value) {
    const std::string text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (jsonFd >= 0) {
        // A pipe may take a long result in parts; a signal may interrupt it.
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = write(jsonFd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    } else {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
}

}  // namespace vexa

/*
 * Sends results to standard output and messages to standard error, steered by three file-wide
 * variables. guardClosedStdout must run before other files are opened, and reserveStdoutForJson
 * before any output that has to stay out of the JSON. printJson then writes to the saved
 * descriptor, or goes through writeStdout when there is none.
 */
#include "cli/cli_output.h"

#include <cerrno>
#include <cmath>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace vexa {

namespace {

bool quietMode = false;
int jsonFd = -1;
bool stdoutClosed = false;

}  // namespace

void guardClosedStdout() {
    if (fcntl(1, F_GETFD) != -1 || errno != EBADF) return;
    stdoutClosed = true;
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // open returns the lowest free descriptor, usually 1 itself here, which must then stay open.
    // If 0 was closed too, it returns 0, and dup2 moves it to 1.
    if (fd >= 0 && fd != 1) {
        dup2(fd, 1);
        close(fd);
    }
}

void setQuiet(bool quiet) { quietMode = quiet; }
bool isQuiet() { return quietMode; }

bool reserveStdoutForJson() {
    // Text still buffered must leave before descriptor 1 changes, or it would end up on standard
    // error.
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
    // The cast cuts the fraction off, so 0.999 shows as 99% and 100% appears only at a full 1.0.
    return " (" + std::to_string(static_cast<long long>(percent)) + "%)";
}

namespace {

bool reportLostOutput() {
    std::fputs("error: could not write the result to standard output\n", stderr);
    std::fflush(stderr);
    return false;
}

}  // namespace

bool writeStdout(const std::string& text) {
    if (stdoutClosed) return reportLostOutput();
    const size_t written = std::fwrite(text.data(), 1, text.size(), stdout);
    // fwrite may only fill the buffer, so a full disk can first show up in the flush.
    if (std::fflush(stdout) != 0 || written != text.size() || std::ferror(stdout)) return reportLostOutput();
    return true;
}

bool printJson(const nlohmann::json& value) {
    if (stdoutClosed) return reportLostOutput();
    const std::string text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (jsonFd >= 0) {
        // A pipe may take a long result in parts; a signal may interrupt it.
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = write(jsonFd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return reportLostOutput();
            done += static_cast<size_t>(n);
        }
        return true;
    }
    return writeStdout(text);
}

}  // namespace vexa

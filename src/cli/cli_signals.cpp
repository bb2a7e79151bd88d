#include "cli/cli_signals.h"

#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

#include "base/process.h"

namespace vexa {

namespace {

volatile std::sig_atomic_t cancelSignal = 0;

// Written to by the first signal; a poll loop watches the other end.
int wakePipe[2] = {-1, -1};

// Each of these would otherwise end the program without its clean-up.
constexpr int kCancelSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};

// When the first signal arrived, in milliseconds of the monotonic clock; only
// the handler uses it, and the handler masks the cancel signals while it runs.
long firstSignalAt = 0;

// Signals within this many milliseconds of the first are the same request (a
// session that sends HUP and then TERM, a key held down).
constexpr long kSameRequestMs = 1000;

long monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The first signal is noted for the polling loops; one more than
// kSameRequestMs later ends the child process groups, then the program as the
// signal's default action would report it.
void onCancelSignal(int signal) {
    if (cancelSignal != 0) {
        if (monotonicMs() - firstSignalAt <= kSameRequestMs) return;
        endChildProcessGroups();
        _exit(128 + signal);
    }
    firstSignalAt = monotonicMs();
    cancelSignal = signal;
    if (wakePipe[1] >= 0) {
        const char byte = 1;
        const ssize_t ignored = ::write(wakePipe[1], &byte, 1);
        (void)ignored;
    }
}

}  // namespace

void ignoreBrokenPipes() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
    sigaction(SIGXFSZ, &action, nullptr);
}

void installCancelSignals() {
    if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = onCancelSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kCancelSignals) sigaddset(&action.sa_mask, signal);
    for (const int signal : kCancelSignals) sigaction(signal, &action, nullptr);
}

bool cancelRequested() { return cancelSignal != 0; }

int cancelSignalFd() { return wakePipe[0]; }

}  // namespace vexa

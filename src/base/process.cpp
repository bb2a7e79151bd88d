/*
 * Runs a child process in its own process group and collects its output line by line. Everything
 * the child needs is laid out before fork; the child then wires its descriptors and tries each
 * candidate file with execve. Two pipes lead back: one carries stdout and stderr to a reader
 * thread, the other carries errno when no exec succeeded. Meanwhile the calling thread polls for
 * the child's end and the cancel flag, then joins the reader before it touches the collected
 * lines. A fixed table of atomics shares the live process groups with signal handlers.
 */
#include "base/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <exception>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vexa {

namespace {

// Process groups of the children being waited for, readable from a signal
// handler; 0 marks a free slot.
constexpr size_t kChildSlots = 32;
std::atomic<pid_t> childGroups[kChildSlots];

// Notes a child group for endChildProcessGroups while it lives.
class ChildGroupSlot {
public:
    // The compare-exchange claims a slot only while it still holds 0, so two threads starting
    // children cannot take the same one. With all 32 taken, used stays null and the group is not
    // noted.
    explicit ChildGroupSlot(pid_t group) {
        for (auto& slot : childGroups) {
            pid_t expected = 0;
            if (slot.compare_exchange_strong(expected, group)) {
                used = &slot;
                return;
            }
        }
    }
    ~ChildGroupSlot() {
        if (used) used->store(0);
    }
    ChildGroupSlot(const ChildGroupSlot&) = delete;
    ChildGroupSlot& operator=(const ChildGroupSlot&) = delete;

private:
    std::atomic<pid_t>* used = nullptr;
};

// Everything the child needs, built before fork: between fork and exec the
// child only makes async-signal-safe calls on this prepared data.
struct ChildPlan {
    std::vector<std::string> argStrings;
    // These pointers, like those in envp, lead into the string vectors beside them. Moving a plan
    // keeps them valid; a copy would still point into the original.
    std::vector<char*> argv;
    std::vector<std::string> envStrings;
    std::vector<char*> envp;
    std::vector<std::string> candidates;  // files tried with execve, in order
    std::string workingDirectory;
    // Bound for closing descriptors one by one; 1024 stays when the limit is infinite or cannot be
    // read.
    unsigned int maxFd = 1024;
};

void setVariable(std::vector<std::string>& env, const std::string& name, const std::string& value) {
    // The equals sign is part of the match, so PATH does not hit an entry such as PATHEXT=x.
    const std::string prefix = name + "=";
    for (auto& entry : env) {
        if (entry.compare(0, prefix.size(), prefix) == 0) {
            entry = prefix + value;
            return;
        }
    }
    env.push_back(prefix + value);
}

// The result points into env and may dangle once env grows, so look it up again after setVariable.
const std::string* findVariable(const std::vector<std::string>& env, const std::string& name) {
    const std::string prefix = name + "=";
    for (const auto& entry : env)
        if (entry.compare(0, prefix.size(), prefix) == 0) return &entry;
    return nullptr;
}

std::string defaultSearchPath() {
    char buffer[256] = "";
    // confstr returns the size it needs, NUL included; more than the buffer holds means the text
    // was cut, and the fixed path is used instead.
    size_t n = confstr(_CS_PATH, buffer, sizeof buffer);
    if (n == 0 || n > sizeof buffer) return "/bin:/usr/bin";
    return buffer;
}

ChildPlan buildPlan(const std::string& program, const std::vector<std::string>& args, const ProcessOptions& options) {
    ChildPlan plan;
    plan.argStrings.push_back(program);
    plan.argStrings.insert(plan.argStrings.end(), args.begin(), args.end());
    // Pointers are taken only when the list is complete, since a later push_back could move the
    // strings.
    for (auto& a : plan.argStrings) plan.argv.push_back(a.data());
    plan.argv.push_back(nullptr);

    for (char** e = environ; e && *e; ++e) plan.envStrings.emplace_back(*e);
    for (const auto& [name, value] : options.environment) {
        if (name.empty() || name.find('=') != std::string::npos) continue;  // setenv refuses these
        setVariable(plan.envStrings, name, value);
    }
    const std::string* pathEntry = findVariable(plan.envStrings, "PATH");
    if (!options.pathPrepend.empty()) {
        std::string path;
        for (const auto& dir : options.pathPrepend) path += dir + ":";
        // Dropping 5 characters removes "PATH=". Folders /a and /b before PATH=/usr/bin give
        // /a:/b:/usr/bin.
        if (pathEntry) path += pathEntry->substr(5);
        setVariable(plan.envStrings, "PATH", path);
        pathEntry = findVariable(plan.envStrings, "PATH");
    }
    for (auto& e : plan.envStrings) plan.envp.push_back(e.data());
    plan.envp.push_back(nullptr);

    // The execvp search, done here on the child's PATH, without the shell
    // fallback for files that are not executables.
    if (program.find('/') != std::string::npos) {
        // A relative name is resolved by execve after the child's chdir, so it counts from
        // workingDirectory when one is set.
        plan.candidates.push_back(program);
    } else if (!program.empty()) {
        const std::string searchPath = pathEntry ? pathEntry->substr(5) : defaultSearchPath();
        size_t begin = 0;
        while (begin <= searchPath.size()) {
            size_t end = searchPath.find(':', begin);
            if (end == std::string::npos) end = searchPath.size();
            // Empty elements are skipped: for program x, the path /a::/b gives /a/x and /b/x.
            if (end > begin) plan.candidates.push_back(searchPath.substr(begin, end - begin) + "/" + program);
            begin = end + 1;
        }
    }
    plan.workingDirectory = options.workingDirectory;
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        plan.maxFd = static_cast<unsigned int>(limit.rlim_cur);
    return plan;
}

// Moves a descriptor to 3 or above, keeping it close-on-exec, so it never
// collides with the child's standard descriptors.
int liftDescriptor(int fd) {
    if (fd >= 3) return fd;
    int lifted = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // The old number is closed even when the duplication failed, so the caller owns only what is
    // returned.
    close(fd);
    return lifted;
}

bool makePipe(int fds[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    fds[0] = liftDescriptor(fds[0]);
    fds[1] = liftDescriptor(fds[1]);
    if (fds[0] < 0 || fds[1] < 0) {
        if (fds[0] >= 0) close(fds[0]);
        if (fds[1] >= 0) close(fds[1]);
        return false;
    }
    return true;
}

void sleepMs(long ms) {
    struct timespec request {
        ms / 1000, (ms % 1000) * 1000000L
    };
    // Takes the time left when a signal interrupts the sleep, so the loop sleeps only for the
    // rest.
    struct timespec remaining {};
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

// Errors that rule out one candidate but let the search go on; others, such as ENOEXEC, end it.
bool retryableExecError(int e) {
    return e == ENOENT || e == ENOTDIR || e == ESTALE || e == ENODEV || e == ETIMEDOUT || e == EACCES;
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void runChild(const ChildPlan& plan, pid_t parent, int outRead, int outWrite, int errWrite) {
    // A group of its own lets kill with the negative pid reach the child together with the
    // processes it starts there.
    setpgid(0, 0);
    // The child dies with the thread that started it, even when that thread
    // is killed; a parent already gone means nobody waits for us.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(outWrite, 1);
    dup2(outWrite, 2);
    int devNull = open("/dev/null", O_RDONLY);
    // With descriptor 0 closed beforehand, open itself returns 0, and closing it would take the
    // input away again.
    if (devNull >= 0 && devNull != 0) {
        dup2(devNull, 0);
        close(devNull);
    }
    close(outRead);
    close(outWrite);
    // The exec-error pipe becomes descriptor 3; every other descriptor is closed.
    if (errWrite != 3) {
        dup2(errWrite, 3);
        close(errWrite);
    }
    // dup2 leaves the copy open across exec. Setting the flag again makes a successful execve
    // close it, which the parent sees as end of file.
    fcntl(3, F_SETFD, FD_CLOEXEC);
    if (close_range(4, ~0U, 0) != 0)
        for (unsigned int fd = 4; fd < plan.maxFd; ++fd) close(static_cast<int>(fd));
    // The signal mask survives exec, so signals blocked in the calling thread would stay blocked
    // in the program, SIGTERM among them.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    if (!plan.workingDirectory.empty() && chdir(plan.workingDirectory.c_str()) != 0) _exit(126);

    // Reported as it stands when there are no candidates.
    int failure = ENOENT;
    bool denied = false;
    for (const auto& file : plan.candidates) {
        execve(file.c_str(), plan.argv.data(), plan.envp.data());
        failure = errno;
        if (failure == EACCES) denied = true;
        if (!retryableExecError(failure)) break;
    }
    // A file that was found but refused outweighs later misses: EACCES in one folder, then ENOENT
    // in the next, reports EACCES.
    if (denied && retryableExecError(failure)) failure = EACCES;
    ssize_t ignored = write(3, &failure, sizeof failure);
    (void)ignored;
    _exit(127);
}

// Used by the reader thread until it is joined and by runProcess afterwards, so it needs no lock.
struct Reader {
    const std::function<void(const std::string&)>* onLine = nullptr;
    std::vector<std::string> lines;
    std::exception_ptr callbackError;

    void emit(std::string& line) {
        if (line.empty()) return;
        // An exception leaving the thread would end the program, so the first is kept for
        // runProcess to rethrow. The callback is not called again, but lines are still collected,
        // and the pipe keeps draining so the child does not block on it.
        if (*onLine && !callbackError) {
            try {
                (*onLine)(line);
            } catch (...) {
                callbackError = std::current_exception();
            }
        }
        lines.push_back(std::move(line));
        line.clear();
    }

    void run(int fd) {
        std::string line;
        char buffer[4096];
        for (;;) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) {
                char c = buffer[i];
                // A carriage return ends a line too: "10%\r20%\r\n" gives "10%" and "20%", and
                // emit drops the empty piece between \r and \n.
                if (c == '\n' || c == '\r')
                    emit(line);
                else
                    line.push_back(c);
            }
        }
        // Passes on a last line that has no line end.
        emit(line);
    }
};

int waitBlocking(pid_t pid, int& status) {
    for (;;) {
        pid_t r = waitpid(pid, &status, 0);
        if (r == pid) return 1;
        if (r < 0 && errno == EINTR) continue;
        return 0;  // status lost (the child was reaped elsewhere)
    }
}

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::function<void(const std::string&)>& onLine, const ProcessOptions& options) {
    ProcessResult result;
    const ChildPlan plan = buildPlan(program, args, options);

    int out[2];
    if (!makePipe(out)) {
        result.error = "could not create a pipe";
        return result;
    }
    int execErr[2];
    if (!makePipe(execErr)) {
        close(out[0]);
        close(out[1]);
        result.error = "could not create a pipe";
        return result;
    }

    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        close(execErr[0]);
        close(execErr[1]);
        result.error = "fork failed";
        return result;
    }
    if (pid == 0) runChild(plan, parent, out[0], out[1], execErr[1]);

    setpgid(pid, pid);  // also from here, so a cancel right away reaches the group
    const ChildGroupSlot slot(pid);
    // The parent must give up its write ends, or neither pipe would ever reach end of file and the
    // reads below would hang.
    close(out[1]);
    close(execErr[1]);
    result.started = true;

    Reader reader;
    reader.onLine = &onLine;
    std::thread readerThread;
    try {
        readerThread = std::thread([&reader, fd = out[0]] { reader.run(fd); });
    } catch (...) {
        // Without a reader the child is killed and reaped before the exception goes on, so no
        // zombie stays behind.
        kill(-pid, SIGKILL);
        int status = 0;
        waitBlocking(pid, status);
        close(out[0]);
        close(execErr[0]);
        throw;
    }

    int status = 0;
    bool haveStatus = false;
    for (;;) {
        // Does not block, so a raised cancel flag is noticed after about 100 ms at most.
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            haveStatus = true;
            break;
        }
        if (r < 0 && errno != EINTR) break;  // the child is gone; its status cannot be had
        if (options.cancel && options.cancel->load()) {
            result.cancelled = true;
            kill(-pid, SIGTERM);
            // The child is not reaped during this pause, so its pid cannot pass to another process
            // before the SIGKILL.
            sleepMs(500);
            kill(-pid, SIGKILL);
            haveStatus = waitBlocking(pid, status) == 1;
            break;
        }
        sleepMs(100);
    }

    // The reader stops only when every holder of the write end has closed it, including processes
    // the child started.
    readerThread.join();
    close(out[0]);

    int execFailure = 0;
    ssize_t n;
    // End of file, n being 0, means exec succeeded; a whole int is the errno sent by runChild.
    do n = read(execErr[0], &execFailure, sizeof execFailure);
    while (n < 0 && errno == EINTR);
    close(execErr[0]);
    if (n == static_cast<ssize_t>(sizeof execFailure)) {
        std::string line = "exec " + program + ": " + std::strerror(execFailure);
        reader.emit(line);
    }

    if (haveStatus && WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
        // runChild exits with 127 when nothing could be run; a program that returns 127 itself is
        // reported the same way.
        if (result.exitCode == 127) {
            result.started = false;
            result.error = "could not run " + program;
        }
    } else {
        result.exitCode = -1;
    }
    result.output = std::move(reader.lines);
    // Rethrown only after the child is reaped and the pipes are closed; the caller then gets no
    // result.
    if (reader.callbackError) std::rethrow_exception(reader.callbackError);
    return result;
}

void endChildProcessGroups() {
    for (auto& slot : childGroups) {
        const pid_t group = slot.load();
        // The test for 0 matters: kill with 0 would signal the caller's own process group.
        if (group > 0) kill(-group, SIGKILL);
    }
}

std::string formatCommandLine(const std::string& program, const std::vector<std::string>& args) {
    std::string line = program;
    for (const auto& arg : args) {
        line += ' ';
        // Quotes are for the reader of the log: x with arguments "a b" and c shows as x "a b" c.
        // runProcess passes the arguments separately and does not use this text.
        if (arg.find_first_of(" \"\t") != std::string::npos)
            line += "\"" + arg + "\"";
        else
            line += arg;
    }
    return line;
}

}  // namespace vexa

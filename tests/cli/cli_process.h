// Test helpers: running a program with its own argument vector and
// environment, capturing standard output and standard error apart.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vexa::test {

// Starts a child process with fork and execv, collects what it prints and reports how it ended.
// ChildProgram gives each output stream a pipe and a reader thread, so a child that writes much to
// both does not block on a full pipe. The threads fill `out` and `err` under one mutex, which lets
// a test poll standard error while the child runs. wait() reaps the child, joins the readers and
// hands over the result; runProgram does all of this in one call. TempDir and the file helpers
// supply the scratch folder.
struct ProgramResult {
    int exitCode = -1;  // 128 + signal number when a signal ended it
    std::string out;
    std::string err;
};

// Environment changes: "NAME=value" sets, "-NAME" removes.
using EnvChanges = std::vector<std::string>;

class ChildProgram {
public:
    ChildProgram(const std::vector<std::string>& args, const EnvChanges& env = {}, const std::string& cwd = "") {
        int outPipe[2], errPipe[2];
        if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        // execv takes pointers to writable characters, so they point into a private copy, which is
        // complete before the first pointer is taken.
        std::vector<std::string> words = args;
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        pid = fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            // Copies made by dup2 do not carry O_CLOEXEC: descriptors 1 and 2 survive execv while
            // the original pipe ends close.
            dup2(outPipe[1], 1);
            dup2(errPipe[1], 2);
            const int devNull = open("/dev/null", O_RDONLY);
            if (devNull >= 0) dup2(devNull, 0);
            for (const std::string& change : env) {
                if (!change.empty() && change[0] == '-') {
                    unsetenv(change.c_str() + 1);
                } else {
                    // Splits at the first '=' only, so "A=b=c" sets A to "b=c".
                    const size_t eq = change.find('=');
                    setenv(change.substr(0, eq).c_str(), change.substr(eq + 1).c_str(), 1);
                }
            }
            if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
            execv(argv[0], argv.data());
            // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers
            // copied from the test process.
            _exit(127);
        }
        // The parent has to drop its write ends, or read() in drain would never see the end of the
        // pipes and the joins in wait() would hang.
        close(outPipe[1]);
        close(errPipe[1]);
        outReader = std::thread([this, fd = outPipe[0]] { drain(fd, out); });
        errReader = std::thread([this, fd = errPipe[0]] { drain(fd, err); });
    }
    ~ChildProgram() {
        // Without the kill, wait() would block until the child ended by itself.
        if (pid > 0 && !waited) kill(pid, SIGKILL);
        if (pid > 0) wait();  // also joins the readers after exitsWithin
    }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    void signal(int number) { kill(pid, number); }

    std::string errSoFar() {
        std::lock_guard<std::mutex> lock(mutex);
        return err;
    }

    // Polls standard error until `text` shows up; false on timeout or exit.
    bool waitForErr(const std::string& text, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (errSoFar().find(text) != std::string::npos) return true;
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                finish(status);
                return errSoFar().find(text) != std::string::npos;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // True once the program has ended, polling until `limit` passes.
    bool exitsWithin(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!waited) {
            int status = 0;
            // The child is polled before the deadline is tested, so a limit of 0 still gives one
            // look.
            if (waitpid(pid, &status, WNOHANG) == pid) {
                finish(status);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    ProgramResult wait() {
        if (!waited) {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            finish(status);
        }
        if (outReader.joinable()) outReader.join();
        if (errReader.joinable()) errReader.join();
        // After both joins no reader touches the strings, so they are copied without the lock.
        return {exitCode, out, err};
    }

private:
    pid_t pid = -1;
    bool waited = false;
    int exitCode = -1;
    std::mutex mutex;
    std::string out, err;
    std::thread outReader, errReader;

    // Setting `waited` keeps wait() and exitsWithin from reaping the same pid again. A child ended
    // by SIGKILL, number 9, gets exit code 137.
    void finish(int status) {
        waited = true;
        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    void drain(int fd, std::string& into) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            // Locked for the append alone: read() can block as long as the child is silent, and
            // errSoFar must not wait for that.
            std::lock_guard<std::mutex> lock(mutex);
            into.append(buffer, static_cast<size_t>(n));
        }
        close(fd);
    }
};

inline ProgramResult runProgram(const std::vector<std::string>& args, const EnvChanges& env = {},
                                const std::string& cwd = "") {
    ChildProgram child(args, env, cwd);
    return child.wait();
}

class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X in place, so path_ is taken from the string only after the
        // call.
        std::string pattern = (std::filesystem::temp_directory_path() / "vexa-cli-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return (path_ / rel).string(); }

private:
    std::filesystem::path path_;
};

// A file that cannot be opened reads as an empty string, without an exception.
inline std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

}  // namespace vexa::test

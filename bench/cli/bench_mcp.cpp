// bench_mcp: drives `VexaGroveCLI mcp` over pipes and prints the time from
// start to the initialize reply, the first build call's latency (which pays
// for the GPU set-up) and job_status latency during training (p50/p99).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Waits for the program and returns its exit code, or -1 when it could not start or was ended by a
// signal. The child keeps this process's standard output and error.
int runProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One server process with its standard input and output as pipes; standard
// error goes to /dev/null.
class Server {
public:
    // `in` carries requests to the child and `out` carries replies back; index 0 is the read end
    // and index 1 the write end of each.
    explicit Server(const std::string& program) {
        int in[2], out[2];
        // dup2 clears close-on-exec on the copies at 0 and 1, while the four original descriptors
        // close when the child starts. Otherwise the child would hold the write end of its own
        // input and never see it end.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string mcp = "mcp";
        char* argv[] = {const_cast<char*>(program.c_str()), mcp.data(), nullptr};
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0)
            throw std::runtime_error("cannot start " + program);
        posix_spawn_file_actions_destroy(&actions);
        // The parent gives up the child's ends. If out[1] stayed open here, a read would block
        // instead of reporting end of file once the server has gone.
        close(in[0]);
        close(out[1]);
        input = in[1];
        output = out[0];
    }
    // The input must be closed before the wait, because end of input is the only stop signal the
    // server gets. The wait has no time limit, so the server has to exit on that signal.
    ~Server() {
        if (input >= 0) close(input);
        int status = 0;
        waitpid(pid, &status, 0);
        close(output);
    }

    // Sends one request as a single line and takes the next output line as its reply. Ids are not
    // compared, so calls must go one at a time. dump() without an indent escapes newlines inside
    // strings, which keeps a request on one line.
    Json call(int id, const std::string& method, const Json& params) {
        const Json request = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
        const std::string line = request.dump() + "\n";
        if (write(input, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw std::runtime_error("write failed");
        return Json::parse(readLine());
    }

    // Unwraps two layers of JSON: the reply's result holds a text item, and that text is itself a
    // JSON document. A tool error carries a plain message in the same place, so isError is tested
    // before the text is parsed. A reply without a result makes at() throw.
    Json tool(int id, const std::string& name, const Json& arguments) {
        const Json reply = call(id, "tools/call", {{"name", name}, {"arguments", arguments}});
        const Json& result = reply.at("result");
        const std::string text = result.at("content").at(0).at("text");
        if (result.value("isError", false)) throw std::runtime_error(name + ": " + text);
        return Json::parse(text);
    }

    void closeInput() {
        close(input);
        // The -1 tells the destructor that the descriptor is already closed; closing the number
        // twice could hit an unrelated descriptor that has since reused it.
        input = -1;
    }

private:
    pid_t pid = 0;
    int input = -1;
    int output = -1;
    // Bytes read past the last returned line, kept for the next readLine().
    std::string buffer;

    // A read may end in the middle of a line or span several lines. If "ab" arrives and then
    // "c\nde", the first call returns "abc" and leaves "de" in the buffer. End of file or a read
    // error throws, even with an unfinished line waiting.
    std::string readLine() {
        for (;;) {
            const size_t newline = buffer.find('\n');
            if (newline != std::string::npos) {
                std::string line = buffer.substr(0, newline);
                buffer.erase(0, newline + 1);
                return line;
            }
            char chunk[65536];
            const ssize_t n = read(output, chunk, sizeof chunk);
            if (n <= 0) throw std::runtime_error("the server closed its output");
            buffer.append(chunk, static_cast<size_t>(n));
        }
    }
};

// Nearest rank on a sorted copy. For 7 values and p = 0.5 the position is 0.5 * 6 + 0.5 = 3.5, cut
// to index 3, the middle one; for 200 values and p = 0.99 it is 197.51, so index 197. An empty
// list gives 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
    return values[index];
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = argc > 1 ? argv[1] : VEXA_CLI_PROGRAM;
    const std::string scenegen = argc > 2 ? argv[2] : VEXA_SCENEGEN_PROGRAM;
    // The process id keeps benchmarks running at the same time in separate directories.
    const fs::path work = fs::temp_directory_path() / ("bench_mcp_" + std::to_string(getpid()));
    fs::create_directories(work);
    // Set before the first spawn, as children get their environment from environ at that moment.
    // It points their configuration directory into the work directory rather than the user's own.
    setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    try {
        std::vector<double> startup;
        // The server's destructor waits for its process at the end of each pass, so one start
        // never overlaps the next.
        for (int i = 0; i < 7; ++i) {
            const auto t0 = Clock::now();
            Server server(program);
            server.call(1, "initialize", {{"protocolVersion", "2025-06-18"}});
            // Taken before the input is closed, so shutdown time stays out of the figure.
            startup.push_back(msSince(t0));
            server.closeInput();
        }
        std::printf("start to initialize reply: p50 %.1f ms, min %.1f ms (%zu starts)\n", percentile(startup, 0.5),
                    *std::min_element(startup.begin(), startup.end()), startup.size());

        const fs::path capture = work / "capture";
        if (runProgram({scenegen, capture.string(), "--views", "16", "--size", "256x192", "--seed", "5"}) != 0)
            throw std::runtime_error("scenegen failed");

        // A fresh server, initialised before the clock starts, so that the build call is timed
        // without process start-up.
        Server server(program);
        server.call(1, "initialize", {{"protocolVersion", "2025-06-18"}});
        auto t0 = Clock::now();
        const Json started =
            server.tool(2, "vexagrove_import",
                        {{"reconstruction", capture.string()}, {"out", (work / "out").string()}, {"iterations", 200}});
        // Covers the call up to its reply with a job id; the job goes on running afterwards and is
        // followed by polling.
        std::printf("first build call (GPU set-up included): %.1f ms\n", msSince(t0));

        const std::string job = started.at("job");
        std::vector<double> statusMs;
        Json status;
        int id = 3;
        do {
            t0 = Clock::now();
            status = server.tool(id++, "vexagrove_job_status", {{"job", job}});
            const double ms = msSince(t0);
            // Replies without an iteration field are left out of the sample, so the latencies
            // describe polls made while the job reports iterations.
            if (status.contains("iteration")) statusMs.push_back(ms);
            // The 20 ms pause lies outside the timed span and keeps the polling from becoming a
            // constant load on the server.
            usleep(20000);
        } while (status.at("state") == "running");
        // A job can end before a reply carries an iteration; percentile() then gives 0, and the
        // maximum needs its own test because max_element on an empty list has nothing to point at.
        std::printf("job_status during training: p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu calls)\n",
                    percentile(statusMs, 0.5), percentile(statusMs, 0.99),
                    statusMs.empty() ? 0.0 : *std::max_element(statusMs.begin(), statusMs.end()), statusMs.size());
        std::printf("job: %s, %s, %lld s\n", status.at("state").get<std::string>().c_str(),
                    status.value("detail", "").c_str(), status.at("elapsed_seconds").get<long long>());
        server.closeInput();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_mcp: %s\n", e.what());
        // Leaving the try block has already destroyed any Server and waited for its process, so
        // the directory is removed only after the server has exited. The same holds for the normal
        // path below.
        fs::remove_all(work);
        return 1;
    }
    fs::remove_all(work);
    return 0;
}

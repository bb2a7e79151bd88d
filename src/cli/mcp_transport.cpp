// The MCP server's process level: standard descriptors, the read loop with
// its line framing and batch arrays, reply writing and the shutdown at end
// of input.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/json_depth.h"
#include "cli/cli_signals.h"
#include "cli/cli_usage.h"
#include "cli/mcp.h"
#include "cli/mcp_server.h"

namespace vexa {
namespace {

using mcp::Json;

// The standard output the process was started with; replies go only here.
int mcpFd = -1;

// Longest request line; a longer one is dropped with a parse error.
constexpr size_t kMaxLineBytes = 16u << 20;

const std::string kBanner = std::string("VexaGrove MCP server ready \xE2\x80\x94 ") + programVersion;

void sendMessage(const Json& message) {
    std::string bytes = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    bytes += '\n';
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(mcpFd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 1) return;  // the client is gone or the pipe broke: drop the rest
        done += static_cast<size_t>(n);
    }
}

// Reads standard input line by line. A line longer than kMaxLineBytes is
// dropped up to its newline and reported once as `overlong`. A stop signal
// (cli_signals.h) ends the input like end of file.
class LineReader {
public:
    // False at end of input when nothing was read.
    bool next(std::string& line, bool& overlong) {
        overlong = false;
        for (;;) {
            if (skipping) skipToNewline();
            if (!skipping) {
                const size_t newline = buffer.find('\n', scanned);
                if (newline != std::string::npos && newline <= kMaxLineBytes) {
                    line.assign(buffer, 0, newline);
                    buffer.erase(0, newline + 1);
                    scanned = 0;
                    return true;
                }
                if (newline != std::string::npos || buffer.size() > kMaxLineBytes) {
                    skipping = true;
                    skipToNewline();
                    overlong = true;
                    return true;
                }
                scanned = buffer.size();
            }
            if (ended) {
                if (skipping || buffer.empty()) return false;
                line.swap(buffer);
                buffer.clear();
                scanned = 0;
                return true;
            }
            readMore();
        }
    }

private:
    // Drops bytes up to and including the next newline, giving memory back.
    void skipToNewline() {
        const size_t newline = buffer.find('\n');
        if (newline == std::string::npos) {
            std::string().swap(buffer);
        } else {
            buffer.erase(0, newline + 1);
            skipping = false;
        }
        scanned = 0;
    }

    void readMore() {
        const int stopFd = cancelSignalFd();
        struct pollfd fds[2] = {{0, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, stopFd >= 0 ? 2 : 1, -1) < 0) {
            if (errno != EINTR) ended = true;
            return;
        }
        if (fds[1].revents != 0) {
            ended = true;
            return;
        }
        char chunk[65536];
        const ssize_t n = ::read(0, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0) {
            ended = true;
            return;
        }
        buffer.append(chunk, static_cast<size_t>(n));
    }

    std::string buffer;
    size_t scanned = 0;
    bool ended = false;
    bool skipping = false;
};

void trimLineEnd(std::string& line) {
    size_t end = line.size();
    while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == '\r')) --end;
    line.resize(end);
}

// Answers one message; an exception that escapes the dispatcher still gets
// an error reply so the client is not left waiting.
Json answer(mcp::Server& server, const Json& message) {
    try {
        return server.handle(message);
    } catch (const std::exception& e) {
        Json id = nullptr;
        if (message.is_object() && message.contains("id")) id = message["id"];
        return mcp::rpcError(id, -32603, e.what());
    } catch (const mcp::Failure& f) {
        Json id = nullptr;
        if (message.is_object() && message.contains("id")) id = message["id"];
        return mcp::rpcError(id, -32603, f.message);
    }
}

void serve(mcp::Server& server) {
    LineReader reader;
    std::string line;
    bool overlong = false;
    while (reader.next(line, overlong)) {
        if (overlong) {
            sendMessage(mcp::rpcError(nullptr, -32700, "Not JSON: the line is longer than 16 MiB"));
            continue;
        }
        trimLineEnd(line);
        if (line.empty()) continue;
        if (!jsonNestingWithin(line)) {
            sendMessage(mcp::rpcError(
                nullptr, -32600, "Invalid request: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"));
            continue;
        }
        Json message;
        try {
            message = Json::parse(line);
        } catch (...) {
            sendMessage(mcp::rpcError(nullptr, -32700, "Not JSON"));
            continue;
        }
        if (line.capacity() > (1u << 20)) std::string().swap(line);
        if (message.is_array() && message.empty()) {
            sendMessage(mcp::rpcError(nullptr, -32600, "Invalid request"));
            continue;
        }
        if (message.is_array()) {
            Json replies = Json::array();
            for (const Json& element : message) {
                Json reply = answer(server, element);
                if (!reply.is_null()) replies.push_back(std::move(reply));
            }
            if (!replies.empty()) sendMessage(replies);
            continue;
        }
        Json reply = answer(server, message);
        if (!reply.is_null()) sendMessage(reply);
    }
}

}  // namespace

namespace mcp {

void sayLine(const std::string& text) {
    std::fprintf(stderr, "[vexagrove] %s\n", text.c_str());
    std::fflush(stderr);
}

}  // namespace mcp

int runMcpServer() {
    // A client that closes its end must not kill the process mid-write; the
    // write then fails and the reply is dropped.
    ::signal(SIGPIPE, SIG_IGN);

    // Keep the original standard output for replies (not inherited by child
    // processes) and send everything else written to descriptor 1 to stderr.
    std::fflush(stdout);
    mcpFd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    ::dup2(2, 1);
    // A stop signal ends the input like end of file, so the running job is
    // cancelled and cleaned up before the process ends.
    installCancelSignals();

    {
        mcp::Server server;
        mcp::sayLine(kBanner);
        serve(server);
        mcp::sayLine("client disconnected");
        server.stopJob();
    }
    if (mcpFd >= 0) ::close(mcpFd);
    mcpFd = -1;
    return 0;
}

}  // namespace vexa

// Training logs as MCP resources: listing under a folder or among the recent
// projects, reading one, and the file:// URIs that name them.
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/regular_file.h"
#include "cli/mcp_server.h"
#include "cli/project_summary.h"
#include "project/settings.h"

namespace fs = std::filesystem;

namespace vexa::mcp {
namespace {

// Bounds the folder walk: it stops once this many logs are found. The recent-projects list is not
// limited by it.
constexpr size_t kMaxListedLogs = 200;

// Tells fileUri which bytes stay as they are. The colon is kept so a drive such as D: remains
// readable, and % is not, so a literal percent sign becomes %25 and decodes correctly. Bytes of
// non-ASCII characters are all escaped.
bool isUriByte(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '/':
    case '-':
    case '.':
    case '_':
    case '~':
    case ':': return true;
    default: return false;
    }
}

// `log` is <project>/output/training.log of a VexaGrove project: only those
// are listed and served.
bool isProjectLog(const fs::path& log) {
    // With an error code, a missing or unreadable project.json gives false where the plain
    // overload could throw.
    std::error_code ec;
    const fs::path output = log.parent_path();
    return log.filename() == "training.log" && output.filename() == "output" &&
           fs::is_regular_file(output.parent_path() / "project.json", ec);
}

Json resourceEntry(const std::string& logPath) {
    // Two steps up from the file: /data/bike/output/training.log gives "bike".
    const std::string name = fs::path(logPath).parent_path().parent_path().filename().string();
    Json entry = Json::object();
    entry["uri"] = fileUri(logPath);
    entry["name"] = name + " training log";
    entry["mimeType"] = "text/plain";
    entry["description"] =
        "Every run of " + name + ": technique, steps, splats, duration, held-out quality and the settings used.";
    return entry;
}

// Errors shorten the list and are not reported: a folder that cannot be opened gives an empty
// list, and a failure midway ends the walk but keeps the logs found so far.
std::vector<std::string> logsUnder(const std::string& folder) {
    std::vector<std::string> logs;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator() && logs.size() < kMaxListedLogs; it.increment(ec)) {
        // Separate from ec, so a file whose type cannot be read is skipped without ending the
        // walk.
        std::error_code typeError;
        if (isProjectLog(it->path()) && it->is_regular_file(typeError)) logs.push_back(it->path().string());
    }
    return logs;
}

// Settings are loaded again on each call, so projects saved since the server started are included.
// Their order is kept and a repeated path is listed once.
std::vector<std::string> recentLogs() {
    std::vector<std::string> logs;
    for (const std::string& project : Settings::load().recentProjects) {
        const std::string log = (fs::path(project) / "output" / "training.log").string();
        if (!pathExists(log) || !isProjectLog(log)) continue;
        bool seen = false;
        for (const std::string& known : logs) seen = seen || known == log;
        if (!seen) logs.push_back(log);
    }
    return logs;
}

// Percent-decoding can produce bytes a path should not carry, such as %00 or %0A. Space and bytes
// from 0x80 up pass, so UTF-8 names work.
bool hasControlByte(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// The whole file when it is a regular file of at most kMaxLogBytes.
std::string readLogFile(const std::string& path, const std::string& shown) {
    std::string text;
    // The TooLarge message spells out the limit, so it must be edited along with kMaxLogBytes.
    switch (readRegularFile(path, kMaxLogBytes, text)) {
    case FileRead::Ok: return text;
    case FileRead::Folder:
    case FileRead::NotRegular: throw Failure{"Could not read " + shown + " (not a regular file)."};
    case FileRead::TooLarge: throw Failure{"Could not read " + shown + ": it is larger than 16 MiB."};
    default: throw Failure{"Could not read " + shown};
    }
}

}  // namespace

std::string fileUri(const std::string& path) {
    std::string copy = path;
    for (char& c : copy)
        if (c == '\\') c = '/';
    std::string uri = "file://";
    if (copy.empty()) return uri;
    if (copy[0] != '/') uri += '/';
    static const char* const digits = "0123456789ABCDEF";
    for (unsigned char c : copy) {
        if (isUriByte(c)) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            // High four bits first, then the low four: a space, 0x20, gives "20".
            uri += digits[c >> 4];
            uri += digits[c & 15];
        }
    }
    return uri;
}

std::string pathFromUri(const std::string& text) {
    const std::string body = text.size() > 6 && text.rfind("file://", 0) == 0 ? text.substr(7) : text;
    std::string path;
    path.reserve(body.size());
    for (size_t i = 0; i < body.size(); ++i) {
        // Needs two characters after the percent sign; in "a%2" there is one, so the sign is
        // copied as it is. A pair such as "zz" parses as 0, and readResource then rejects the
        // control byte.
        if (body[i] == '%' && i + 2 < body.size()) {
            const std::string hex = body.substr(i + 1, 2);
            path += static_cast<char>(std::strtol(hex.c_str(), nullptr, 16) & 0xff);
            i += 2;
        } else {
            path += body[i];
        }
    }
    return path;
}

// A folder argument wins over a uri, and with neither the recent projects are used. Values that
// are not strings count as absent.
Json listResources(const Json& params) {
    std::string folder;
    if (const auto it = params.find("folder"); it != params.end() && it->is_string()) folder = *it;
    if (folder.empty()) {
        if (const auto it = params.find("uri"); it != params.end() && it->is_string()) folder = pathFromUri(*it);
    }
    const std::vector<std::string> logs = folder.empty() ? recentLogs() : logsUnder(folder);
    Json entries = Json::array();
    for (const std::string& log : logs) entries.push_back(resourceEntry(log));
    return {{"resources", std::move(entries)}};
}

// Each refusal is thrown as Failure, which handle sends back as an invalid-params error.
Json readResource(const Json& params) {
    const auto it = params.find("uri");
    if (it == params.end() || !it->is_string()) throw Failure{"uri is required"};
    const std::string uri = *it;
    const std::string path = pathFromUri(uri);
    if (hasControlByte(path)) throw Failure{"The uri names a path with a control character; it cannot be read."};
    if (fs::path(path).filename() != "training.log") throw Failure{"Only training.log can be read."};
    // The file itself, links resolved, must be a training.log too.
    std::error_code ec;
    // Also fails when the file does not exist. The later checks and the read use this resolved
    // path, because isProjectLog works on the path's text and a link or ".." could make that
    // misleading.
    const fs::path target = fs::canonical(path, ec);
    if (ec) throw Failure{"Could not read " + path};
    if (target.filename() != "training.log") throw Failure{"Only training.log can be read."};
    if (!isProjectLog(target))
        throw Failure{"Only the training.log of a VexaGrove project (in its output folder) can be read."};

    Json content = Json::object();
    // The uri goes back exactly as it was sent, so the client can match the answer to its request.
    content["uri"] = uri;
    content["mimeType"] = "text/plain";
    content["text"] = readLogFile(target.string(), path);
    return Json::array({content});
}

}  // namespace vexa::mcp
